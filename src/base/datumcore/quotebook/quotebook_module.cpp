// vantorra.base.datumcore.quotebook: ticks and order books. It gives the
// classes TickDataLite (type 31), OrderBook and TickData (type 32), and, as
// the very last step of its load, installs their record constructors in
// datumcore's hooks, so that nothing is wrapped by a half-loaded module.
#include <Python.h>

#include "base/datumcore/quotebook/quotebook_state.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace vantorra::quotebook {
namespace {

constexpr const char kModuleName[] = "vantorra.base.datumcore.quotebook";

int ready_classes(PyObject *module) {
    if (prepare_tick_data_lite() < 0 ||
        runtime::ready_type(module, &TickDataLiteType, &kTickDataLiteMethods, "TickDataLite") < 0 ||
        prepare_order_book() < 0 || runtime::ready_type(module, &OrderBookType, &kOrderBookMethods, "OrderBook") < 0 ||
        prepare_tick_data() < 0 || runtime::ready_type(module, &TickDataType, &kTickDataMethods, "TickData") < 0) {
        return -1;
    }
    return 0;
}

int bind_execrec_names(PyObject *module) {
    if (import_execrec_names() < 0 ||
        PyModule_AddObjectRef(module, "TransactionDirection", g_imports.transaction_direction) < 0 ||
        PyModule_AddObjectRef(module, "TransactionOffset", g_imports.transaction_offset) < 0) {
        return -1;
    }
    return 0;
}

int exec_quotebook(PyObject *module) noexcept {
    if (import_market_data() < 0 || ready_classes(module) < 0 || import_dependencies() < 0 ||
        bind_execrec_names(module) < 0) {
        return -1;
    }
    *g_imports.datumcore.tick_lite_from_header = tick_lite_from_header;
    *g_imports.datumcore.tick_from_header = tick_from_header;
    return 0;
}

runtime::ModuleDefinition g_definition =
    runtime::make_module_definition("quotebook", kModuleName, "Ticks and order books.", exec_quotebook);

}  // namespace
}  // namespace vantorra::quotebook

PyMODINIT_FUNC PyInit_quotebook(void) {
    return vantorra::runtime::init_module<vantorra::quotebook::g_definition>();
}
