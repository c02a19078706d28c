// vantorra.engine.feedhub: the market-data engine. Loading readies
// MonitorManager and MarketDataService, builds MarketDataMonitor and creates
// the process-wide service MDS, published as a module attribute and through
// the capsule table (MDS), which holds the address of the C global.
#include <Python.h>

#include "abi/capsule_texts.h"
#include "engine/feedhub/feedhub_imports.h"
#include "engine/feedhub/feedhub_state.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/names.h"
#include "runtime/ref.h"

namespace vantorra::feedhub {

Names g_names = {};

namespace {

using runtime::Ref;

// Read through the capsule at each use: None until the last loading step.
PyObject *MDS = nullptr;

// The module's globals, where LOGGER is looked up at each use.
PyObject *g_globals = nullptr;

int bind_module(PyObject *module, const char *name) {
    Ref imported = Ref::steal(PyImport_ImportModule(name));
    return imported ? PyModule_AddObjectRef(module, name, imported.get()) : -1;
}

// The module code: abc, uuid, typing's Any and the package's LOGGER (which
// the package must define before it loads feedhub).
int run_module_code(PyObject *module) {
    if (bind_module(module, "abc") < 0 || bind_module(module, "uuid") < 0 ||
        runtime::bind_from(module, "typing", "Any") < 0 ||
        runtime::bind_from(module, "vantorra.engine", "LOGGER") < 0) {
        return -1;
    }
    return 0;
}

int exec_feedhub(PyObject *module) noexcept {
    MDS = Py_NewRef(Py_None);
    if (runtime::export_variable(module, "MDS", &MDS, abi::kMarketDataServiceVariable) < 0 || prepare_names() < 0 ||
        runtime::ready_type(module, &MonitorManagerType, &kMonitorManagerMethods, "MonitorManager") < 0 ||
        runtime::ready_type(module, &MarketDataServiceType, &kMarketDataServiceMethods, "MarketDataService") < 0 ||
        import_dependencies() < 0 || run_module_code(module) < 0) {
        return -1;
    }
    set_logger_module(module);
    if (build_market_data_monitor(module) < 0) {
        return -1;
    }
    PyObject *service = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&MarketDataServiceType));
    if (service == nullptr) {
        return -1;
    }
    Py_SETREF(MDS, service);
    return PyModule_AddObjectRef(module, "MDS", MDS);
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "feedhub", "vantorra.engine.feedhub",
    "Market-data engine: MarketDataService, MonitorManager, MarketDataMonitor and the process-wide MDS.",
    exec_feedhub);

}  // namespace

int prepare_names() {
    const runtime::NameSlot entries[] = {
        {&g_names.feed_monitor, "feed_monitor"},
        {&g_names.on_market_data, "on_market_data"},
        {&g_names.add_monitor, "add_monitor"},
        {&g_names.pop_monitor, "pop_monitor"},
        {&g_names.clear_monitors, "clear_monitors"},
        {&g_names.start, "start"},
        {&g_names.stop, "stop"},
        {&g_names.clear, "clear"},
        {&g_names.get_values, "get_values"},
        {&g_names.on_internal_data, "on_internal_data"},
        {&g_names.get_market_price, "get_market_price"},
        {&g_names.set_manager, "set_manager"},
        {&g_names.monitor_id, "monitor_id"},
        {&g_names.enabled, "enabled"},
        {&g_names.value, "value"},
        {&g_names.name, "name"},
        {&g_names.update, "update"},
        {&g_names.date, "date"},
        {&g_names.logger, "LOGGER"},
        {&g_names.info, "info"},
        {&g_names.error, "error"},
        {&g_names.dealloc_context, "vantorra.engine.feedhub.MarketDataService.__dealloc__"},
    };
    return runtime::intern_names(entries);
}

void set_logger_module(PyObject *module) { g_globals = Py_NewRef(PyModule_GetDict(module)); }

int log_line(PyObject *level, PyObject *text) {
    Ref logger = Ref::borrow(PyDict_GetItemWithError(g_globals, g_names.logger));
    if (!logger) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", g_names.logger);
        }
        return -1;
    }
    Ref result = Ref::steal(PyObject_CallMethodOneArg(logger.get(), level, text));
    return result ? 0 : -1;
}

void raise_key_error(PyObject *key) {
    Ref error = Ref::steal(PyObject_CallOneArg(PyExc_KeyError, key));
    if (error) {
        PyErr_SetObject(PyExc_KeyError, error.get());
    }
}

}  // namespace vantorra::feedhub

PyMODINIT_FUNC PyInit_feedhub(void) { return vantorra::runtime::init_module<vantorra::feedhub::g_definition>(); }
