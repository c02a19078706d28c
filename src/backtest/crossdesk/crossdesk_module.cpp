// vantorra.backtest.crossdesk: the simulated exchange DirOvezeEx with its
// matcher and engine binding. Loading readies the class with its C method
// table, imports what it reads from other modules, binds py_random and the
// package's LOGGER and puts the Python methods into the class. No capsule
// table: nothing is exported.
#include <Python.h>

#include "backtest/crossdesk/dir_oveze_ex.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/names.h"
#include "runtime/ref.h"

namespace vantorra::crossdesk {

// Starts out all null, and prepare_names relies on that: a null slot means the object has not been
// made yet.
Names g_names = {};

// Interns the attribute names first, then builds the keyword tuples out of them. Returns 0, or -1
// at the first failure, leaving the slots already filled as they are.
int prepare_names() {
    const runtime::NameSlot entries[] = {
        {&g_names.order_id, "order_id"},
        {&g_names.limit_price, "limit_price"},
        {&g_names.order_type_int, "order_type_int"},
        {&g_names.order_state_int, "order_state_int"},
        {&g_names.transaction_count_at_placement, "transaction_count_at_placement"},
        {&g_names.side, "side"},
        {&g_names.sign, "sign"},
        {&g_names.name, "name"},
        {&g_names.ticker, "ticker"},
        {&g_names.trade_id, "trade_id"},
        {&g_names.trades, "trades"},
        {&g_names.copy, "__copy__"},
        {&g_names.new_, "__new__"},
        {&g_names.get, "get"},
        {&g_names.clear, "clear"},
        {&g_names.pop, "pop"},
        {&g_names.realtime, "realtime"},
        {&g_names.topic, "topic"},
        {&g_names.report, "report"},
        {&g_names.header, "header"},
        {&g_names.owner, "owner"},
        {&g_names.put, "put"},
        {&g_names.register_handler, "register_handler"},
        {&g_names.unregister_handler, "unregister_handler"},
        {&g_names.launch_order, "launch_order"},
        {&g_names.cancel_order, "cancel_order"},
        {&g_names.on_order, "on_order"},
        {&g_names.on_report, "on_report"},
        {&g_names.warning, "warning"},
        {&g_names.info, "info"},
        {&g_names.getrandbits, "getrandbits"},
        {&g_names.random_class, "Random"},
        {&g_names.strftime, "strftime"},
        {&g_names.time_format, "%Y-%m-%d %H:%M:%S"},
        {&g_names.logger, "LOGGER"},
        {&g_names.py_random, "py_random"},
        {&g_names.order, "order"},
        {&g_names.market_data, "market_data"},
        {&g_names.handler, "handler"},
    };
    if (runtime::intern_names(entries) < 0) {
        return -1;
    }
    // `second` is null for a call with a single keyword, which selects the one-element tuple
    // below.
    struct KeywordTuple {
        PyObject **slot;
        PyObject *first, *second;
    };
    // The name pointers are read from g_names when this array is initialized, so it has to come
    // after intern_names; before that they would still be null. The order within a pair fixes the
    // keyword order: `kw_topic_order` is ("topic", "order").
    const KeywordTuple tuples[] = {
        {&g_names.kw_order, g_names.order, nullptr},
        {&g_names.kw_report, g_names.report, nullptr},
        {&g_names.kw_ticker, g_names.ticker, nullptr},
        {&g_names.kw_topic_order, g_names.topic, g_names.order},
        {&g_names.kw_topic_handler, g_names.topic, g_names.handler},
    };
    for (const KeywordTuple &entry : tuples) {
        // A tuple left by an earlier run is kept, so running this again neither replaces nor leaks
        // it.
        if (*entry.slot != nullptr) {
            continue;
        }
        *entry.slot = entry.second != nullptr ? PyTuple_Pack(2, entry.first, entry.second)
                                              : PyTuple_Pack(1, entry.first);
        if (*entry.slot == nullptr) {
            return -1;
        }
    }
    // One shared empty tuple; copy_report passes it to TradeReport's tp_new as the positional
    // arguments.
    if (g_names.no_arguments == nullptr && (g_names.no_arguments = PyTuple_New(0)) == nullptr) {
        return -1;
    }
    return 0;
}

namespace {

// The module's exec step, where any -1 makes the import fail. The module dictionary comes as a
// borrowed reference, so g_globals takes its own to keep it alive.
int exec_crossdesk(PyObject *module) noexcept {
    // LOGGER and py_random are looked up here at each use.
    g_globals = Py_NewRef(PyModule_GetDict(module));
    // The steps run left to right and stop at the first failure. Names come first because later
    // code reads them from g_names, and the class is readied before anything is imported from
    // other modules.
    if (prepare_names() < 0 || prepare_dir_oveze_ex() < 0 ||
        runtime::ready_type(module, &DirOvezeExType, &kDirOvezeExMethods, "DirOvezeEx") < 0 ||
        import_dependencies() < 0) {
        return -1;
    }
    runtime::Ref random = runtime::Ref::steal(PyImport_ImportModule("random"));
    // PyModule_AddObjectRef takes its own reference, so `random` still releases the one it holds
    // at the end. install_methods comes last, when `py_random` and `LOGGER` are already in the
    // module dictionary where they are looked up.
    if (!random || PyModule_AddObjectRef(module, "py_random", random.get()) < 0 ||
        runtime::bind_from(module, "vantorra.backtest", "LOGGER") < 0 || install_methods() < 0) {
        return -1;
    }
    // If the dictionary cannot be made, PyDict_New has already set the exception that goes with
    // the -1.
    runtime::Ref tests = runtime::Ref::steal(PyDict_New());
    return tests ? PyModule_AddObjectRef(module, "__test__", tests.get()) : -1;
}

// Ties the module name and docstring to exec_crossdesk; PyInit_crossdesk hands this object over as
// a template argument.
runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "crossdesk", "vantorra.backtest.crossdesk", "The simulated exchange: DirOvezeEx.", exec_crossdesk);

}  // namespace
}  // namespace vantorra::crossdesk

// Python finds this function by name, PyInit_ plus the last part of the module's dotted name, so
// renaming the module means renaming it too.
PyMODINIT_FUNC PyInit_crossdesk(void) {
    return vantorra::runtime::init_module<vantorra::crossdesk::g_definition>();
}
