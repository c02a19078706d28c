// DirOvezeEx's object: creation with the matching configuration, the
// attributes and properties, garbage collection and release.
#include <cmath>
#include <limits>

#include "allocator_protocol/allocator_protocol.h"
#include "backtest/crossdesk/dir_oveze_ex.h"
#include "backtest/crossdesk/engine_binding.h"
#include "runtime/arguments.h"
#include "runtime/faces.h"
#include "runtime/names.h"
#include "runtime/pending_exception.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::crossdesk {

using runtime::Ref;

// Creates, exposes and destroys the simulated exchange object around one C matcher. desk_new
// allocates it, construct reads the keywords into a matcher_config, creates the matcher with its
// callback hook and seeds it, and the property table then reads and writes either the object's
// Python fields or the matcher's own scalars. The seed is shared state: setting it reseeds the
// matcher and replaces `random` together. prepare_dir_oveze_ex has to run before the first
// construction, and g_globals has to be set before anything looks up a module global.
PyObject *g_globals = nullptr;

// The lookup covers the module's dict alone, without Python's fallback to builtins.
PyObject *module_global(PyObject *name) {
    PyObject *value = PyDict_GetItemWithError(g_globals, name);
    if (value == nullptr) {
        // A null from the dict means either absent or a failed lookup; an exception already set by
        // the lookup is passed on instead of being replaced by NameError.
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        }
        return nullptr;
    }
    // The dict lends its reference, so the caller gets one of its own that outlives a rebinding of
    // the global.
    return Py_NewRef(value);
}

int call_with_keywords(PyObject *target, PyObject *method, PyObject *const *values, PyObject *kwnames) {
    // One slot for the target and two for values, so `kwnames` may hold at most two names.
    PyObject *args[3] = {target, nullptr, nullptr};
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
        args[1 + i] = values[i];
    }
    // The positional count of 1 is the target itself; the values after it are matched to
    // `kwnames`. The offset flag lets the callee borrow the target's slot during the call.
    Ref result = Ref::steal(PyObject_VectorcallMethod(method, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
    return result ? 0 : -1;
}

int renew_random(DirOvezeExObject *self) {
    Ref py_random = Ref::steal(module_global(g_names.py_random));
    if (!py_random) {
        return -1;
    }
    Ref seed = Ref::steal(PyLong_FromUnsignedLongLong(self->seed));
    if (!seed) {
        return -1;
    }
    Ref random = Ref::steal(PyObject_CallMethodOneArg(py_random.get(), g_names.random_class, seed.get()));
    if (!random) {
        return -1;
    }
    // The old generator is replaced only after the new one exists, so a failed lookup or call
    // leaves `random` as it was.
    Py_SETREF(self->random, random.release());
    return 0;
}

PyObject *market_time_of(DirOvezeExObject *self) {
    ExchangeProfileObject *profile = *g_imports.profile;
    // The profile variable, its method table and the function entry are each tested before the
    // call, because the profile is read afresh here and may not be set yet.
    if (profile == nullptr || profile->methods == nullptr || profile->methods->c_timestamp_to_datetime == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "PROFILE is not set");
        return nullptr;
    }
    return profile->methods->c_timestamp_to_datetime(profile, self->matcher_ptr->timestamp);
}

namespace {

// An unsigned 64-bit value from an int, or from int() of anything else.
int to_count(PyObject *value, uint64_t *out) {
    if (PyLong_Check(value)) {
        return runtime::to_uint64(value, out);
    }
    // int() rules apply: 3.7 gives 3 and the string "12" gives 12.
    Ref number = Ref::steal(PyNumber_Long(value));
    return number ? runtime::to_uint64(number.get(), out) : -1;
}

// Stores the seed (None: 64 bits drawn from py_random), reseeds the matcher
// and renews `random`.
int assign_seed(DirOvezeExObject *self, PyObject *value) {
    uint64_t seed;
    if (value == Py_None) {
        Ref py_random = Ref::steal(module_global(g_names.py_random));
        if (!py_random) {
            return -1;
        }
        // With the generator of Python's random module, 64 bits give a value from 0 to 2^64 - 1,
        // which is exactly the range of uint64_t.
        Ref bits = Ref::steal(PyLong_FromLong(64));
        Ref drawn = Ref::steal(bits ? PyObject_CallMethodOneArg(py_random.get(), g_names.getrandbits, bits.get())
                                    : nullptr);
        if (!drawn || to_count(drawn.get(), &seed) < 0) {
            return -1;
        }
    } else if (to_count(value, &seed) < 0) {
        return -1;
    }
    // Nothing is stored until the conversion has succeeded, so a bad value leaves the old seed in
    // force.
    self->seed = seed;
    c_matcher_seed(self->matcher_ptr, seed);
    return renew_random(self);
}

// Reference counting as plain callbacks on void pointers, for the matcher_host table built in
// construct. Both accept null. A release may run a finaliser, so the matcher has to be called with
// the GIL held.
void retain_object(void *object) noexcept { Py_IncRef(static_cast<PyObject *>(object)); }
void release_object(void *object) noexcept { Py_DecRef(static_cast<PyObject *>(object)); }

// A keyword of the constructor's **kwargs (borrowed), or null when absent.
PyObject *keyword(PyObject *kwargs, PyObject *name, bool *failed) {
    // `*failed` is not written on this path, so callers must start it at false.
    if (kwargs == nullptr) {
        return nullptr;
    }
    // Null alone does not tell an absent key from a failed lookup; the pending exception does.
    PyObject *value = PyDict_GetItemWithError(kwargs, name);
    *failed = value == nullptr && PyErr_Occurred();
    return value;
}

struct KeywordNames {
    PyObject *fee_rate, *instant_fill, *lag_ts, *lag_n_transaction, *hit_prob, *slippery_rate,
        *incremental_order_volume;
};
// Null until prepare_dir_oveze_ex interns the names; read_config uses them as dict keys.
KeywordNames g_keywords = {};

// The fallback applies only to an absent keyword. An explicit None goes to to_double like any
// other value.
int read_double(PyObject *kwargs, PyObject *name, double fallback, double *out) {
    bool failed = false;
    PyObject *value = keyword(kwargs, name, &failed);
    *out = fallback;
    return failed ? -1 : value == nullptr ? 0 : runtime::to_double(value, out);
}

// Takes the truth value of any object, so a non-empty string such as "no" counts as 1. An absent
// keyword gives 0.
int read_flag(PyObject *kwargs, PyObject *name, uint8_t *out) {
    bool failed = false;
    PyObject *value = keyword(kwargs, name, &failed);
    *out = 0;
    if (failed) {
        return -1;
    }
    if (value == nullptr) {
        return 0;
    }
    const int truth = PyObject_IsTrue(value);
    *out = truth > 0 ? 1 : 0;
    return truth < 0 ? -1 : 0;
}

// Fills the configuration from the constructor's extra keywords. The struct is zeroed first, which
// is what gives lag_n_transaction its default of 0; the others get theirs from the readers, with
// hit_prob 1.0 and slippery_rate 0.0001 as the non-zero ones. Keywords outside g_keywords are not
// looked at.
int read_config(PyObject *kwargs, matcher_config *config) {
    *config = matcher_config{};
    bool failed = false;
    if (read_double(kwargs, g_keywords.fee_rate, 0.0, &config->fee_rate) < 0 ||
        read_flag(kwargs, g_keywords.instant_fill, &config->instant_fill) < 0 ||
        read_double(kwargs, g_keywords.lag_ts, 0.0, &config->lag_ts) < 0) {
        return -1;
    }
    PyObject *lag_n = keyword(kwargs, g_keywords.lag_n_transaction, &failed);
    if (failed || (lag_n != nullptr && to_count(lag_n, &config->lag_n_transaction) < 0)) {
        return -1;
    }
    if (read_double(kwargs, g_keywords.hit_prob, 1.0, &config->hit_prob) < 0 ||
        read_double(kwargs, g_keywords.slippery_rate, 0.0001, &config->slippery_rate) < 0 ||
        read_flag(kwargs, g_keywords.incremental_order_volume, &config->incremental_order_volume) < 0) {
        return -1;
    }
    return 0;
}

PyObject *class_name(PyObject *self) { return PyType_GetName(Py_TYPE(self)); }

// Runs on an object whose fields desk_new has already set to None. On -1 desk_new drops the
// object, and desk_dealloc releases whatever was created up to that point.
int construct(DirOvezeExObject *self, PyObject *args, PyObject *kwargs) {
    static const char *const names[] = {"ticker", "orvane", "topic_set", "seed"};
    static const runtime::Signature signature{"__cinit__", names, 4, 4, 1};
    PyObject *values[4];
    PyObject *extras = nullptr;
    if (runtime::parse_init_arguments(signature, args, kwargs, values, &extras) < 0) {
        return -1;
    }
    // Owns the extra keywords for the whole function; `extras` stays usable below as a borrowed
    // pointer.
    Ref extra_keywords = Ref::steal(extras);
    PyObject *ticker = values[0];
    PyObject *orvane = values[1] != nullptr ? values[1] : Py_None;
    PyObject *topic_set = values[2] != nullptr ? values[2] : Py_None;
    PyObject *seed = values[3] != nullptr ? values[3] : Py_None;
    // None is accepted as a ticker as well as a str.
    if (runtime::check_exact_argument_type(ticker, &PyUnicode_Type, true, "ticker") < 0) {
        return -1;
    }
    matcher_config config;
    if (read_config(extras, &config) < 0) {
        return -1;
    }
    PyObject *self_object = reinterpret_cast<PyObject *>(self);
    const matcher_host host = {self, retain_object, release_object, c_matcher_publish_report,
                               c_matcher_publish_order, c_matcher_unbind};
    // Besides returning the matcher, the call writes the handle of the crossdesk_callback hook
    // into hook_handle. A matcher with a null handle therefore means that the registration failed,
    // which is tested separately below.
    self->matcher_ptr = c_matcher_create(&config, &host, crossdesk_callback, &self->hook_handle);
    if (self->matcher_ptr == nullptr) {
        Ref name = Ref::steal(class_name(self_object));
        if (name) {
            PyErr_Format(PyExc_MemoryError, "Failed to allocate %U context", name.get());
        }
        return -1;
    }
    if (self->hook_handle == nullptr) {
        Ref name = Ref::steal(class_name(self_object));
        if (name) {
            PyErr_Format(PyExc_RuntimeError, "Failed to register callback for %U, error code %d", name.get(),
                         MATCHER_NO_MEMORY);
        }
        // The matcher already belongs to the object here, so desk_dealloc frees it.
        return -1;
    }
    Py_SETREF(self->ticker, Py_NewRef(ticker));
    // The default engine and topic set are read from the module variables now. An object that
    // exists keeps the ones it took, even if those variables are set to something else later.
    Py_SETREF(self->orvane, Py_NewRef(orvane != Py_None ? orvane : *g_imports.engine));
    Py_SETREF(self->topic_set, Py_NewRef(topic_set != Py_None ? topic_set : *g_imports.topic_set));
    PyObject *working = PyDict_New();
    if (working == nullptr) {
        return -1;
    }
    Py_SETREF(self->working, working);
    PyObject *history = PyDict_New();
    if (history == nullptr) {
        return -1;
    }
    Py_SETREF(self->history, history);
    // Comes last because seeding needs the matcher to exist.
    return assign_seed(self, seed);
}

// All construction happens here; the type has no tp_init of its own. tp_alloc returns zeroed
// memory, so matcher_ptr and hook_handle are null until construct sets them.
PyObject *desk_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    DirOvezeExObject *desk = as_desk(self.get());
    desk->methods = &kDirOvezeExMethods;
    desk->owns_matcher = 1;
    // None instead of null, so construct can replace the fields with Py_SETREF and readers find a
    // real object even before construction ends.
    for (PyObject **field : {&desk->ticker, &desk->orvane, &desk->topic_set, &desk->working, &desk->history,
                             &desk->random}) {
        *field = Py_NewRef(Py_None);
    }
    return construct(desk, args, kwargs) < 0 ? nullptr : self.release();
}

// `ticker` is left out because a str or None cannot be part of a reference cycle. The objects in
// the matcher's binding are reported as well, since the engine and hooks held there can lead back
// to this object.
int desk_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    DirOvezeExObject *desk = as_desk(self);
    Py_VISIT(desk->orvane);
    Py_VISIT(desk->topic_set);
    Py_VISIT(desk->working);
    Py_VISIT(desk->history);
    Py_VISIT(desk->random);
    return c_matcher_traverse_binding(desk->matcher_ptr, visit, arg);
}

int desk_clear(PyObject *self) noexcept {
    DirOvezeExObject *desk = as_desk(self);
    // Never inside a matcher entry: the entry holds the object, so the
    // collector cannot find it unreachable then. Unbound: nothing to do.
    c_matcher_unbind(desk->matcher_ptr);
    // Py_SETREF stores None before it releases the old value, so code run by that release finds a
    // valid field. `ticker` is kept, as it cannot form a cycle.
    for (PyObject **field : {&desk->orvane, &desk->topic_set, &desk->working, &desk->history, &desk->random}) {
        Py_SETREF(*field, Py_NewRef(Py_None));
    }
    return 0;
}

void desk_dealloc(PyObject *self) noexcept {
    // Untracked first, so a collection started by the releases below does not traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    {
        // Order objects released with the matcher may run Python code.
        runtime::PendingExceptionGuard pending;
        DirOvezeExObject *desk = as_desk(self);
        // Null when construction failed before the matcher was created.
        if (matcher *m = desk->matcher_ptr) {
            desk->matcher_ptr = nullptr;
            // The hook goes before the matcher is freed, because its user pointer is this object,
            // which is being destroyed.
            c_matcher_remove_hook(m, desk->hook_handle);
            c_matcher_free(m);  // unbinds
            // c_matcher_free gives up what the matcher holds; the memory block itself is returned
            // separately, and only by the object that owns it.
            if (desk->owns_matcher) {
                c_ap_free(m);
            }
        }
        for (PyObject **field : {&desk->ticker, &desk->orvane, &desk->topic_set, &desk->working, &desk->history,
                                 &desk->random}) {
            Py_CLEAR(*field);
        }
    }
    // Outside the inner block, so the guard has ended before the memory goes.
    Py_TYPE(self)->tp_free(self);
}

// ---- attributes

PyObject **field_at(PyObject *self, void *closure) {
    // The closure holds a byte offset, not an address. For `ticker` it is 48, so the result is the
    // address 48 bytes into the object, and for `random` it is 88.
    return reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + reinterpret_cast<uintptr_t>(closure));
}

PyObject *get_field(PyObject *self, void *closure) noexcept {
    PyObject *value = *field_at(self, closure);
    return Py_NewRef(value != nullptr ? value : Py_None);
}

// Anything; deleting stores None.
int set_any(PyObject *self, PyObject *value, void *closure) noexcept {
    Py_SETREF(*field_at(self, closure), Py_NewRef(value != nullptr ? value : Py_None));
    return 0;
}

template <PyTypeObject *Type>
int set_typed(PyObject *self, PyObject *value, void *closure) noexcept {
    // The type must match exactly: a dict subclass is refused for `working` and `history`. None
    // and deletion pass, and set_any turns a deletion into None.
    if (value != nullptr && value != Py_None && !Py_IS_TYPE(value, Type)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, Type->tp_name, Py_TYPE(value)->tp_name);
        return -1;
    }
    return set_any(self, value, closure);
}

int refuse_delete(PyObject *value) {
    // Python calls a setter with null for `del`. The scalars behind these setters have no empty
    // state to fall back to, so the deletion raises.
    if (value == nullptr) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    return 0;
}

PyObject *get_timestamp(PyObject *self, void *) noexcept {
    return PyFloat_FromDouble(as_desk(self)->matcher_ptr->timestamp);
}

int set_timestamp(PyObject *self, PyObject *value, void *) noexcept {
    // Writes straight into the matcher's clock, so market_time follows the new value at once.
    return refuse_delete(value) < 0 ? -1 : runtime::to_double(value, &as_desk(self)->matcher_ptr->timestamp);
}

PyObject *get_last_price(PyObject *self, void *) noexcept {
    const double price = as_desk(self)->matcher_ptr->last_price;
    // NaN is the matcher's mark for no price. Assigning None stores NaN and reads back as None,
    // and so does assigning a float NaN.
    return std::isnan(price) ? Py_NewRef(Py_None) : PyFloat_FromDouble(price);
}

int set_last_price(PyObject *self, PyObject *value, void *) noexcept {
    if (refuse_delete(value) < 0) {
        return -1;
    }
    double &price = as_desk(self)->matcher_ptr->last_price;
    if (value == Py_None) {
        price = std::numeric_limits<double>::quiet_NaN();
        return 0;
    }
    return runtime::to_double(value, &price);
}

PyObject *get_transaction_count(PyObject *self, void *) noexcept {
    return PyLong_FromUnsignedLongLong(as_desk(self)->matcher_ptr->transaction_count);
}

int set_transaction_count(PyObject *self, PyObject *value, void *) noexcept {
    // desk_launch_order stamps this count on each order, so a write here changes the stamp of
    // later orders.
    return refuse_delete(value) < 0 ? -1 : runtime::to_uint64(value, &as_desk(self)->matcher_ptr->transaction_count);
}

PyObject *get_seed(PyObject *self, void *) noexcept { return PyLong_FromUnsignedLongLong(as_desk(self)->seed); }

int set_seed(PyObject *self, PyObject *value, void *) noexcept {
    // Assigning the same seed again is not a no-op: the matcher is seeded again and `random`
    // becomes a fresh generator.
    return refuse_delete(value) < 0 ? -1 : assign_seed(as_desk(self), value);
}

// Takes over the reference to `value` and treats null as a failure, so a freshly made object can
// be passed in without a check. PyDict_SetItemString adds its own reference.
int put_item(PyObject *dict, const char *key, PyObject *value) {
    Ref owned = Ref::steal(value);
    return owned ? PyDict_SetItemString(dict, key, owned.get()) : -1;
}

// Built from the matcher's current fields at each call, so changing the returned dict does not
// change the matching. The layout is nested, unlike the constructor's keywords: lag_ts appears as
// lag["ts"] and slippery_rate as hit["slippery"].
PyObject *get_matching_config(PyObject *self, void *) noexcept {
    const matcher *m = as_desk(self)->matcher_ptr;
    Ref config = Ref::steal(PyDict_New());
    Ref lag = Ref::steal(PyDict_New());
    Ref hit = Ref::steal(PyDict_New());
    if (!config || !lag || !hit ||
        put_item(config.get(), "fee_rate", PyFloat_FromDouble(m->fee_rate)) < 0 ||
        put_item(config.get(), "instant_fill", PyBool_FromLong(m->instant_fill)) < 0 ||
        put_item(lag.get(), "ts", PyFloat_FromDouble(m->lag_ts)) < 0 ||
        put_item(lag.get(), "n_transaction", PyLong_FromUnsignedLongLong(m->lag_n_transaction)) < 0 ||
        PyDict_SetItemString(config.get(), "lag", lag.get()) < 0 ||
        put_item(hit.get(), "prob", PyFloat_FromDouble(m->hit_prob)) < 0 ||
        put_item(hit.get(), "slippery", PyFloat_FromDouble(m->slippery_rate)) < 0 ||
        PyDict_SetItemString(config.get(), "hit", hit.get()) < 0 ||
        put_item(config.get(), "incremental_order_volume", PyBool_FromLong(m->incremental_order_volume)) < 0) {
        return nullptr;
    }
    return config.release();
}

PyObject *get_market_time(PyObject *self, void *) noexcept { return market_time_of(as_desk(self)); }

// Carries a number through the closure pointer; field_at turns it back and it is never
// dereferenced as an address.
void *offset_of(size_t offset) { return reinterpret_cast<void *>(offset); }

// Rows with an offset share get_field and the generic setters; rows with a null closure have
// functions of their own. A null setter makes the property read-only.
PyGetSetDef kDirOvezeExProperties[] = {
    {"ticker", get_field, set_typed<&PyUnicode_Type>, "The instrument (str or None).",
     offset_of(offsetof(DirOvezeExObject, ticker))},
    {"orvane", get_field, set_any, "The event engine.", offset_of(offsetof(DirOvezeExObject, orvane))},
    {"topic_set", get_field, set_any, "The topic set.", offset_of(offsetof(DirOvezeExObject, topic_set))},
    {"working", get_field, set_typed<&PyDict_Type>, "Working orders by order id (dict or None).",
     offset_of(offsetof(DirOvezeExObject, working))},
    {"history", get_field, set_typed<&PyDict_Type>, "Filled and canceled orders by order id (dict or None).",
     offset_of(offsetof(DirOvezeExObject, history))},
    {"random", get_field, set_any, "A random.Random seeded with the seed.",
     offset_of(offsetof(DirOvezeExObject, random))},
    {"timestamp", get_timestamp, set_timestamp, "The matcher's clock.", nullptr},
    {"last_price", get_last_price, set_last_price, "The last traded price, or None.", nullptr},
    {"last_transaction_count", get_transaction_count, set_transaction_count,
     "Transactions the matcher has seen.", nullptr},
    {"seed", get_seed, set_seed, "The seed of the matcher's draws; None draws a new one.", nullptr},
    {"matching_config", get_matching_config, nullptr, "The matching configuration as a new dict.", nullptr},
    {"market_time", get_market_time, nullptr, "The matcher's clock as the active profile's datetime.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int c_on_market_data(DirOvezeExObject *self, md_variant *record) noexcept {
    // Holds the object for the whole call, since callbacks run by the matcher may drop the last
    // outside reference.
    Ref keep = Ref::borrow(reinterpret_cast<PyObject *>(self));
    return c_matcher_on_market_data(self->matcher_ptr, record);
}

}  // namespace

DirOvezeExMethods kDirOvezeExMethods = {c_on_market_data};

// The named methods are absent here because install_methods adds them to the class dictionary
// later. tp_call makes the object itself usable as an event handler, which python_handlers relies
// on for market data.
PyTypeObject DirOvezeExType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.backtest.crossdesk.DirOvezeEx",
    .tp_basicsize = sizeof(DirOvezeExObject),
    .tp_dealloc = desk_dealloc,
    .tp_call = desk_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "DirOvezeEx(ticker, orvane=None, topic_set=None, seed=None, **kwargs): the simulated exchange of "
              "one instrument.",
    .tp_traverse = desk_traverse,
    .tp_clear = desk_clear,
    .tp_getset = kDirOvezeExProperties,
    .tp_new = desk_new,
};

// Interns the constructor's keyword names into g_keywords, the keys that read_config looks up.
int prepare_dir_oveze_ex() {
    const runtime::NameSlot keywords[] = {
        {&g_keywords.fee_rate, "fee_rate"},
        {&g_keywords.instant_fill, "instant_fill"},
        {&g_keywords.lag_ts, "lag_ts"},
        {&g_keywords.lag_n_transaction, "lag_n_transaction"},
        {&g_keywords.hit_prob, "hit_prob"},
        {&g_keywords.slippery_rate, "slippery_rate"},
        {&g_keywords.incremental_order_volume, "incremental_order_volume"},
    };
    return runtime::intern_names(keywords);
}

}  // namespace vantorra::crossdesk
