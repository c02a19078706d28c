// MarketDataMonitor: the abstract base of monitors, a plain Python class
// (metaclass abc.ABCMeta) built from the source below in the module's
// namespace. Its functions take *args and **kwargs and bind them through the
// module's argument parser, so their errors carry the standard texts with
// self counted.
#include "engine/feedhub/feedhub_imports.h"
#include "engine/feedhub/feedhub_state.h"
#include "platform/datumcore/record_of.h"
#include "runtime/arguments.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::feedhub {
namespace {

using runtime::Ref;

// Running this text needs abc already bound in the module's globals, for the metaclass and the
// decorators; uuid and the underscore helpers are needed only when a method runs. A falsy
// monitor_id, such as 0 or an empty string, is replaced by a fresh uuid4. __call__ hands the
// binder just the market_data keyword, so other keywords are accepted and ignored, while __init__
// and clear pass theirs all on. The abstract methods have working bodies, so a subclass can reach
// these checks through super().
constexpr const char kSource[] = R"PY(
class MarketDataMonitor(metaclass=abc.ABCMeta):
    """Abstract base of the monitors that MarketDataService and MonitorManager
    feed: a name, the id it is registered under, an enabled flag tested before
    each call, a call taking one record object, clear and value."""

    def __init__(self, *args, **kwargs):
        """MarketDataMonitor.__init__(self, str name: str, monitor_id: Any = None)"""
        _, name, monitor_id = _bind_arguments("__init__", ("self", "name", "monitor_id"), 2, (self, *args), kwargs)
        _check_name(name)
        self.name = name
        self.monitor_id = monitor_id if monitor_id else uuid.uuid4()
        self.enabled = True

    @abc.abstractmethod
    def __call__(self, *args, **kwargs):
        """MarketDataMonitor.__call__(self, MarketData market_data: MarketData, **kwargs)"""
        named = {"market_data": kwargs["market_data"]} if "market_data" in kwargs else {}
        _, market_data = _bind_arguments("__call__", ("self", "market_data"), 2, (self, *args), named)
        _check_market_data(market_data)

    @abc.abstractmethod
    def clear(self, *args, **kwargs):
        """MarketDataMonitor.clear(self) -> None"""
        _bind_arguments("clear", ("self",), 1, (self, *args), kwargs)

    @property
    @abc.abstractmethod
    def value(self):
        """MarketDataMonitor.value(self) -> dict[str, float] | float"""
        return None

    @property
    def is_ready(self):
        """MarketDataMonitor.is_ready(self) -> bool"""
        return True

    __init__.__annotations__ = {"name": "str", "monitor_id": "Any"}
    __call__.__annotations__ = {"market_data": "MarketData"}
    clear.__annotations__ = {"return": "None"}
    value.fget.__annotations__ = {"return": "dict[str, float] | float"}
    is_ready.fget.__annotations__ = {"return": "bool"}
)PY";

// _bind_arguments(function, names, required, args, kwargs): the values of
// all parameters, None for an omitted one, or the standard TypeError.
PyObject *bind_arguments(PyObject *, PyObject *const *args, Py_ssize_t nargs) noexcept {
    // A METH_FASTCALL function gets a bare array, and the tuple macros below check nothing
    // themselves, so count and types must be settled first.
    if (nargs != 5 || !PyUnicode_Check(args[0]) || !PyTuple_Check(args[1]) || !PyLong_Check(args[2]) ||
        !PyTuple_Check(args[3]) || !PyDict_Check(args[4])) {
        PyErr_SetString(PyExc_TypeError, "_bind_arguments(str, tuple, int, tuple, dict)");
        return nullptr;
    }
    const char *function = PyUnicode_AsUTF8(args[0]);
    const Py_ssize_t count = PyTuple_GET_SIZE(args[1]);
    const Py_ssize_t required = PyLong_AsSsize_t(args[2]);
    // -1 is also a valid converted integer; only a pending exception marks it as a failure.
    if (function == nullptr || (required == -1 && PyErr_Occurred())) {
        return nullptr;
    }
    const char *names[4];
    PyObject *values[4];
    // This must precede the loop: names and values have room for four entries and are indexed up
    // to count.
    if (count > 4 || required > count) {
        PyErr_SetString(PyExc_ValueError, "_bind_arguments takes at most 4 names");
        return nullptr;
    }
    // The tuple's items were not type-checked above; a name that is not a str fails here with the
    // conversion's exception. The UTF-8 text belongs to each str, which the caller's tuple keeps
    // alive throughout the call.
    for (Py_ssize_t i = 0; i < count; ++i) {
        if ((names[i] = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args[1], i))) == nullptr) {
            return nullptr;
        }
    }
    const runtime::Signature signature{function, names, count, count, required};
    if (runtime::parse_init_arguments(signature, args[3], args[4], values) < 0) {
        return nullptr;
    }
    Ref bound = Ref::steal(PyTuple_New(count));
    if (!bound) {
        return nullptr;
    }
    // PyTuple_SET_ITEM takes over a reference, hence the new one for each value. For __init__
    // called with just a name "x", count is 3 and required is 2: the values are self, "x" and
    // null, and the result is (self, "x", None), which the source can always unpack into three.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(bound.get(), i, Py_NewRef(values[i] != nullptr ? values[i] : Py_None));
    }
    return bound.release();
}

// The source ignores the returned None; what matters is the exception, which leaves __init__
// before any attribute is set.
PyObject *check_name(PyObject *, PyObject *name) noexcept {
    if (runtime::check_exact_argument_type(name, &PyUnicode_Type, false, "name") < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The record pointer is only tested and then dropped. The expected class is read from g_imports at
// each call, so import_dependencies must have succeeded before a monitor is called.
PyObject *check_market_data(PyObject *, PyObject *market_data) noexcept {
    if (datumcore::record_argument(market_data, g_imports.datumcore.market_data, "market_data") == nullptr) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The source's helpers: module attributes, looked up when the functions run.
PyMethodDef kMonitorHelpers[] = {
    {"_bind_arguments", runtime::as_method(bind_arguments), METH_FASTCALL,
     "_bind_arguments(function, names, required, args, kwargs): MarketDataMonitor's argument binding"},
    {"_check_name", runtime::as_method(check_name), METH_O, "_check_name(name): the argument check of name"},
    {"_check_market_data", runtime::as_method(check_market_data), METH_O,
     "_check_market_data(market_data): the argument check of market_data, which must have a record"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int build_market_data_monitor(PyObject *module) {
    if (PyModule_AddFunctions(module, kMonitorHelpers) < 0) {
        return -1;
    }
    PyObject *globals = PyModule_GetDict(module);  // borrowed
    // The module's dict serves as both globals and locals, so the class statement binds
    // MarketDataMonitor as a module attribute and its functions later find the helpers there. The
    // returned object is needed only to tell success from failure.
    Ref result = Ref::steal(PyRun_String(kSource, Py_file_input, globals, globals));
    return result ? 0 : -1;
}

}  // namespace vantorra::feedhub
