// topicloom's load-time imports.
#include "engine/topicloom/topicloom_imports.h"

#include <cstddef>

#include "abi/capsule_texts.h"
#include "abi/evt_topics.h"
#include "abi/orvane_objects.h"
#include "exchange_profile/venuecal_imports.h"
#include "runtime/imports.h"

namespace vantorra::topicloom {

TopicloomImports g_imports;

namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

constexpr const char kDatumcore[] = "vantorra.base.datumcore.datumcore";
constexpr const char kEnv[] = "lumic.env";
constexpr const char kLumicMemplex[] = "lumic.allocator_protocol.memplex";
constexpr const char kPoolworks[] = "lumic.allocator_protocol.poolworks";
constexpr const char kSharezone[] = "lumic.allocator_protocol.sharezone";
constexpr const char kSlabunit[] = "lumic.allocator_protocol.slabunit";
constexpr const char kTwinport[] = "lumic.allocator_protocol.twinport";
constexpr const char kKeygrid[] = "lumic.bytemap.keygrid";
constexpr const char kThemelet[] = "orvane.capi.themelet";
constexpr const char kSignalet[] = "orvane.capi.signalet";
constexpr const char kRuncore[] = "orvane.capi.runcore";
constexpr const char kHookmesh[] = "orvane.capi.hookmesh";

exchange_profile::VenuecalImports g_venuecal;

// Classes and capsules bound only so that their absence fails the import.
PyTypeObject *g_bound_types[34] = {};
void *g_bound_tables[2] = {};
void *g_bound_capsules[40] = {};

constexpr TypeImport bound(const char *module, const char *name, Py_ssize_t size, size_t slot) {
    return {module, name, size, SizeCheck::Warn, false, &g_bound_types[slot], nullptr};
}

constexpr CapsuleImport variable(const char *module, const char *name, const char *declaration, size_t slot) {
    return {module, name, declaration, CapsuleKind::Variable, &g_bound_capsules[slot]};
}

int import_classes() {
    const TypeImport datumcore[] = {
        {kDatumcore, "BookConfigContext", sizeof(BookConfigContextObject), SizeCheck::Warn, true, &g_bound_types[0],
         &g_bound_tables[0]},
        {kDatumcore, "MarketData", sizeof(MarketDataObject), SizeCheck::Warn, true, &g_imports.market_data,
         reinterpret_cast<void **>(&g_imports.market_data_methods)},
        {kDatumcore, "FilterMode", sizeof(FilterModeObject), SizeCheck::Warn, true, &g_bound_types[1],
         &g_bound_tables[1]},
    };
    const TypeImport lumic[] = {
        bound(kEnv, "EnvConfigContext", 40, 2),
        bound(kLumicMemplex, "AllocatorConfigContext", 48, 3),
        bound(kLumicMemplex, "AllocatorProtocol", 32, 4),
        bound(kPoolworks, "HeapMemoryPage", 32, 5),
        bound(kPoolworks, "HeapMemoryBlock", 48, 6),
        bound(kPoolworks, "HeapAllocator", 40, 7),
        bound(kSlabunit, "MemoryBlock", 40, 8),
        bound(kTwinport, "CCPType", 56, 9),
        bound(kTwinport, "CCPBoundBuffer", 80, 10),
        bound(kTwinport, "CCPDualInterfaceTestToolkit", 16, 11),
    };
    const TypeImport keygrid[] = {
        bound(kKeygrid, "_ByteMapBase", 48, 24),
        bound(kKeygrid, "ByteMapEx", 48, 25),
        bound(kKeygrid, "ByteMapExDouble", 48, 26),
        bound(kKeygrid, "ByteMap", 48, 27),
        bound(kKeygrid, "_BoundByteMapBase", 88, 28),
        bound(kKeygrid, "BoundByteMapEx", 88, 29),
        bound(kKeygrid, "BoundByteMapExDouble", 96, 30),
        bound(kKeygrid, "BoundByteMap", 96, 31),
        bound(kKeygrid, "BoundByteSet", 240, 32),
        bound(kKeygrid, "ByteMapPerformanceTestToolkit", 104, 33),
    };
    const TypeImport orvane[] = {
        bound(kThemelet, "TopicPart", 40, 12),
        bound(kThemelet, "TopicPartExact", 40, 13),
        bound(kThemelet, "TopicPartAny", 40, 14),
        bound(kThemelet, "TopicPartRange", 40, 15),
        bound(kThemelet, "TopicPartPattern", 40, 16),
        bound(kThemelet, "TopicMatchResult", 40, 17),
        {kThemelet, "Topic", sizeof(TopicObject), SizeCheck::Warn, false, &g_imports.topic, nullptr},
        bound(kSignalet, "MessagePayload", 40, 18),
        bound(kSignalet, "EventHook", 64, 19),
        bound(kSignalet, "EventHookEx", 96, 20),
        bound(kRuncore, "Orvane", sizeof(OrvaneObject), 21),
        {kRuncore, "OrvaneEx", sizeof(OrvaneExObject), SizeCheck::Warn, false, &g_imports.orvane_ex, nullptr},
        bound(kHookmesh, "EventHookMap", 96, 22),
        bound(kHookmesh, "OrvaneEx", 80, 23),
    };
    if (exchange_profile::import_venuecal_types(g_venuecal) < 0 || runtime::import_types(datumcore) < 0 ||
        runtime::import_types(lumic) < 0 || runtime::import_types(keygrid) < 0 ||
        runtime::import_types(orvane) < 0) {
        return -1;
    }
    return 0;
}

int import_variables() {
    namespace abi = vantorra::abi;
    const CapsuleImport lumic[] = {
        variable(kPoolworks, "C_ALLOCATOR", abi::kAllocatorProtocolVariable, 0),
        variable(kPoolworks, "ALLOCATOR", abi::kHeapAllocatorVariable, 1),
        variable(kSharezone, "SHAREZONE", abi::kShmAllocatorVariable, 2),
        variable(kLumicMemplex, "AP_DEFAULT_ALLOCATOR", abi::kAllocatorProtocolVariable, 3),
        variable(kLumicMemplex, "AP_HEAP_ALLOCATOR", abi::kAllocatorProtocolVariable, 4),
        variable(kLumicMemplex, "AP_SHM_ALLOCATOR", abi::kAllocatorProtocolVariable, 5),
        variable(kLumicMemplex, "AP_FREELIST", abi::kIntSettingVariable, 6),
        variable(kLumicMemplex, "AP_LOCKED", abi::kIntSettingVariable, 7),
        variable(kLumicMemplex, "AP_LOCKFREE", abi::kIntSettingVariable, 8),
        variable(kLumicMemplex, "AP_SHARED", abi::kIntSettingVariable, 9),
    };
    const CapsuleImport keygrid[] = {
        variable(kKeygrid, "NO_DEFAULT", abi::kObjectVariable, 32),
    };
    const CapsuleImport orvane[] = {
        variable(kThemelet, "TOPIC_ALLOCATOR", abi::kAllocatorProtocolVariable, 10),
        variable(kSignalet, "EMPTY_ARGS", abi::kObjectVariable, 11),
        variable(kSignalet, "EMPTY_KWARGS", abi::kObjectVariable, 12),
        variable(kSignalet, "TOPIC_FIELD_NAME", abi::kObjectVariable, 13),
        variable(kHookmesh, "C_ORVANE", abi::kEngineVariable, 14),
        variable(kHookmesh, "ORVANE", abi::kObjectVariable, 15),
    };
    const CapsuleImport datumcore[] = {
        variable(kDatumcore, "tick_lite_from_header", abi::kFromHeaderHookVariable, 16),
        variable(kDatumcore, "tick_from_header", abi::kFromHeaderHookVariable, 17),
        variable(kDatumcore, "bar_from_header", abi::kFromHeaderHookVariable, 18),
        variable(kDatumcore, "transaction_from_header", abi::kFromHeaderHookVariable, 19),
        variable(kDatumcore, "order_from_header", abi::kFromHeaderHookVariable, 20),
        variable(kDatumcore, "report_from_header", abi::kFromHeaderHookVariable, 21),
        variable(kDatumcore, "instruction_from_header", abi::kFromHeaderHookVariable, 22),
        variable(kDatumcore, "internal_from_header", abi::kFromHeaderHookVariable, 23),
        variable(kDatumcore, "MD_CFG_BOOK_SIZE", abi::kSizeSettingVariable, 24),
        variable(kDatumcore, "MD_BOOK5", abi::kSizeSettingVariable, 25),
        variable(kDatumcore, "MD_BOOK10", abi::kSizeSettingVariable, 26),
        variable(kDatumcore, "MD_BOOK20", abi::kSizeSettingVariable, 27),
    };
    if (runtime::import_capsules(lumic) < 0 || runtime::import_capsules(keygrid) < 0 ||
        runtime::import_capsules(orvane) < 0 || exchange_profile::import_venuecal_profiles(g_venuecal) < 0 ||
        runtime::import_capsules(datumcore) < 0) {
        return -1;
    }
    return 0;
}

int import_functions() {
    namespace abi = vantorra::abi;
    const CapsuleImport orvane[] = {
        {kThemelet, "get_internal_map", abi::kGetInternalMapFunction, CapsuleKind::Function, &g_bound_capsules[28]},
        {kThemelet, "get_internal_topic", abi::kGetInternalTopicFunction, CapsuleKind::Function,
         &g_bound_capsules[29]},
        {kSignalet, "c_hook_enter", abi::kHookCallFunction, CapsuleKind::Function, &g_bound_capsules[30]},
        {kSignalet, "c_hook_exit", abi::kHookCallFunction, CapsuleKind::Function, &g_bound_capsules[31]},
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
