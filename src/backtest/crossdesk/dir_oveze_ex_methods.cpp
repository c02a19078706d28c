// DirOvezeEx's Python methods: hooking to an engine (the C binding for an
// Orvane, Python handlers for anything else), order launch and cancel, end of
// day, reset, publishing through the engine's put, the event-bus handler
// entry and the two price functions.
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "abi/evt_engine.h"
#include "abi/orderkit_objects.h"
#include "abi/orvane_objects.h"
#include "abi/topicloom_objects.h"
#include "backtest/crossdesk/dir_oveze_ex.h"
#include "backtest/crossdesk/engine_binding.h"
#include "backtest/crossdesk/record_of.h"
#include "runtime/arguments.h"
#include "runtime/faces.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::crossdesk {
namespace {

using runtime::Ref;

// Gives the simulated exchange its Python-callable methods. register connects the object to its
// engine, through the matcher's C binding when the engine is an Orvane and otherwise through the
// engine's own handler registration. Without the binding, orders and market data arrive by calling
// the object with keywords, which passes orders on to launch_order or cancel_order and records to
// the matcher. The engine, topic set and order dicts are fields that Python code run along the way
// may replace, so methods take their own references before calling out. install_methods has to run
// before the named methods appear on the class.
constexpr long kOrderTypeLaunch = 10;
// desk_call picks the method by these codes: 10 launches and 1 cancels. Code 10 also decides
// whether launch_order warns about a missing limit price.
constexpr long kOrderTypeCancel = 1;

// ---- hooking to the engine

// A Topic made by calling `field` (a topic factory of the topic set) with ticker=.
PyObject *topic_for(PyObject *field, PyObject *ticker) {
    // The fields are read straight from the topic set's C struct, so an unset one shows up as null
    // rather than as an AttributeError.
    if (field == nullptr) {
        PyErr_SetString(PyExc_TypeError, "the topic set has no topic factory");
        return nullptr;
    }
    // No positional arguments: the single value in the array is matched to the one name in
    // kw_ticker.
    Ref topic = Ref::steal(PyObject_Vectorcall(field, &ticker, 0, g_names.kw_ticker));
    // bind_to_engine casts the result to TopicObject, so anything that is not a Topic or a
    // subclass has to stop here.
    if (topic && !PyObject_TypeCheck(topic.get(), g_imports.bus.topic)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(topic.get())->tp_name,
                     g_imports.bus.topic->tp_name);
        return nullptr;
    }
    return topic.release();
}

// EventHook.__new__(EventHook, topic, hook_arg), no initialiser.
PyObject *hook_for(PyObject *topic, PyObject *hook_arg) {
    PyObject *hook_class = reinterpret_cast<PyObject *>(g_imports.bus.event_hook);
    Ref make = Ref::steal(PyObject_GetAttr(hook_class, g_names.new_));
    if (!make) {
        return nullptr;
    }
    // __new__ is a static method, so the class is passed explicitly as the first argument.
    PyObject *args[] = {hook_class, topic, hook_arg != nullptr ? hook_arg : Py_None};
    Ref hook = Ref::steal(PyObject_Vectorcall(make.get(), args, 3, nullptr));
    // A hook object without its C hook is refused as well, because the binding needs the pointer
    // inside it. Both cases raise the same TypeError.
    if (hook && (!PyObject_TypeCheck(hook.get(), g_imports.bus.event_hook) ||
                 reinterpret_cast<EventHookObject *>(hook.get())->hook_ptr == nullptr)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(hook.get())->tp_name,
                     g_imports.bus.event_hook->tp_name);
        return nullptr;
    }
    return hook.release();
}

// The Topic in a topic set's on_order or on_report field.
evt_topic *topic_record(PyObject *topic, const char *field) {
    // The pointer returned belongs to the Topic object, so the caller has to keep that object
    // alive while using it.
    if (topic == nullptr || !PyObject_TypeCheck(topic, g_imports.bus.topic)) {
        PyErr_Format(PyExc_TypeError, "the topic set's %s is not a Topic", field);
        return nullptr;
    }
    return reinterpret_cast<TopicObject *>(topic)->topic_ptr;
}

// Prepares topics, hooks and logger first and touches the matcher's binding only at the end. A
// topic factory that raises therefore leaves the present registration in place.
int bind_to_engine(DirOvezeExObject *self) {
    // Engine, topic set, ticker and the set's fields are kept for the length
    // of the call: the Python code the factories run may replace any of them.
    Ref engine = Ref::borrow(self->orvane);
    Ref topic_set = Ref::borrow(self->topic_set);
    Ref ticker = Ref::borrow(self->ticker);
    // Allows the cast to TopicSetObject below; None is refused too.
    if (runtime::check_argument_type(topic_set.get(), g_imports.topic_set_type, false, "topic_set") < 0) {
        return -1;
    }
    auto *topics = reinterpret_cast<TopicSetObject *>(topic_set.get());
    auto *engine_fields = reinterpret_cast<OrvaneObject *>(engine.get());
    // The order sets the indexes used further down: 0 launch, 1 cancel, 2 realtime.
    Ref factories[] = {Ref::borrow(topics->launch_order), Ref::borrow(topics->cancel_order),
                       Ref::borrow(topics->realtime)};
    Ref topic_objects[3];
    Ref hook_objects[3];
    for (int i = 0; i < 3; ++i) {
        topic_objects[i] = Ref::steal(topic_for(factories[i].get(), ticker.get()));
        if (!topic_objects[i]) {
            return -1;
        }
    }
    // Read only after the factories have run, since they are Python code and may change the
    // engine.
    Ref hook_arg = Ref::borrow(engine_fields->hook_arg);
    for (int i = 0; i < 3; ++i) {
        hook_objects[i] = Ref::steal(hook_for(topic_objects[i].get(), hook_arg.get()));
        if (!hook_objects[i]) {
            return -1;
        }
    }
    // These two are finished Topics for publishing, not factories, so they are used as they stand
    // and get no hook.
    Ref order_topic = Ref::borrow(topics->on_order);
    Ref report_topic = Ref::borrow(topics->on_report);
    Ref logger = Ref::steal(module_global(g_names.logger));
    if (!logger) {
        return -1;
    }
    // The object pointers stored here are borrowed from the Refs above. Those live until the
    // function returns, which covers the c_matcher_bind call.
    matcher_binding binding = {};
    binding.engine = engine_fields->engine_ptr;
    binding.exact_map = engine_fields->exact_hook_map;
    binding.pattern_map = engine_fields->pattern_hook_map;
    auto topic_of = [&](int i) { return reinterpret_cast<TopicObject *>(topic_objects[i].get())->topic_ptr; };
    auto hook_of = [&](int i) { return reinterpret_cast<EventHookObject *>(hook_objects[i].get())->hook_ptr; };
    binding.launch_topic = topic_of(0);
    binding.launch_hook = hook_of(0);
    binding.launch_hook_obj = hook_objects[0].get();
    binding.cancel_topic = topic_of(1);
    binding.cancel_hook = hook_of(1);
    binding.cancel_hook_obj = hook_objects[1].get();
    binding.realtime_topic = topic_of(2);
    binding.realtime_hook = hook_of(2);
    binding.realtime_hook_obj = hook_objects[2].get();
    if ((binding.order_topic = topic_record(order_topic.get(), "on_order")) == nullptr ||
        (binding.report_topic = topic_record(report_topic.get(), "on_report")) == nullptr) {
        return -1;
    }
    binding.order_topic_obj = order_topic.get();
    binding.report_topic_obj = report_topic.get();
    binding.md_class = nullptr;
    binding.engine_obj = engine.get();
    binding.instruction_class = reinterpret_cast<PyObject *>(g_imports.trade_instruction);
    binding.logger = logger.get();
    binding.md_type = reinterpret_cast<PyObject *>(g_imports.market_data);
    matcher *m = self->matcher_ptr;
    // Registering again replaces the binding instead of adding a second one. The old one is
    // dropped only now that everything for the new one is ready.
    if (m->binding != nullptr) {
        c_matcher_unbind(m);
    }
    const int code = c_matcher_bind(m, &binding);
    if (code != 0) {
        // The name comes from the object's actual type, so a subclass appears under its own name
        // in the error.
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
        if (name) {
            PyErr_Format(PyExc_RuntimeError, "Failed to register %U on the event engine, error code %d", name.get(),
                         code);
        }
        return -1;
    }
    return 0;
}

// register_handler or unregister_handler on the engine with the three topic
// and handler pairs, attributes looked up by name.
int python_handlers(DirOvezeExObject *self, PyObject *action) {
    PyObject *self_object = reinterpret_cast<PyObject *>(self);
    // A null handler stands for the object itself, which the engine then calls through desk_call.
    struct Pair {
        PyObject *factory;
        PyObject *handler;  // a method of self; null: self
    };
    const Pair pairs[] = {
        {g_names.launch_order, g_names.launch_order},
        {g_names.cancel_order, g_names.cancel_order},
        {g_names.realtime, nullptr},
    };
    Ref engine = Ref::borrow(self->orvane);
    Ref topics = Ref::borrow(self->topic_set);
    Ref ticker = Ref::borrow(self->ticker);  // the calls below may replace the attribute
    PyObject *ticker_argument = ticker.get();
    for (const Pair &pair : pairs) {
        // Looked up by attribute name with no type check, so on this path any object with these
        // three factories can serve as the topic set.
        Ref factory = Ref::steal(PyObject_GetAttr(topics.get(), pair.factory));
        if (!factory) {
            return -1;
        }
        Ref topic = Ref::steal(PyObject_Vectorcall(factory.get(), &ticker_argument, 0, g_names.kw_ticker));
        if (!topic) {
            return -1;
        }
        // Looking up a method makes a new bound object each time. The handler passed when
        // unregistering is therefore equal to the registered one but not the same object.
        Ref handler = pair.handler != nullptr ? Ref::steal(PyObject_GetAttr(self_object, pair.handler))
                                              : Ref::borrow(self_object);
        if (!handler) {
            return -1;
        }
        // The order has to match kw_topic_handler: topic, then handler.
        PyObject *values[] = {topic.get(), handler.get()};
        if (call_with_keywords(engine.get(), action, values, g_names.kw_topic_handler) < 0) {
            return -1;
        }
    }
    return 0;
}

// Whether the engine takes the C path. The object's type decides, not its
// __class__: the binding reads it as an OrvaneObject.
bool is_c_engine(PyObject *engine) { return PyObject_TypeCheck(engine, g_imports.bus.orvane); }

PyObject *desk_register(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"topic_set", "orvane"};
    static const runtime::Signature signature{"register", names, 2, 2, 0};
    PyObject *values[2];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    // Keeps the object alive while factories and engine code run.
    Ref keep = Ref::borrow(self);
    DirOvezeExObject *desk = as_desk(self);
    // An omitted argument or None keeps the present field. A new topic set or engine is stored
    // before the engine check below, so that check sees the new engine.
    if (values[0] != nullptr && values[0] != Py_None) {
        Py_SETREF(desk->topic_set, Py_NewRef(values[0]));
    }
    if (values[1] != nullptr && values[1] != Py_None) {
        Py_SETREF(desk->orvane, Py_NewRef(values[1]));
    }
    if ((is_c_engine(desk->orvane) ? bind_to_engine(desk) : python_handlers(desk, g_names.register_handler)) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *desk_unregister(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (runtime::parse_no_arguments("unregister", args, nargs, kwnames) < 0) {
        return nullptr;
    }
    Ref keep = Ref::borrow(self);
    DirOvezeExObject *desk = as_desk(self);
    if (is_c_engine(desk->orvane)) {
        // Does nothing when there is no binding, so a second unregister succeeds.
        c_matcher_unbind(desk->matcher_ptr);
    } else if (python_handlers(desk, g_names.unregister_handler) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// ---- orders

int log_line(PyObject *level, PyObject *text) {
    // LOGGER is looked up at each call, so a replaced logger takes effect at once. `level` is the
    // name of the logger method to call, and a null `text` counts as a failure, which lets callers
    // pass an unchecked formatting result.
    Ref logger = Ref::steal(module_global(g_names.logger));
    Ref result = Ref::steal(logger && text != nullptr ? PyObject_CallMethodOneArg(logger.get(), level, text)
                                                      : nullptr);
    return result ? 0 : -1;
}

PyObject *refuse_launch(PyObject *order) {
    // Serves both an id already known to the dicts and a refusal by the matcher, so the message is
    // the same for the two.
    PyErr_Format(PyExc_ValueError, "Invalid instruction %S, OrderId already in working or history", order);
    return nullptr;
}

// -1 on error, else whether `key` is in `container`.
int holds(PyObject *container, PyObject *key) { return PySequence_Contains(container, key); }

// Checks the order against both dicts, warns about a missing limit price, stamps the order with
// the transaction count and hands it to the matcher. Each attribute read can run Python code, so
// self, the order and both dicts are held by Refs throughout.
PyObject *desk_launch_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"order"};
    static const runtime::Signature signature{"launch_order", names, 1, 1, 1};
    PyObject *order;
    PyObject *extras = nullptr;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &order, &extras) < 0) {
        return nullptr;
    }
    Py_XDECREF(extras);  // ignored
    // None is refused here, unlike in cancel_order.
    if (runtime::check_argument_type(order, g_imports.trade_instruction, false, "order") < 0) {
        return nullptr;
    }
    Ref keep = Ref::borrow(self);
    Ref kept_order = Ref::borrow(order);
    DirOvezeExObject *desk = as_desk(self);
    Ref order_id = Ref::steal(PyObject_GetAttr(order, g_names.order_id));
    if (!order_id) {
        return nullptr;
    }
    Ref working = Ref::borrow(desk->working);
    Ref history = Ref::borrow(desk->history);
    // An id found in either dict is refused, so a filled or canceled order cannot be launched
    // again under the same id. `history` is searched only when `working` gives a clean no. If
    // `working` has been set to None, the search raises TypeError.
    int found = holds(working.get(), order_id.get());
    if (found == 0) {
        found = holds(history.get(), order_id.get());
    }
    if (found < 0) {
        return nullptr;
    }
    if (found > 0) {
        return refuse_launch(order);
    }
    Ref limit = Ref::steal(PyObject_GetAttr(order, g_names.limit_price));
    if (!limit) {
        return nullptr;
    }
    const double limit_price = PyFloat_AsDouble(limit.get());
    // -1.0 can also be a real price, so only a pending exception marks a failed conversion.
    if (limit_price == -1.0 && PyErr_Occurred()) {
        return nullptr;
    }
    if (std::isnan(limit_price)) {  // the order type is read only when it decides the warning
        Ref order_type = Ref::steal(PyObject_GetAttr(order, g_names.order_type_int));
        if (!order_type) {
            return nullptr;
        }
        const long type_code = PyLong_AsLong(order_type.get());
        if (type_code == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        // The warning does not stop the launch. An order of another type with a NaN limit goes
        // through without one.
        if (type_code == kOrderTypeLaunch) {
            Ref text = Ref::steal(PyUnicode_FromFormat("order %S does not have a valid limit price!", order));
            if (log_line(g_names.warning, text.get()) < 0) {
                return nullptr;
            }
        }
    }
    matcher *m = desk->matcher_ptr;
    // Stamped before the launch, so code run by the launch can already read the value from the
    // order.
    Ref count = Ref::steal(PyLong_FromUnsignedLongLong(m->transaction_count));
    if (!count || PyObject_SetAttr(order, g_names.transaction_count_at_placement, count.get()) < 0) {
        return nullptr;
    }
    // The matcher itself refuses a missing record or one of another type.
    md_variant *record = record_of(order, g_imports.trade_instruction);
    // The matcher gets both the C record and the Python order that contains it.
    if (c_matcher_launch_order(m, reinterpret_cast<md_instruction *>(record), order) != 0) {
        return refuse_launch(order);
    }
    Py_RETURN_NONE;
}

// "[<market time>] " + the rest, logged with info.
int log_cancel(DirOvezeExObject *self, const char *format, PyObject *first, PyObject *second) {
    // `format` starts with a %S for the time stamp, followed by one for `first` and, when `second`
    // is given, one more. The stamp needs an active profile; without one market_time_of raises and
    // nothing is logged.
    Ref time = Ref::steal(market_time_of(self));
    Ref stamp = Ref::steal(time ? PyObject_CallMethodOneArg(time.get(), g_names.strftime, g_names.time_format)
                                : nullptr);
    if (!stamp) {
        return -1;
    }
    Ref text = Ref::steal(second != nullptr ? PyUnicode_FromFormat(format, stamp.get(), first, second)
                                            : PyUnicode_FromFormat(format, stamp.get(), first));
    return log_line(g_names.info, text.get());
}

// Takes the time stamp and the order id. It covers an id that is not working and a cancel that the
// matcher turns down.
constexpr const char kFailedToCancel[] = "[%S] failed to cancel %S order!";

// Cancels the order that `working` holds under the given id. An id that is not there is logged,
// not raised, and the method still returns None.
PyObject *desk_cancel_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"order", "order_id"};
    static const runtime::Signature signature{"cancel_order", names, 2, 2, 0};
    PyObject *values[2];
    PyObject *extras = nullptr;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values, &extras) < 0) {
        return nullptr;
    }
    Py_XDECREF(extras);  // ignored
    PyObject *order = values[0] != nullptr ? values[0] : Py_None;
    PyObject *order_id = values[1] != nullptr ? values[1] : Py_None;
    if (runtime::check_argument_type(order, g_imports.trade_instruction, true, "order") < 0) {
        return nullptr;
    }
    if (order == Py_None && order_id == Py_None) {
        PyErr_SetString(PyExc_ValueError, "Must assign a order or order_id to cancel order");
        return nullptr;
    }
    Ref keep = Ref::borrow(self);
    DirOvezeExObject *desk = as_desk(self);
    // An explicit order_id wins over the order's own id when both are given.
    Ref key = order_id != Py_None ? Ref::borrow(order_id) : Ref::steal(PyObject_GetAttr(order, g_names.order_id));
    if (!key) {
        return nullptr;
    }
    Ref working = Ref::borrow(desk->working);
    // The object found here is the one canceled, not the `order` argument, which may be a
    // different object with the same id.
    Ref found = Ref::steal(PyObject_CallMethodOneArg(working.get(), g_names.get, key.get()));
    if (!found) {
        return nullptr;
    }
    if (found.get() == Py_None) {
        return log_cancel(desk, kFailedToCancel, key.get(), nullptr) < 0 ? nullptr : Py_NewRef(Py_None);
    }
    // `working` can be assigned or filled from Python, so the type of its value is checked before
    // its record is read.
    if (runtime::check_argument_type(found.get(), g_imports.trade_instruction, false, "order") < 0) {
        return nullptr;
    }
    md_instruction *record = instruction_of(found.get(), g_imports.trade_instruction);
    // The id is passed as a pointer into the order's record; `found` keeps that memory alive
    // during the call.
    if (record == nullptr || c_matcher_cancel_order(desk->matcher_ptr, &record->order_id) != 0) {
        return log_cancel(desk, kFailedToCancel, key.get(), nullptr) < 0 ? nullptr : Py_NewRef(Py_None);
    }
    // Each step runs only if the one before it succeeded, so the single test of `ticker` covers
    // all three lookups. `found` still holds the order even if the cancel took it out of the dict.
    Ref side = Ref::steal(PyObject_GetAttr(found.get(), g_names.side));
    Ref side_name = Ref::steal(side ? PyObject_GetAttr(side.get(), g_names.name) : nullptr);
    Ref ticker = Ref::steal(side_name ? PyObject_GetAttr(found.get(), g_names.ticker) : nullptr);
    if (!ticker || log_cancel(desk, "[%S] Sim-canceled %S %S order!", side_name.get(), ticker.get()) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *desk_eod(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (runtime::parse_no_arguments("eod", args, nargs, kwnames) < 0) {
        return nullptr;
    }
    // Held because the matcher's end-of-day work may run Python code that drops the last outside
    // reference.
    Ref keep = Ref::borrow(self);
    c_matcher_eod(as_desk(self)->matcher_ptr);
    Py_RETURN_NONE;
}

// Resets the matcher, empties both order dicts and restarts `random`. The topic set, the engine
// and the seed are not changed here.
PyObject *desk_clear(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (runtime::parse_no_arguments("clear", args, nargs, kwnames) < 0) {
        return nullptr;
    }
    Ref keep = Ref::borrow(self);
    DirOvezeExObject *desk = as_desk(self);
    c_matcher_reset(desk->matcher_ptr);
    // Each field is read just before its clear: a value's __del__ run by the
    // first may replace the second.
    for (PyObject *DirOvezeExObject::*book : {&DirOvezeExObject::working, &DirOvezeExObject::history}) {
        Ref kept = Ref::borrow(desk->*book);
        // Emptied in place through the dict's own `clear`, so anyone else holding the same dict
        // sees it empty too. A field set to None raises AttributeError here.
        Ref done = Ref::steal(PyObject_CallMethodNoArgs(kept.get(), g_names.clear));
        if (!done) {
            return nullptr;
        }
    }
    // Built again from the stored seed, so `random` repeats the sequence it gave after
    // construction. That holds for a seed that was drawn as well.
    return renew_random(desk) < 0 ? nullptr : Py_NewRef(Py_None);
}

// ---- publishing through the engine

// The engine's put.
PyObject *publisher_of(DirOvezeExObject *self) {
    // Held during the lookup, because attribute code on the engine may replace the field that owns
    // it.
    Ref engine = Ref::borrow(self->orvane);
    return PyObject_GetAttr(engine.get(), g_names.put);
}

// The topic set's field `name`, read after the put: that lookup may replace the set.
PyObject *topic_of_set(DirOvezeExObject *self, PyObject *name) {
    Ref topic_set = Ref::borrow(self->topic_set);
    return PyObject_GetAttr(topic_set.get(), name);
}

PyObject *desk_on_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"order"};
    static const runtime::Signature signature{"on_order", names, 1, 1, 1};
    PyObject *order;
    PyObject *extras = nullptr;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &order, &extras) < 0) {
        return nullptr;
    }
    Py_XDECREF(extras);  // not passed on
    // In the order Python evaluates orvane.put(topic=topic_set.on_order, ...).
    Ref put = Ref::steal(publisher_of(as_desk(self)));
    Ref topic = Ref::steal(put ? topic_of_set(as_desk(self), g_names.on_order) : nullptr);
    if (!topic) {
        return nullptr;
    }
    PyObject *values[] = {topic.get(), order};
    // Both values go as keywords, topic and then order, in the order of kw_topic_order.
    Ref result = Ref::steal(PyObject_Vectorcall(put.get(), values, 0, g_names.kw_topic_order));
    return result ? Py_NewRef(Py_None) : nullptr;
}

// The interpreter's text for f(topic=..., **{"topic": ...}).
void raise_duplicate_keyword(PyObject *function, PyObject *name) {
    // Picks one of three texts. A function with module "bus" and qualified name "Engine.put" gives
    // "bus.Engine.put() got multiple values for keyword argument 'topic'". One from builtins, or
    // with no usable module, gives the name without the module, and an object with no qualified
    // name is described by its type.
    Ref qualname = Ref::steal(PyObject_GetAttrString(function, "__qualname__"));
    if (!qualname) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%.200s object got multiple values for keyword argument '%U'",
                     Py_TYPE(function)->tp_name, name);
        return;
    }
    Ref module = Ref::steal(PyObject_GetAttrString(function, "__module__"));
    // A missing __module__ only shortens the message, so that error is cleared.
    if (!module) {
        PyErr_Clear();
    }
    if (module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "builtins") != 0) {
        PyErr_Format(PyExc_TypeError, "%U.%U() got multiple values for keyword argument '%U'", module.get(),
                     qualname.get(), name);
    } else {
        PyErr_Format(PyExc_TypeError, "%S() got multiple values for keyword argument '%U'", qualname.get(), name);
    }
}

// Publishes a report through the engine's put. Unlike on_order it passes extra keywords on, so the
// call is built from a dict instead of a fixed name tuple.
PyObject *desk_on_report(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"report"};
    static const runtime::Signature signature{"on_report", names, 1, 1, 1};
    PyObject *report;
    PyObject *extras = nullptr;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &report, &extras) < 0) {
        return nullptr;
    }
    Ref extra_keywords = Ref::steal(extras);
    Ref put = Ref::steal(publisher_of(as_desk(self)));
    Ref topic = Ref::steal(put ? topic_of_set(as_desk(self), g_names.on_report) : nullptr);
    Ref keywords = Ref::steal(topic ? PyDict_New() : nullptr);
    if (!keywords || PyDict_SetItem(keywords.get(), g_names.topic, topic.get()) < 0 ||
        PyDict_SetItem(keywords.get(), g_names.report, report) < 0) {
        return nullptr;
    }
    if (extras != nullptr) {
        // Only `topic` needs the test, since a keyword named `report` is taken by the parameter.
        // Without it PyDict_Update would silently replace the topic: on_report(r, topic=x) has to
        // raise TypeError instead.
        const int duplicate = PyDict_Contains(extras, g_names.topic);
        // -1 means the lookup itself failed; its exception is already set and is left alone.
        if (duplicate != 0) {
            if (duplicate > 0) {
                raise_duplicate_keyword(put.get(), g_names.topic);
            }
            return nullptr;
        }
        if (PyDict_Update(keywords.get(), extras) < 0) {
            return nullptr;
        }
    }
    // PyObject_Call needs a tuple even when there are no positional arguments.
    Ref empty = Ref::steal(PyTuple_New(0));
    Ref result = Ref::steal(empty ? PyObject_Call(put.get(), empty.get(), keywords.get()) : nullptr);
    return result ? Py_NewRef(Py_None) : nullptr;
}

// ---- price functions

enum class Pick { Best, Worst };

// Returns the best or worst of the given prices for one side. Positional arguments are the prices
// and `side` must be a keyword. None, NaN and infinities are skipped, and having no price left is
// a ValueError.
template <Pick Kind>
PyObject *pick_price(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    const char *function = Kind == Pick::Best ? "best_price" : "worst_price";
    PyObject *side = nullptr;
    const Py_ssize_t n_keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < n_keywords; ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "side") == 0) {
            // Keyword values follow the positional ones in `args`. For best_price(10.0, 10.5,
            // side=s) nargs is 2, so the side is args[2].
            side = args[nargs + i];
        } else {
            PyErr_Format(PyExc_TypeError, runtime::texts::kUnexpectedKeyword, function, name);
            return nullptr;
        }
    }
    if (side == nullptr) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kNeedsKeywordOnly, function, g_names.side);
        return nullptr;
    }
    Ref sign_object = Ref::steal(PyObject_GetAttr(side, g_names.sign));
    if (!sign_object) {
        return nullptr;
    }
    int overflow = 0;
    const long sign_value = PyLong_AsLongAndOverflow(sign_object.get(), &overflow);
    if (sign_value == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    // An integer too large for a long comes back as -1 with `overflow` set and no exception, so
    // the flag is tested along with the int8_t range. A sign of 200 raises here.
    if (overflow != 0 || sign_value < -128 || sign_value > 127) {
        PyErr_Format(PyExc_OverflowError, runtime::texts::kValueTooLarge, "int8_t");
        return nullptr;
    }
    const int sign = static_cast<int>(sign_value);
    // The non-throwing new lets a failure become a MemoryError; a C++ exception leaving this
    // noexcept function would end the process. At least one slot is requested even when there are
    // no prices.
    std::unique_ptr<double[]> prices(new (std::nothrow) double[nargs > 0 ? nargs : 1]);
    if (!prices) {
        PyErr_Format(PyExc_MemoryError, "Failed to allocate %zd price slots", nargs);
        return nullptr;
    }
    // All prices are converted before any are compared, so one that float() rejects raises its own
    // error ahead of the check for an invalid side.
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        // NaN marks the slot as skipped, and a None argument leaves it that way.
        prices[i] = std::numeric_limits<double>::quiet_NaN();
        if (args[i] == Py_None) {
            continue;
        }
        Ref number = Ref::steal(PyNumber_Float(args[i]));  // float() of the price
        if (!number) {
            return nullptr;
        }
        prices[i] = PyFloat_AS_DOUBLE(number.get());
    }
    bool have = false;
    double result = 0.0;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        const double price = prices[i];
        if (!std::isfinite(price)) {
            continue;
        }
        if (!have) {
            have = true;
            result = price;
            continue;
        }
        // A zero sign matters only once two finite prices have to be compared. With a single
        // finite price, as in best_price(None, 5.0, side=s), the result is 5.0 whatever the sign.
        if (sign == 0) {
            PyErr_Format(PyExc_ValueError, "Invalid side %S!", side);
            return nullptr;
        }
        // With sign 1 the best price is the smaller: 101.5 and 101.2 give 101.2. With sign -1 the
        // best is the larger, 101.5. Worst reverses both.
        const bool keep_smaller = (sign >= 1) == (Kind == Pick::Best);
        result = keep_smaller ? std::fmin(result, price) : std::fmax(result, price);
    }
    if (!have) {
        PyErr_SetString(PyExc_ValueError, "No valid prices provided");
        return nullptr;
    }
    return PyFloat_FromDouble(result);
}

// ---- the class dictionary

PyMethodDef kDirOvezeExStaticMethods[] = {
    {"best_price", runtime::as_method(pick_price<Pick::Best>), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.best_price(*price, side)"},
    {"worst_price", runtime::as_method(pick_price<Pick::Worst>), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.worst_price(*price, side)"},
};

// No null row ends the table, because install_methods walks the array by its size.
PyMethodDef kDirOvezeExMethodDefs[] = {
    {"register", runtime::as_method(desk_register), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.register(self, topic_set=None, orvane=None)"},
    {"unregister", runtime::as_method(desk_unregister), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.unregister(self)"},
    {"launch_order", runtime::as_method(desk_launch_order), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.launch_order(self, TradeInstruction order, **kwargs)"},
    {"cancel_order", runtime::as_method(desk_cancel_order), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.cancel_order(self, TradeInstruction order=None, order_id=None, **kwargs)"},
    {"eod", runtime::as_method(desk_eod), METH_FASTCALL | METH_KEYWORDS, "DirOvezeEx.eod(self)"},
    {"clear", runtime::as_method(desk_clear), METH_FASTCALL | METH_KEYWORDS, "DirOvezeEx.clear(self)"},
    {"on_order", runtime::as_method(desk_on_order), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.on_order(self, order, **kwargs)"},
    {"on_report", runtime::as_method(desk_on_report), METH_FASTCALL | METH_KEYWORDS,
     "DirOvezeEx.on_report(self, report, **kwargs)"},
    runtime::kRefuseReduceInit,
    runtime::kRefuseSetstateInit,
};

}  // namespace

// Handles one event given as keywords, the way an engine calls a handler. `order` and
// `market_data` may both be present; the order is dealt with first, and an error there leaves the
// market data unprocessed. A keyword that is absent or None is skipped, and other keywords are
// ignored.
PyObject *desk_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs != 0) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kPositionalCount, "__call__", "exactly", Py_ssize_t{0}, "s",
                     nargs);
        return nullptr;
    }
    Ref keep = Ref::borrow(self);
    PyObject *order = nullptr;
    PyObject *market_data = nullptr;
    if (kwargs != nullptr) {
        order = PyDict_GetItemWithError(kwargs, g_names.order);
        // The second lookup is skipped when the first one raised, so its exception is still there
        // for the check below.
        market_data = order != nullptr || !PyErr_Occurred() ? PyDict_GetItemWithError(kwargs, g_names.market_data)
                                                            : nullptr;
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    // Kept: the calls below may run code that changes the keywords' dict.
    Ref kept_order = Ref::borrow(order);
    Ref kept_market_data = Ref::borrow(market_data);
    if (order != nullptr && order != Py_None) {
        Ref order_type = Ref::steal(PyObject_GetAttr(order, g_names.order_type_int));
        if (!order_type) {
            return nullptr;
        }
        const long type_code = PyLong_AsLong(order_type.get());
        if (type_code == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        // Codes other than 10 and 1 raise ValueError before any method is called.
        PyObject *method = type_code == kOrderTypeLaunch   ? g_names.launch_order
                           : type_code == kOrderTypeCancel ? g_names.cancel_order
                                                           : nullptr;
        if (method == nullptr) {
            PyErr_Format(PyExc_ValueError, "Invalid order %S", order);
            return nullptr;
        }
        // Called by name on the object, so a subclass that overrides launch_order or cancel_order
        // gets its own version run.
        if (call_with_keywords(self, method, &order, g_names.kw_order) < 0) {
            return nullptr;
        }
    }
    if (market_data != nullptr && market_data != Py_None) {
        // The cast below reads the object as a MarketDataObject, so the type has to be settled
        // first.
        if (runtime::check_argument_type(market_data, g_imports.market_data, false, "market_data") < 0) {
            return nullptr;
        }
        c_matcher_on_market_data(as_desk(self)->matcher_ptr, reinterpret_cast<MarketDataObject *>(market_data)->header);
        // Errors raised by Python code under the matcher are picked up from the pending exception.
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

// Writes straight into tp_dict, so the type must already be readied. The functions and descriptors
// keep pointers to their PyMethodDef entries, which is why the tables have static storage.
int install_methods() {
    PyTypeObject *type = &DirOvezeExType;
    PyObject *dict = type->tp_dict;
    for (PyMethodDef &def : kDirOvezeExStaticMethods) {
        Ref function = Ref::steal(PyCFunction_NewEx(&def, reinterpret_cast<PyObject *>(type), nullptr));
        // The staticmethod wrapper fits pick_price, which ignores its self argument; calls work on
        // the class as well as on an instance.
        Ref wrapped = Ref::steal(function ? PyStaticMethod_New(function.get()) : nullptr);
        if (!wrapped || PyDict_SetItemString(dict, def.ml_name, wrapped.get()) < 0) {
            return -1;
        }
    }
    for (PyMethodDef &def : kDirOvezeExMethodDefs) {
        Ref descriptor = Ref::steal(PyDescr_NewMethod(type, &def));
        if (!descriptor || PyDict_SetItemString(dict, def.ml_name, descriptor.get()) < 0) {
            return -1;
        }
    }
    // Python caches attribute lookups per type. After direct writes to the dictionary the cache
    // has to be invalidated, or an earlier failed lookup could still be served.
    PyType_Modified(type);
    return 0;
}

}  // namespace vantorra::crossdesk
