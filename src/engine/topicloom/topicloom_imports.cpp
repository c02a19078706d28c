// topicloom's load-time imports.
#include "engine/topicloom/topicloom_imports.h"

#include "exchange_profile/venuecal_imports.h"
#include "platform/datumcore/importers/datumcore_imports.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "platform/orvane/importers/orvane_imports.h"
#include "runtime/imports.h"

namespace vantorra::topicloom {

// Loads the classes, variables and functions of the modules topicloom depends on, in three steps
// that stop at the first failure. Only the class step writes g_imports, the part the rest of the
// module reads; the other results stay in the records below or with their importers.
TopicloomImports g_imports;

namespace {

using runtime::SizeCheck;

// Filled in two stages: import_classes loads its types, and import_variables later adds its
// profiles.
exchange_profile::VenuecalImports g_venuecal;
datumcore_imports::DatumcoreImports g_datumcore;
lumic_imports::AllocatorVariables g_allocator_variables;
orvane_imports::OrvaneClasses g_orvane;
PyObject **g_no_default = nullptr;

int import_classes() {
    if (exchange_profile::import_venuecal_types(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_classes(g_datumcore, SizeCheck::Warn) < 0 ||
        lumic_imports::import_allocator_classes() < 0 || lumic_imports::import_keygrid_classes() < 0 ||
        orvane_imports::import_orvane_classes(g_orvane) < 0 || orvane_imports::import_hookmesh_classes() < 0) {
        return -1;
    }
    // Copied only after all class imports have succeeded, so a failure above leaves g_imports as
    // it was.
    g_imports.topic = g_orvane.topic;
    g_imports.orvane_ex = g_orvane.orvane_ex;
    g_imports.market_data = g_datumcore.market_data;
    g_imports.market_data_methods = g_datumcore.market_data_methods;
    return 0;
}

int import_variables() {
    if (lumic_imports::import_allocator_variables(g_allocator_variables) < 0 ||
        lumic_imports::import_keygrid_variables(&g_no_default) < 0 || orvane_imports::import_orvane_variables() < 0 ||
        orvane_imports::import_hookmesh_variables() < 0 || exchange_profile::import_venuecal_profiles(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_variables(g_datumcore) < 0) {
        return -1;
    }
    return 0;
}

int import_functions() { return orvane_imports::import_orvane_functions(); }

}  // namespace

int import_dependencies() {
    // The || chain stops at the first failing step, so no later import runs with its exception
    // pending.
    if (import_classes() < 0 || import_variables() < 0 || import_functions() < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::topicloom
