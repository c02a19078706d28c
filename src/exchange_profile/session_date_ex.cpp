// SessionDateEx: a standalone date-like class around one session_date_t, with
// whole-day timedelta arithmetic on the record and datetime.date's formatting
// delegated to a plain date built on demand.
#include "exchange_profile/session_date_ex.h"

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/session_date_shared.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/owned_record.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::exchange_profile {

using runtime::Ref;
using runtime::Signature;

namespace {

// Wraps one session_date_t in a Python date-like object. SessionDateExTraits gives the
// class-specific pieces to the SessionDateShared template, whose members fill much of the method,
// property and number tables at the end. Objects start in make_object, reached from the
// constructor, from allocate or from session_date_ex_from_header, and `owner` is set when the
// object is responsible for its record. Adding a timedelta steps the record through the calendar
// routines, while text and weekday methods run on a datetime.date built for that one call. An
// object made with no_alloc has a null header, so code that reads the record has to allow for
// that.
SessionDateExObject *as_ex(PyObject *object) { return reinterpret_cast<SessionDateExObject *>(object); }

// ValueError for an object made with no_alloc, which has no record.
std::nullptr_t raise_no_record() {
    PyErr_SetString(PyExc_ValueError, "SessionDateEx has no record");
    return nullptr;
}

// The record of an object, or null with that ValueError.
session_date_t *required_header(SessionDateExObject *self) {
    return self->header != nullptr ? self->header : raise_no_record();
}

// Declared early to break a circle: the traits call allocate, allocate needs make_object, and
// make_object needs Shared, which is built from the traits.
PyObject *allocate(PyTypeObject *cls, uint16_t year, uint8_t month, uint8_t day, bool no_alloc);  // below

struct SessionDateExTraits {
    using Object = SessionDateExObject;
    static constexpr const char kName[] = "SessionDateEx";
    static constexpr SessionDateExMethods *c_methods = &kSessionDateExMethods;
    static constexpr bool kZeroDaysIsView = false;  // add_days(0) is an owning copy
    static constexpr bool kTracked = false;
    static constexpr auto from_header = session_date_ex_from_header;

    static bool check(PyObject *object) { return is_session_date_ex(object); }

    // Operations read the record as it is; the routines take a missing one
    // (no_alloc) for an invalid date.
    static int record(SessionDateExObject *self, session_date_t **out) {
        *out = self->header;
        return 0;
    }
    static session_date_t *required_record(SessionDateExObject *self) { return required_header(self); }
    static PyObject *repr_without_record(PyObject *) { return raise_no_record(); }

    // Unlike record(), this refuses an object without a record. The date is copied out, so a later
    // in-place addition does not change what the caller holds.
    static int shown_date(SessionDateExObject *self, session_date_t *out) {
        const session_date_t *header = required_header(self);
        if (header == nullptr) {
            return -1;
        }
        *out = *header;
        return 0;
    }

    // An empty object of `cls` that takes over `record` as its owner.
    static PyObject *adopt(PyTypeObject *cls, session_date_t *record) {
        // The guard takes the record first, so the early returns below do not leak it.
        runtime::HeapRecord<session_date_t> owned(record);
        // With no_alloc the zeros are placeholders and no record is made. A subclass with its own
        // __new__ runs it here and may return an object of another type, hence the check that
        // follows.
        Ref object = Ref::steal(allocate(cls, 0, 0, 0, true));
        if (object && !is_session_date_ex(object.get())) {
            PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "SessionDateEx",
                         Py_TYPE(object.get())->tp_name);
            // Emptying the reference drops the foreign object and sends this case through the same
            // null return as a failed allocation.
            object = Ref();
        }
        if (!object) {
            return nullptr;
        }
        SessionDateExObject *self = as_ex(object.get());
        // A replaced __new__ may have given the object a record already. It has to be given up
        // before header is overwritten, or it would be lost.
        record_keeper::release_record(self);
        self->header = owned.release();
        self->owner = 1;
        return object.release();
    }

    // Made by the class's allocation, as the constructor makes an object.
    static PyObject *from_pydate(PyTypeObject *cls, PyObject *dt) {
        // Only year, month and day are taken from `dt`. read_date_fields leaves session_type unset
        // in `fields`, so it must not be read here; the new record is made from the three numbers
        // alone.
        if (check_date_argument(dt, "dt") < 0) {
            return nullptr;
        }
        session_date_t fields;
        read_date_fields(dt, &fields);
        return allocate(cls, fields.year, fields.month, fields.day, false);
    }

    // A signed 64-bit integer.
    static int day_count(PyObject *value, int64_t *days) {
        // Going through __index__ refuses a float such as 1.0 with TypeError instead of truncating
        // it.
        Ref number = Ref::steal(PyNumber_Index(value));
        if (!number) {
            return -1;
        }
        long long count = PyLong_AsLongLong(number.get());
        // -1 is both a valid count and the error mark, so only a pending exception tells them
        // apart. An integer beyond 64 bits ends here with OverflowError.
        if (count == -1 && PyErr_Occurred()) {
            return -1;
        }
        *days = count;
        return 0;
    }
};

using Shared = SessionDateShared<SessionDateExTraits>;

// The class's allocation done in C: an object of `type` with a new record of
// the date, or with none when `no_alloc`.
PyObject *make_object(PyTypeObject *type, uint16_t year, uint8_t month, uint8_t day, bool no_alloc) {
    PyObject *object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    // The fields get a null header and owner 0 before anything can fail, so the Py_DECREF below
    // destroys a consistent object that has no record to give up.
    SessionDateExObject *self = Shared::init_fields(object, nullptr, 0);
    if (!no_alloc) {
        self->header = c_ex_profile_session_date_new(year, month, day);
        if (self->header == nullptr) {
            Py_DECREF(object);
            return raise_allocation_failure(type);
        }
        // Set only once header holds the new record, so ownership is never claimed for a null one.
        self->owner = 1;
    }
    return object;
}

PyObject *sde_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"year", "month", "day", "no_alloc"};
    static const Signature signature{"__new__", names, 4, 3, 3};
    PyObject *values[4];
    if (runtime::parse_init_arguments(signature, args, kwargs, values) < 0) {
        return nullptr;
    }
    uint16_t year;
    uint8_t month, day;
    // The three numbers are converted even when no_alloc is given, so they must fit their types in
    // that case too; zeros do, which is what adopt passes.
    if (runtime::to_uint16(values[0], &year) < 0 || runtime::to_uint8(values[1], &month) < 0 ||
        runtime::to_uint8(values[2], &day) < 0) {
        return nullptr;
    }
    // values[3] is null when no_alloc is left out, which counts as false. Any object may be
    // passed, and its truth test can itself raise, giving -1.
    int no_alloc = values[3] != nullptr ? PyObject_IsTrue(values[3]) : 0;
    if (no_alloc < 0) {
        return nullptr;
    }
    return make_object(type, year, month, day, no_alloc != 0);
}

// The allocation of `cls` as its own __new__ would do it: in C when the class
// keeps this type's allocation, else through the replacement.
PyObject *allocate(PyTypeObject *cls, uint16_t year, uint8_t month, uint8_t day, bool no_alloc) {
    // A subclass that defines no __new__ inherits the slot, so the comparison holds for it as
    // well. Neither path runs __init__.
    if (cls->tp_new == sde_new) {
        return make_object(cls, year, month, day, no_alloc);
    }
    // Fetched from the class, __new__ is a plain function without a bound first argument, so `cls`
    // has to lead the argument tuple.
    Ref allocation = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(cls), "__new__"));
    Ref args = Ref::steal(Py_BuildValue("(OIII)", cls, unsigned{year}, unsigned{month}, unsigned{day}));
    Ref kwargs = Ref::steal(no_alloc ? Py_BuildValue("{sO}", "no_alloc", Py_True) : nullptr);
    // A null kwargs is an error only when no_alloc asked for it; otherwise it means a call without
    // keywords.
    if (!allocation || !args || (no_alloc && !kwargs)) {
        return nullptr;
    }
    return PyObject_Call(allocation.get(), args.get(), kwargs.get());
}

// -- Protocols ----------------------------------------------------------------

Py_hash_t sde_hash(PyObject *object) noexcept { return c_ex_profile_date_to_ordinal(as_ex(object)->header); }

// Raises instead of returning NotImplemented, so Python does not go on to try the other operand's
// __radd__. If a type name cannot be fetched, that failure's exception stands and the result is
// still -1.
int check_timedelta(PyObject *object, PyObject *other) {
    if (is_pytimedelta(other)) {
        return 0;
    }
    Ref own = Ref::steal(PyType_GetName(Py_TYPE(object)));
    Ref theirs = Ref::steal(PyType_GetName(Py_TYPE(other)));
    if (own && theirs) {
        PyErr_Format(PyExc_TypeError, "Can only add timedelta to %U, not %U", own.get(), theirs.get());
    }
    return -1;
}

PyObject *sde_add(PyObject *left, PyObject *right) noexcept {
    // Python calls this slot with the operands in their written order, so the object of this class
    // may be the right one.
    if (!is_session_date_ex(left)) {
        Py_RETURN_NOTIMPLEMENTED;  // timedelta + SessionDateEx is not offered
    }
    if (check_timedelta(left, right) < 0) {
        return nullptr;
    }
    // A timedelta is normalised so that only its days can be negative. timedelta(hours=23) has 0
    // days and does not move the date, while timedelta(hours=-1) is -1 day plus 82800 seconds and
    // moves it back one day.
    int days = PyDateTime_DELTA_GET_DAYS(right);  // seconds and microseconds do not count
    if (days == 0) {
        return Shared::fork(as_ex(left), 0);
    }
    const char *failed = nullptr;
    PyObject *result = Shared::shifted(left, as_ex(left)->header, days, &failed);
    // A set `failed` turns into the out-of-range ValueError. Otherwise `result` goes back as it
    // is, including a null that carries its own exception.
    return failed != nullptr ? raise_out_of_range(left, "+", right) : result;
}

PyObject *sde_inplace_add(PyObject *object, PyObject *delta) noexcept {
    if (check_timedelta(object, delta) < 0) {
        return nullptr;
    }
    int days = PyDateTime_DELTA_GET_DAYS(delta);
    if (days == 0) {
        return Shared::fork(as_ex(object), 0);
    }
    // The record is changed in place, so every object over the same header sees the new date.
    session_date_t *header = as_ex(object)->header;
    // There is nothing to step without a record, and this case is reported with the out-of-range
    // text, not with the "no record" one.
    if (header == nullptr) {
        return raise_out_of_range(object, "+", delta);
    }
    // Stepped on a copy first, so a failure leaves the shared record unchanged;
    // the copy keeps the old day type where the routine writes the date only.
    session_date_t moved = *header;
    if (step_days(header, days, &moved) != 0) {
        return raise_out_of_range(object, "+", delta);
    }
    *header = moved;
    return Py_NewRef(object);
}

// -- Instance methods ---------------------------------------------------------------

// Calls `method` of the plain date of `object` with the vectorcall arguments
// given (none by default).
PyObject *delegate(PyObject *object, const char *method, PyObject *const *args = nullptr, Py_ssize_t nargs = 0,
                   PyObject *kwnames = nullptr) {
    // A fresh datetime.date serves each call, so the method that runs is the one of the plain
    // date, not an override in a subclass of this class.
    Ref date = Ref::steal(Shared::to_pydate(object, nullptr));
    if (!date) {
        return nullptr;
    }
    Ref bound = Ref::steal(PyObject_GetAttrString(date.get(), method));
    if (!bound) {
        return nullptr;
    }
    // nargs counts the positional arguments only; values for kwnames follow them in `args`.
    // Passing the bare count, without the offset flag, tells the callee that it may not write to
    // args[-1].
    return PyObject_Vectorcall(bound.get(), args, static_cast<size_t>(nargs), kwnames);
}

PyObject *sde_ctime(PyObject *object, PyObject *) noexcept { return delegate(object, "ctime"); }
PyObject *sde_isocalendar(PyObject *object, PyObject *) noexcept { return delegate(object, "isocalendar"); }
PyObject *sde_weekday(PyObject *object, PyObject *) noexcept { return delegate(object, "weekday"); }

PyObject *sde_isoformat(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    // The arguments go on unchecked, so datetime.date.isoformat decides what it accepts and words
    // the refusal.
    return delegate(object, "isoformat", args, nargs, kwnames);
}

PyObject *sde_strftime(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"format"};
    PyObject *format;
    if (parse_one("strftime", names, args, nargs, kwnames, &format) < 0) {
        return nullptr;
    }
    // Passed by position, so it does not matter whether the caller named the argument. Its type is
    // left for the date's own strftime to check.
    return delegate(object, "strftime", &format, 1);
}

PyObject *sde_format(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"format_spec"};
    PyObject *spec;
    if (parse_one("__format__", names, args, nargs, kwnames, &spec) < 0 ||
        check_str_argument(spec, "format_spec") < 0) {
        return nullptr;
    }
    return delegate(object, "__format__", &spec, 1);
}

// -- Tables -------------------------------------------------------------------

PyMethodDef kSessionDateExMethodDefs[] = {
    VANTORRA_SESSION_DATE_CLASS_METHOD_ROWS("SessionDateEx", "", Shared),
    VANTORRA_SESSION_DATE_RECORD_METHOD_ROWS("SessionDateEx", Shared),
    {"fork", runtime::as_method(Shared::fork_method), METH_NOARGS, "SessionDateEx.fork(self) -> SessionDateEx"},
    {"timestamp", runtime::as_method(Shared::timestamp), METH_NOARGS, "SessionDateEx.timestamp(self) -> double"},
    {"ctime", runtime::as_method(sde_ctime), METH_NOARGS, "SessionDateEx.ctime(self)"},
    {"isocalendar", runtime::as_method(sde_isocalendar), METH_NOARGS, "SessionDateEx.isocalendar(self)"},
    {"weekday", runtime::as_method(sde_weekday), METH_NOARGS, "SessionDateEx.weekday(self)"},
    {"isoformat", runtime::as_method(sde_isoformat), kFastWithKeywords,
     "SessionDateEx.isoformat(self, *args, **kwargs)"},
    {"strftime", runtime::as_method(sde_strftime), kFastWithKeywords, "SessionDateEx.strftime(self, format)"},
    {"__format__", runtime::as_method(sde_format), kFastWithKeywords,
     "SessionDateEx.__format__(self, str format_spec)"},
    VANTORRA_SESSION_DATE_COPY_METHOD_ROWS("SessionDateEx", Shared),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kSessionDateExProperties[] = {
    VANTORRA_SESSION_DATE_GETSET_ROWS(Shared),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no in-place subtraction slot, so `d -= x` falls back to nb_subtract and rebinds d to
// the result, whereas `d += x` with a non-zero day count changes the record itself.
PyNumberMethods kSessionDateExNumberMethods = {
    .nb_add = sde_add,
    .nb_subtract = Shared::nb_subtract,
    .nb_inplace_add = sde_inplace_add,
};

}  // namespace

// A type that sets tp_richcompare without tp_hash becomes unhashable, so the two have to be given
// together. Subclassing is allowed, which is why allocate must cope with a foreign tp_new.
PyTypeObject SessionDateExType = {
    VANTORRA_SESSION_DATE_TYPE_HEAD("SessionDateEx", Shared),
    .tp_as_number = &kSessionDateExNumberMethods,
    .tp_hash = sde_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_richcompare = Shared::richcompare,
    .tp_methods = kSessionDateExMethodDefs,
    .tp_getset = kSessionDateExProperties,
    .tp_new = sde_new,
};

SessionDateExMethods kSessionDateExMethods = {
    .c_from_header = session_date_ex_from_header,
    .fork = Shared::fork,
};

SessionDateExObject *session_date_ex_from_header(session_date_t *header, int32_t owner) noexcept {
    // Only an owned header goes under the guard. If the allocation fails an owned record is
    // disposed of, and a borrowed one stays untouched with its holder.
    runtime::HeapRecord<session_date_t> owned(owner ? header : nullptr);
    PyObject *object = make_object(&SessionDateExType, 0, 0, 0, true);
    if (object == nullptr) {
        return nullptr;
    }
    owned.release();  // the object's now
    // The second init_fields can overwrite the fields freely, because make_object with no_alloc
    // left no record in them.
    return Shared::init_fields(object, header, owner);
}

int ready_session_date_ex(PyObject *module) {
    return Shared::ready(module, &SessionDateExType);
}

}  // namespace vantorra::exchange_profile
