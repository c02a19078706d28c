// topicloom's load-time imports.
#include "engine/topicloom/topicloom_imports.h"

#include <cstddef>

#include "abi/capsule_texts.h"
#include "abi/evt_topics.h"
#include "abi/orvane_objects.h"
#include "exchange_profile/venuecal_imports.h"
#include "platform/datumcore/importers/datumcore_imports.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "runtime/imports.h"

namespace vantorra::topicloom {

TopicloomImports g_imports;

namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

constexpr const char kThemelet[] = "orvane.capi.themelet";
constexpr const char kSignalet[] = "orvane.capi.signalet";
constexpr const char kRuncore[] = "orvane.capi.runcore";
constexpr const char kHookmesh[] = "orvane.capi.hookmesh";

exchange_profile::VenuecalImports g_venuecal;
datumcore_imports::DatumcoreImports g_datumcore;
lumic_imports::AllocatorVariables g_allocator_variables;
PyObject **g_no_default = nullptr;

// orvane's classes and capsules bound only so that their absence fails the import.
PyTypeObject *g_bound_types[14] = {};
void *g_bound_capsules[10] = {};

constexpr TypeImport bound(const char *module, const char *name, Py_ssize_t size, size_t slot) {
    return {module, name, size, SizeCheck::Warn, false, &g_bound_types[slot], nullptr};
}

constexpr CapsuleImport variable(const char *module, const char *name, const char *declaration, size_t slot) {
    return {module, name, declaration, CapsuleKind::Variable, &g_bound_capsules[slot]};
}

int import_classes() {
    const TypeImport orvane[] = {
        bound(kThemelet, "TopicPart", 40, 0),
        bound(kThemelet, "TopicPartExact", 40, 1),
        bound(kThemelet, "TopicPartAny", 40, 2),
        bound(kThemelet, "TopicPartRange", 40, 3),
        bound(kThemelet, "TopicPartPattern", 40, 4),
        bound(kThemelet, "TopicMatchResult", 40, 5),
        {kThemelet, "Topic", sizeof(TopicObject), SizeCheck::Warn, false, &g_imports.topic, nullptr},
        bound(kSignalet, "MessagePayload", 40, 6),
        bound(kSignalet, "EventHook", 64, 7),
        bound(kSignalet, "EventHookEx", 96, 8),
        bound(kRuncore, "Orvane", sizeof(OrvaneObject), 9),
        {kRuncore, "OrvaneEx", sizeof(OrvaneExObject), SizeCheck::Warn, false, &g_imports.orvane_ex, nullptr},
        bound(kHookmesh, "EventHookMap", 96, 10),
        bound(kHookmesh, "OrvaneEx", 80, 11),
    };
    if (exchange_profile::import_venuecal_types(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_classes(g_datumcore, SizeCheck::Warn) < 0 ||
        lumic_imports::import_allocator_classes() < 0 || lumic_imports::import_keygrid_classes() < 0 ||
        runtime::import_types(orvane) < 0) {
        return -1;
    }
    g_imports.market_data = g_datumcore.market_data;
    g_imports.market_data_methods = g_datumcore.market_data_methods;
    return 0;
}

int import_variables() {
    const CapsuleImport orvane[] = {
        variable(kThemelet, "TOPIC_ALLOCATOR", abi::kAllocatorProtocolVariable, 0),
        variable(kSignalet, "EMPTY_ARGS", abi::kObjectVariable, 1),
        variable(kSignalet, "EMPTY_KWARGS", abi::kObjectVariable, 2),
        variable(kSignalet, "TOPIC_FIELD_NAME", abi::kObjectVariable, 3),
        variable(kHookmesh, "C_ORVANE", abi::kEngineVariable, 4),
        variable(kHookmesh, "ORVANE", abi::kObjectVariable, 5),
    };
    if (lumic_imports::import_allocator_variables(g_allocator_variables) < 0 ||
        lumic_imports::import_keygrid_variables(&g_no_default) < 0 || runtime::import_capsules(orvane) < 0 ||
        exchange_profile::import_venuecal_profiles(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_variables(g_datumcore) < 0) {
        return -1;
    }
    return 0;
}

int import_functions() {
    const CapsuleImport orvane[] = {
        {kThemelet, "get_internal_map", abi::kGetInternalMapFunction, CapsuleKind::Function, &g_bound_capsules[6]},
        {kThemelet, "get_internal_topic", abi::kGetInternalTopicFunction, CapsuleKind::Function,
         &g_bound_capsules[7]},
        {kSignalet, "c_hook_enter", abi::kHookCallFunction, CapsuleKind::Function, &g_bound_capsules[8]},
        {kSignalet, "c_hook_exit", abi::kHookCallFunction, CapsuleKind::Function, &g_bound_capsules[9]},
    };
    return runtime::import_capsules(orvane);
}

}  // namespace

int import_dependencies() {
    if (import_classes() < 0 || import_variables() < 0 || import_functions() < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::topicloom
