// SessionTime: a time of day with the break-adjusted trading seconds and the
// session phase the active profile gave it, over a session_time_t record.
#include "exchange_profile/session_time.h"

#include <cmath>
#include <cstdlib>

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/exports.h"
#include "runtime/owned_record.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;
using namespace vantorra::session_calendar_detail;

// Implements a Python time-of-day object whose data sits in a separate C record. Constructors
// convert their input to clock fields or seconds of the day, have a record filled with the clock,
// the elapsed seconds and the session phase, and attach it to a new object. An object can also be
// a view of a record owned elsewhere, or have no record at all: the property getters and
// conversions then raise ValueError, while comparison still works. Conversions to text go through
// a standard datetime.time, and subtraction gives a range object. The datetime API pointer must be
// loaded before the code that creates or type-checks datetime.time objects runs.
constexpr const char kNoRecord[] = "SessionTime has no record";

// Unchecked cast: the caller must already know that self is a SessionTime or a subclass.
SessionTimeObject *as_time(PyObject *self) { return reinterpret_cast<SessionTimeObject *>(self); }

// datetime.time or a subclass (the datetime macros would need their own API pointer).
bool is_pytime(PyObject *object) { return PyObject_TypeCheck(object, g_datetime_api->TimeType); }

// If the type name can't be built, the exception from that attempt stays set instead, so callers
// can return their error value in either case.
void raise_allocation_failure(PyObject *self) {
    Ref name = Ref::steal(type_name_of(self));
    if (name) {
        PyErr_Format(PyExc_MemoryError, "Failed to allocate memory for %U", name.get());
    }
}

// Ignores the constructor arguments, which __init__ parses. Allocating through the given type
// gives subclasses their full size. The null header and zero owner make the object valid before
// __init__ runs, so it can be read, compared or destroyed in that state.
PyObject *session_time_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    as_time(self)->methods = &kSessionTimeMethods;
    as_time(self)->header = nullptr;
    as_time(self)->owner = 0;
    return self;
}

// A base-class SessionTime owning a zeroed record, or null with MemoryError.
PyObject *new_owning_time() {
    // The object is made before the record, so a failed record allocation leaves just the object
    // to drop, which Ref does on return.
    Ref self = Ref::steal(session_time_new(&SessionTimeType, nullptr, nullptr));
    if (!self) {
        return nullptr;
    }
    session_time_t *record = runtime::new_heap_record<session_time_t>().release();
    if (record == nullptr) {
        raise_allocation_failure(self.get());
        return nullptr;
    }
    // From here the object answers for the raw pointer taken out of its smart pointer. Header and
    // owner must be set together, because owner 1 marks the record as the object's own.
    as_time(self.get())->header = record;
    as_time(self.get())->owner = 1;
    return self.release();
}

// Does no range check: the fields are stored as given, and the elapsed seconds and phase are
// derived from them.
PyObject *time_from_clock(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond) {
    PyObject *self = new_owning_time();
    if (self != nullptr) {
        session_time_fill(as_time(self)->header, hour, minute, second, nanosecond);
    }
    return self;
}

// The signature takes up to four positional arguments and none is required; no_alloc is the fifth
// and must be passed by keyword. An omitted argument arrives as null and leaves its zero default
// in place.
int session_time_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"hour", "minute", "second", "nanosecond", "no_alloc"};
    static const runtime::Signature signature{"__init__", names, 5, 4, 0};
    PyObject *values[5];
    if (runtime::parse_init_arguments(signature, args, kwargs, values) < 0) {
        return -1;
    }
    uint8_t clock[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (values[i] != nullptr && runtime::to_uint8(values[i], &clock[i]) < 0) {
            return -1;
        }
    }
    uint32_t nanosecond = 0;
    if (values[3] != nullptr && runtime::to_uint32(values[3], &nanosecond) < 0) {
        return -1;
    }
    // Truth testing can run Python code and fail, so it happens before the old record is touched.
    // Any argument error up to here leaves a live object as it was.
    int no_alloc = values[4] != nullptr ? PyObject_IsTrue(values[4]) : 0;
    if (no_alloc < 0) {
        return -1;
    }
    SessionTimeObject *time = as_time(self);
    record_keeper::release_record(time);  // __init__ called again on a live object
    if (no_alloc) {
        return 0;
    }
    session_time_t *record = runtime::new_heap_record<session_time_t>().release();
    if (record == nullptr) {
        raise_allocation_failure(self);
        return -1;
    }
    // The record is filled before it is attached, so the object never points at one that is still
    // zeroed.
    session_time_fill(record, clock[0], clock[1], clock[2], nanosecond);
    time->header = record;
    time->owner = 1;
    return 0;
}

// The record goes first because release_record reads the object's fields, which are gone after
// tp_free.
void session_time_dealloc(PyObject *self) noexcept {
    record_keeper::release_record(as_time(self));
    Py_TYPE(self)->tp_free(self);
}

// PyErr_Format has no conversion for a C double, so the value is boxed and printed with %R: 90000
// appears as 90000.0. If boxing fails, that exception is the one reported.
void raise_with_float(PyObject *type, const char *format, double value) {
    Ref number = Ref::steal(PyFloat_FromDouble(value));
    if (number) {
        PyErr_Format(type, format, number.get());
    }
}

// The class argument is unused, so the result is a plain SessionTime even when called on a
// subclass. Subtraction relies on this and passes null for it.
PyObject *from_pytime(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"t"};
    static const runtime::Signature signature{"from_pytime", names, 1, 1, 1};
    PyObject *t;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &t) < 0 ||
        runtime::check_argument_type(t, g_datetime_api->TimeType, false, "t") < 0) {
        return nullptr;
    }
    // The accessor macros read the time object's fields directly and need no API pointer.
    // Microseconds become nanoseconds: 123456 gives 123456000, and the largest value, 999999000,
    // still fits 32 bits. The tzinfo and fold of the argument are dropped.
    return time_from_clock(static_cast<uint8_t>(PyDateTime_TIME_GET_HOUR(t)),
                           static_cast<uint8_t>(PyDateTime_TIME_GET_MINUTE(t)),
                           static_cast<uint8_t>(PyDateTime_TIME_GET_SECOND(t)),
                           static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(t)) * 1000u);
}

PyObject *from_ts(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"ts"};
    static const runtime::Signature signature{"from_ts", names, 1, 1, 1};
    PyObject *value;
    double ts;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0 || runtime::to_double(value, &ts) < 0) {
        return nullptr;
    }
    // Written so that NaN fails the test too.
    if (!(ts >= 0.0 && ts < SECONDS_PER_DAY)) {
        // Zero is accepted, while the full length of a day is refused: it would be midnight of the
        // next day.
        raise_with_float(PyExc_ValueError, "Timestamp out of range for a single day: %R", ts);
        return nullptr;
    }
    Ref self = Ref::steal(new_owning_time());
    if (!self) {
        return nullptr;
    }
    // The record is already owned by self, so the seconds are converted in place and no separate
    // cleanup is needed.
    c_ex_profile_session_time_from_seconds(ts, as_time(self.get())->header);
    return self.release();
}

PyObject *from_timestamp(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"unix_ts"};
    static const runtime::Signature signature{"from_timestamp", names, 1, 1, 1};
    PyObject *value;
    double unix_ts;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0 ||
        runtime::to_double(value, &unix_ts) < 0) {
        return nullptr;
    }
    // A tiny negative remainder rounds up to a whole day: it is midnight.
    double seconds = session_calendar_detail::unix_seconds_of_day(unix_ts);
    // NaN and infinities (of the timestamp or the offset) end here.
    if (!std::isfinite(seconds)) {
        // The message shows the timestamp the caller passed, not the reduced seconds, which are
        // NaN or infinite here.
        raise_with_float(PyExc_ValueError, "unix_ts: %R out of range.", unix_ts);
        return nullptr;
    }
    Ref self = Ref::steal(new_owning_time());
    if (!self) {
        return nullptr;
    }
    c_ex_profile_session_time_from_seconds(seconds, as_time(self.get())->header);
    return self.release();
}

PyObject *fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"time_str"};
    static const runtime::Signature signature{"fromisoformat", names, 1, 1, 1};
    PyObject *text;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &text) < 0) {
        return nullptr;
    }
    // None passes this test on purpose of the next call, where datetime.time.fromisoformat raises
    // its own TypeError for it. Subclasses of str are refused, since the check is for the exact
    // type.
    if (text != Py_None && !PyUnicode_CheckExact(text)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kIncorrectType, "time_str", "str", Py_TYPE(text)->tp_name);
        return nullptr;
    }
    Ref parsed = Ref::steal(PyObject_CallMethodOneArg(reinterpret_cast<PyObject *>(g_datetime_api->TimeType),
                                                      g_names.fromisoformat, text));
    if (!parsed) {
        return nullptr;
    }
    // Called by name on cls, so a subclass that overrides from_pytime decides what is built.
    // Without an override the result is a plain SessionTime.
    return PyObject_CallMethodOneArg(cls, g_names.from_pytime, parsed.get());
}

PyObject *to_pytime(PyObject *self, PyObject *) noexcept {
    const session_time_t *record = session_time_record(self);
    if (record == nullptr) {
        return nullptr;
    }
    // The result is a naive datetime.time. Nanoseconds are cut, not rounded: 1999 becomes 1
    // microsecond, so a round trip can lose up to 999 nanoseconds. The datetime constructor raises
    // ValueError for fields outside a clock's range, such as hour 24.
    return g_datetime_api->Time_FromTime(record->hour, record->minute, record->second,
                                         static_cast<int>(record->nanosecond / 1000u), Py_None,
                                         g_datetime_api->TimeType);
}

// to_pytime().isoformat(...), the arguments passed on as given.
PyObject *isoformat(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    // Looked up by name, so a subclass's own to_pytime also shapes the text. An object without a
    // record fails here with ValueError.
    Ref time = Ref::steal(PyObject_CallMethodNoArgs(self, g_names.to_pytime));
    if (!time) {
        return nullptr;
    }
    Ref method = Ref::steal(PyObject_GetAttr(time.get(), g_names.isoformat));
    // The method is already bound, so args holds just the caller's arguments and can be forwarded
    // without copying, keywords included.
    return method ? PyObject_Vectorcall(method.get(), args, static_cast<size_t>(nargs), kwnames) : nullptr;
}

PyObject *session_time_repr(PyObject *self) noexcept {
    Ref time = Ref::steal(PyObject_CallMethodNoArgs(self, g_names.to_pytime));
    if (!time) {
        return nullptr;
    }
    Ref text = Ref::steal(PyObject_Str(time.get()));
    Ref name = Ref::steal(type_name_of(self));
    if (!text || !name) {
        return nullptr;
    }
    // For 09:30 the text is the type name in angle brackets followed by (09:30:00). Without a
    // record repr raises, because to_pytime does.
    return PyUnicode_FromFormat("<%U>(%U)", name.get(), text.get());
}

// ---------------------------------------------------------------------------
// Properties

template <typename Read>
PyObject *with_record(PyObject *self, Read read) {
    // Shared by the getters: read must return a new reference, or null with an exception set, and
    // runs only when there is a record.
    const session_time_t *record = session_time_record(self);
    return record != nullptr ? read(*record) : nullptr;
}

PyObject *get_hour(PyObject *self, void *) noexcept {
    return with_record(self, [](const session_time_t &r) { return PyLong_FromLong(r.hour); });
}
PyObject *get_minute(PyObject *self, void *) noexcept {
    return with_record(self, [](const session_time_t &r) { return PyLong_FromLong(r.minute); });
}
PyObject *get_second(PyObject *self, void *) noexcept {
    return with_record(self, [](const session_time_t &r) { return PyLong_FromLong(r.second); });
}
PyObject *get_microsecond(PyObject *self, void *) noexcept {
    // Cuts the same way as to_pytime, so 1500 nanoseconds read as 1. This is the whole fraction in
    // microseconds, not a part to be added to the nanosecond property.
    return with_record(self, [](const session_time_t &r) { return PyLong_FromUnsignedLong(r.nanosecond / 1000u); });
}
PyObject *get_nanosecond(PyObject *self, void *) noexcept {
    return with_record(self, [](const session_time_t &r) { return PyLong_FromUnsignedLong(r.nanosecond); });
}
PyObject *get_elapsed_seconds(PyObject *self, void *) noexcept {
    // Returns the value stored when the record was filled; nothing is recomputed from the clock
    // fields or the profile.
    return with_record(self, [](const session_time_t &r) { return PyFloat_FromDouble(r.elapsed_seconds); });
}
PyObject *get_ts(PyObject *self, void *) noexcept {
    return with_record(self, [](const session_time_t &r) {
        // Plain clock seconds since midnight, without the break adjustment of elapsed_seconds:
        // 09:30:00 gives 9 * 3600 + 30 * 60 = 34200.
        long whole = r.hour * 3600L + r.minute * 60L + r.second;
        return PyFloat_FromDouble(static_cast<double>(whole) + r.nanosecond / NANOSECONDS_PER_SECOND);
    });
}
PyObject *get_session_phase(PyObject *self, void *) noexcept {
    return with_record(self, [](const session_time_t &r) { return enum_member("SessionPhase", r.session_phase); });
}

// ---------------------------------------------------------------------------
// Arithmetic and comparison

PyObject *session_time_subtract(PyObject *left, PyObject *right) noexcept {
    // Python calls this slot for both operand orders, so left may be the foreign operand.
    // NotImplemented then lets Python go on and raise its usual TypeError.
    if (!PyObject_TypeCheck(left, &SessionTimeType)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (PyObject_TypeCheck(right, &SessionTimeType)) {
        // The operands swap: the right one is the start. 11:00 - 09:30 gives the range from 09:30
        // to 11:00.
        return session_time_range_make(right, left);
    }
    if (is_pytime(right)) {
        PyObject *time_args[1] = {right};
        // The datetime.time is converted first so that the range gets two SessionTime objects. The
        // temporary reference is dropped on return, after the range has been made.
        Ref start = Ref::steal(from_pytime(nullptr, time_args, 1, nullptr));
        return start ? session_time_range_make(start.get(), left) : nullptr;
    }
    // Raises rather than answering NotImplemented, so Python does not go on to try a reflected
    // subtraction on the right operand.
    Ref left_name = Ref::steal(type_name_of(left));
    Ref right_name = Ref::steal(type_name_of(right));
    if (left_name && right_name) {
        PyErr_Format(PyExc_TypeError, "Can not subtract %U with %U", left_name.get(), right_name.get());
    }
    return nullptr;
}

// Orders by hour, minute, second, nanosecond; the same record is equal and no
// record sorts first.
int compare_records(const session_time_t *a, const session_time_t *b) {
    if (a == b) {
        return 0;
    }
    if (a == nullptr) {
        return -1;
    }
    if (b == nullptr) {
        return 1;
    }
    // The first differing field decides: 09:30:00 against 09:29:59 is settled by the minutes, 30
    // over 29, and gives 1. Elapsed seconds and phase take no part.
    const uint8_t left[3] = {a->hour, a->minute, a->second};
    const uint8_t right[3] = {b->hour, b->minute, b->second};
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    if (a->nanosecond != b->nanosecond) {
        return a->nanosecond < b->nanosecond ? -1 : 1;
    }
    return 0;
}

// The reflected case (time == SessionTime) arrives here too with self the
// SessionTime, since datetime.time answers NotImplemented.
PyObject *session_time_richcompare(PyObject *self, PyObject *other, int op) noexcept {
    session_time_t converted{};
    const session_time_t *right;
    if (PyObject_TypeCheck(other, &SessionTimeType)) {
        // Reads the header directly instead of through session_time_record, so a missing record is
        // ordered as null and raises nothing.
        right = as_time(other)->header;
    } else if (is_pytime(other)) {
        // Just the four compared fields are filled; the rest stay zero. This avoids an allocation
        // and a profile lookup. The time's tzinfo is ignored.
        converted.hour = static_cast<uint8_t>(PyDateTime_TIME_GET_HOUR(other));
        converted.minute = static_cast<uint8_t>(PyDateTime_TIME_GET_MINUTE(other));
        converted.second = static_cast<uint8_t>(PyDateTime_TIME_GET_SECOND(other));
        converted.nanosecond = static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(other)) * 1000u;
        right = &converted;
    } else {
        // This also covers == and !=, so comparing with None or a string raises TypeError instead
        // of giving False or True.
        Ref self_name = Ref::steal(type_name_of(self));
        Ref other_name = Ref::steal(type_name_of(other));
        if (self_name && other_name) {
            PyErr_Format(PyExc_TypeError, "Can not compare %U with %U", self_name.get(), other_name.get());
        }
        return nullptr;
    }
    int order = compare_records(as_time(self)->header, right);
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

// ---------------------------------------------------------------------------
// The class

PyMethodDef kSessionTimeMethodDefs[] = {
    {"to_pytime", runtime::as_method(to_pytime), METH_NOARGS, "SessionTime.to_pytime(self)"},
    {"isoformat", runtime::as_method(isoformat), METH_FASTCALL | METH_KEYWORDS,
     "SessionTime.isoformat(self, *args, **kwargs)"},
    {"from_pytime", runtime::as_method(from_pytime), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "SessionTime.from_pytime(cls, time t)"},
    {"from_ts", runtime::as_method(from_ts), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "SessionTime.from_ts(cls, double ts)"},
    {"from_timestamp", runtime::as_method(from_timestamp), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "SessionTime.from_timestamp(cls, double unix_ts)"},
    {"fromisoformat", runtime::as_method(fromisoformat), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "SessionTime.fromisoformat(cls, str time_str)"},
    runtime::kRefuseReduceInit,
    {nullptr, nullptr, 0, nullptr},
};

// With no setters, assigning to any of these attributes raises AttributeError.
PyGetSetDef kSessionTimeProperties[] = {
    {"hour", get_hour, nullptr, nullptr, nullptr},
    {"minute", get_minute, nullptr, nullptr, nullptr},
    {"second", get_second, nullptr, nullptr, nullptr},
    {"microsecond", get_microsecond, nullptr, nullptr, nullptr},
    {"nanosecond", get_nanosecond, nullptr, nullptr, nullptr},
    {"elapsed_seconds", get_elapsed_seconds, nullptr, nullptr, nullptr},
    {"ts", get_ts, nullptr, nullptr, nullptr},
    {"session_phase", get_session_phase, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods kSessionTimeNumberMethods = {
    .nb_subtract = session_time_subtract,
};

}  // namespace

// Table for C callers, to which each instance points through its methods field. The lambda just
// adapts the return type; ownership follows session_time_from_header.
SessionTimeMethods kSessionTimeMethods = {
    .c_from_header = [](session_time_t *header, int owner) noexcept {
        return reinterpret_cast<SessionTimeObject *>(session_time_from_header(header, owner));
    },
};

// Instances are unhashable and can't serve as dict keys or set members. Subclassing is allowed,
// which is why several methods call each other by name.
PyTypeObject SessionTimeType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionTime",
    .tp_basicsize = sizeof(SessionTimeObject),
    .tp_dealloc = session_time_dealloc,
    .tp_repr = session_time_repr,
    .tp_as_number = &kSessionTimeNumberMethods,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "SessionTime(hour=0, minute=0, second=0, nanosecond=0, *, no_alloc=False)",
    .tp_richcompare = session_time_richcompare,
    .tp_methods = kSessionTimeMethodDefs,
    .tp_getset = kSessionTimeProperties,
    .tp_init = session_time_init,
    .tp_new = session_time_new,
};

// Builds the base class. Owner 1 makes the new object the record's owner, owner 0 makes it a view,
// and a null header gives an object without a record.
PyObject *session_time_from_header(session_time_t *header, int owner) noexcept {
    PyObject *self = session_time_new(&SessionTimeType, nullptr, nullptr);
    if (self == nullptr) {
        return nullptr;
    }
    as_time(self)->header = header;
    as_time(self)->owner = owner;
    // Only a view of a real record needs registering with the record keeper. If that fails, the
    // half-built object is dropped and MemoryError is raised.
    if (header != nullptr && !owner && !record_keeper::attach_view(self, header)) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

// Derives the elapsed seconds and phase from the profile active at this moment. The getters read
// these stored values, so changing the profile later does not by itself update existing records.
void session_time_fill(session_time_t *record, uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond) {
    record->hour = hour;
    record->minute = minute;
    record->second = second;
    record->nanosecond = nanosecond;
    long whole = hour * 3600L + minute * 60L + second;
    double x = static_cast<double>(whole) + nanosecond / NANOSECONDS_PER_SECOND;
    const exchange_profile_t *profile = EX_PROFILE;
    // Without a profile there are no breaks to take out: elapsed seconds equal the plain seconds
    // since midnight, 34200 for 09:30:00, and the phase is unknown.
    if (profile == nullptr) {
        record->elapsed_seconds = x;
        record->session_phase = SESSION_PHASE_UNKNOWN;
        return;
    }
    record->elapsed_seconds = c_ex_profile_break_adjusted(x);
    // The phase hook is optional. It gets the plain clock seconds x, not the break-adjusted value
    // stored just above.
    int phase = profile->resolve_session_phase != nullptr ? profile->resolve_session_phase(x)
                                                         : int{SESSION_PHASE_UNKNOWN};
    // Keeps the low byte of the phase, going through unsigned so that negative values are well
    // defined: -1 is stored as 255, and 257 as 1.
    record->session_phase = static_cast<uint8_t>(static_cast<unsigned>(phase) & 0xFFu);
}

// The returned pointer is borrowed from the object and must not be freed. Null means that
// ValueError is already set, so callers just return their error value.
session_time_t *session_time_record(PyObject *self) {
    session_time_t *record = as_time(self)->header;
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNoRecord);
    }
    return record;
}

int ready_session_time_classes(PyObject *module) {
    // Stops at the first failure, so the range class is not readied if SessionTime could not be.
    if (runtime::ready_type(module, &SessionTimeType, &kSessionTimeMethods, "SessionTime") < 0 ||
        runtime::ready_type(module, &SessionTimeRangeType, &kSessionTimeRangeMethods, "SessionTimeRange") < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::exchange_profile
