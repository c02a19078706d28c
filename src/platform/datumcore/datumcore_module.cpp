// vantorra.base.datumcore.datumcore: the market-data base module. Loading
// imports the default allocator setting and the session date-time
// conversion, readies MarketData, BookConfigContext and FilterMode, and
// publishes the capsule table: the record-constructor hooks, the book-size
// settings, c_init_buffer and c_get_long_id.
#include <type_traits>

#include "abi/capsule_texts.h"
#include "platform/datumcore/datumcore_state.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"

namespace vantorra::datumcore {

// All hooks start null. Until a record module writes its constructor here, market_data_from_header
// wraps records of that type in a plain MarketData object.
RecordHooks g_hooks = {};
// BookConfigContext overwrites this value on entry and restores it on exit. Importers hold its
// address, so a change reaches them without another import.
size_t MD_CFG_BOOK_SIZE = kDefaultBookSize;
size_t MD_BOOK5 = 5;
size_t MD_BOOK10 = 10;
size_t MD_BOOK20 = 20;
// This and the datetime API pointer stay null until import_dependencies fills them. MarketData's
// __copy__ and market_time dereference them without a null check.
allocator_protocol **g_default_allocator = nullptr;
int (*g_session_datetime_from_unix)(double, session_datetime_t *) noexcept = nullptr;
PyDateTime_CAPI *g_datetime_api = nullptr;

namespace {

namespace abi = vantorra::abi;

// The exported functions have exactly the types importers call them through.
static_assert(std::is_same_v<decltype(&c_init_buffer), c_init_buffer_func>);
static_assert(std::is_same_v<decltype(&c_get_long_id), c_get_long_id_func>);
// This one is not exported by name: it is reached through MarketData's method table, and it calls
// the hooks with the same signature.
static_assert(std::is_same_v<decltype(&market_data_from_header), c_from_header_func>);

// Both capsule results land in locals first, so a failed import returns before either global is
// assigned.
int import_dependencies() {
    void *default_allocator = nullptr;
    void *session_datetime_from_unix = nullptr;
    const runtime::CapsuleImport imports[] = {
        {"vantorra.base.datumcore.memplex", "MD_DEFAULT_ALLOCATOR", abi::kAllocatorProtocolVariable,
         runtime::CapsuleKind::Variable, &default_allocator},
        {"vantorra.exchange_profile.venuecal", "c_ex_profile_unix_to_datetime", abi::kSessionDatetimeFromUnixFunction,
         runtime::CapsuleKind::Function, &session_datetime_from_unix},
    };
    if (runtime::import_capsules(imports) < 0) {
        return -1;
    }
    // A variable capsule yields the address of the variable, not its value, hence the double
    // pointer: users dereference once more to get the current allocator.
    g_default_allocator = static_cast<allocator_protocol **>(default_allocator);
    g_session_datetime_from_unix =
        reinterpret_cast<int (*)(double, session_datetime_t *) noexcept>(session_datetime_from_unix);
    // PyDateTime_IMPORT would fill a static pointer private to one source file. Importing the
    // capsule into a shared variable lets market_data.cpp use the same API table.
    g_datetime_api = static_cast<PyDateTime_CAPI *>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    return g_datetime_api != nullptr ? 0 : -1;
}

int ready_classes(PyObject *module) {
    if (runtime::ready_type(module, &MarketDataType, &kMarketDataMethods, "MarketData") < 0 ||
        runtime::ready_type(module, &BookConfigContextType, &kBookConfigContextMethods, "BookConfigContext") < 0 ||
        runtime::ready_type(module, &FilterModeType, &kFilterModeMethods, "FilterMode") < 0) {
        return -1;
    }
    return 0;
}

// The table publishes addresses, so it does not matter that the hooks are still null at this
// point. When a record module later stores its constructor through such an address, hook_for
// returns it on the next call.
int publish_capsule_table(PyObject *module) {
    struct Hook {
        const char *name;
        c_from_header_func *variable;
    };
    const Hook hooks[] = {
        {"tick_lite_from_header", &g_hooks.tick_lite_from_header},
        {"tick_from_header", &g_hooks.tick_from_header},
        {"bar_from_header", &g_hooks.bar_from_header},
        {"transaction_from_header", &g_hooks.transaction_from_header},
        {"order_from_header", &g_hooks.order_from_header},
        {"report_from_header", &g_hooks.report_from_header},
        {"instruction_from_header", &g_hooks.instruction_from_header},
        {"internal_from_header", &g_hooks.internal_from_header},
    };
    // All eight hooks share one declaration text, so only the name tells them apart. Pairing a
    // name with the wrong field would still compile and would send records to another type's
    // constructor.
    for (const Hook &hook : hooks) {
        if (runtime::export_variable(module, hook.name, hook.variable, abi::kFromHeaderHookVariable) < 0) {
            return -1;
        }
    }
    using runtime::export_function;
    using runtime::export_variable;
    if (export_variable(module, "MD_CFG_BOOK_SIZE", &MD_CFG_BOOK_SIZE, abi::kSizeSettingVariable) < 0 ||
        export_variable(module, "MD_BOOK5", &MD_BOOK5, abi::kSizeSettingVariable) < 0 ||
        export_variable(module, "MD_BOOK10", &MD_BOOK10, abi::kSizeSettingVariable) < 0 ||
        export_variable(module, "MD_BOOK20", &MD_BOOK20, abi::kSizeSettingVariable) < 0 ||
        export_function(module, "c_init_buffer", c_init_buffer, abi::kInitBufferFunction) < 0 ||
        export_function(module, "c_get_long_id", c_get_long_id, abi::kGetLongIdFunction) < 0) {
        return -1;
    }
    return 0;
}

// The imports come first because the class methods rely on the globals they fill. The chain stops
// at the first step that fails.
int exec_datumcore(PyObject *module) noexcept {
    if (import_dependencies() < 0 || ready_classes(module) < 0 || publish_capsule_table(module) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "datumcore", "vantorra.base.datumcore.datumcore", "Market-data record base class and record settings.",
    exec_datumcore);

}  // namespace
}  // namespace vantorra::datumcore

// Python finds this function by its name, so the part after PyInit_ must equal the last component
// of the module's dotted name.
PyMODINIT_FUNC PyInit_datumcore(void) { return vantorra::runtime::init_module<vantorra::datumcore::g_definition>(); }
