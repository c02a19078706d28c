// feedhub's load-time imports.
#include "engine/feedhub/feedhub_imports.h"

#include "runtime/imports.h"

namespace vantorra::feedhub {

// The import steps below write straight into its fields, so a load that fails partway leaves it
// partly filled. The service's constructor and the record checks read it at run time.
FeedhubImports g_imports;

namespace {

int import_classes() {
    const runtime::TypeImport backfeed[] = {
        {"vantorra.base.datumcore.backfeed", "InternalData", sizeof(InternalDataObject), runtime::SizeCheck::Warn,
         true, &g_imports.internal_data, reinterpret_cast<void **>(&g_imports.internal_data_methods)},
    };
    // The chain stops at the first negative result: later imports do not run, and the exception of
    // the one that failed stays pending for the module loader.
    if (exchange_profile::import_venuecal_types(g_imports.venuecal) < 0 ||
        lumic_imports::import_allocator_classes() < 0 ||
        datumcore_imports::import_datumcore_classes(g_imports.datumcore, runtime::SizeCheck::Warn) < 0 ||
        runtime::import_types(backfeed) < 0) {
        return -1;
    }
    return 0;
}

int import_variables() {
    if (lumic_imports::import_allocator_variables(g_imports.allocator_variables) < 0 ||
        exchange_profile::import_venuecal_profiles(g_imports.venuecal) < 0 ||
        datumcore_imports::import_datumcore_variables(g_imports.datumcore) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace

int import_dependencies() { return import_classes() < 0 ? -1 : import_variables(); }

}  // namespace vantorra::feedhub
