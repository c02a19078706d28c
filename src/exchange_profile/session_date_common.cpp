// Helpers the session-date classes share: reading date operands, attaching
// views to the record keeper, calendar steps, argument conversions, the static
// and class methods both date classes offer with the same code, and the error
// texts.
#include "exchange_profile/session_date_common.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::exchange_profile {

using runtime::Ref;
using runtime::Signature;

namespace {

// `__name__` of a type, as a new reference.
Ref type_name(PyTypeObject *type) { return Ref::steal(PyType_GetName(type)); }

PyObject *date_type() { return reinterpret_cast<PyObject *>(g_datetime_api->DateType); }

// cls.from_pydate(date) for a date just made; a null date passes its error on.
PyObject *call_from_pydate(PyObject *cls, PyObject *date) {
    // The method is looked up on `cls` at run time, so a subclass that defines its own
    // `from_pydate` has it used by `today`, `fromisocalendar` and `fromisoformat`.
    return date != nullptr ? PyObject_CallMethod(cls, "from_pydate", "O", date) : nullptr;
}

}  // namespace

// Subclasses count as well, so datetime.datetime and SessionDate objects both pass.
bool is_pydate(PyObject *object) { return PyObject_TypeCheck(object, g_datetime_api->DateType); }
bool is_pytimedelta(PyObject *object) { return PyObject_TypeCheck(object, g_datetime_api->DeltaType); }

// Reads the record of a bound SessionDate, and the date part of everything else, without ever
// binding. After an `override` the two can differ, and the record wins. The caller must have
// checked that `date` is a datetime.date, because the macros below read its memory unchecked. Only
// year, month and day of `out` are written.
void read_date_fields(PyObject *date, session_date_t *out) {
    if (is_session_date(date)) {
        const session_date_t *header = reinterpret_cast<SessionDateObject *>(date)->header;
        if (header != nullptr) {
            out->year = header->year;
            out->month = header->month;
            out->day = header->day;
            return;
        }
    }
    out->year = static_cast<uint16_t>(PyDateTime_GET_YEAR(date));
    out->month = static_cast<uint8_t>(PyDateTime_GET_MONTH(date));
    out->day = static_cast<uint8_t>(PyDateTime_GET_DAY(date));
}

// `read_date_fields` fills just three fields, so the record is then initialised from them. They
// are passed by value, which lets `out` be both source and target.
void temporary_record(PyObject *date, session_date_t *out) {
    read_date_fields(date, out);
    c_ex_profile_session_date_init(out, out->year, out->month, out->day);
}

// Registers a view with the record keeper. No record means nothing to register and counts as
// success. The keeper reports failure only by returning false, so the MemoryError is set here.
int attach_date_view(PyObject *view, session_date_t *header, int source_owner) {
    if (header == nullptr) {
        return 0;
    }
    // A source that owns its record also passes the record's memory and size to the keeper; a
    // source that does not own it passes the address alone.
    bool attached = source_owner ? record_keeper::attach_view(view, header, header, sizeof(session_date_t))
                                 : record_keeper::attach_view(view, header);
    if (!attached) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Makes a plain datetime.date, not a SessionDate. The constructor checks the values, so a record
// holding month 13, for example, gives null with ValueError set.
PyObject *make_pydate(const session_date_t &date) {
    return g_datetime_api->Date_FromDate(date.year, date.month, date.day, g_datetime_api->DateType);
}

int step_days(const session_date_t *from, int64_t days, session_date_t *out) {
    // Negated as unsigned, so the most negative count cannot overflow.
    uint64_t magnitude = days > 0 ? static_cast<uint64_t>(days) : 0u - static_cast<uint64_t>(days);
    // The sign picks the routine and the magnitude is never negative: -3 becomes 3 days before,
    // and the lowest int64 becomes 2^63. Zero goes to the "before" routine with a magnitude of 0.
    return days > 0 ? c_ex_profile_days_after(from, magnitude, out) : c_ex_profile_days_before(from, magnitude, out);
}

// Names the routine that `step_days` runs for the same count, for use in error texts. Both must
// split on `days > 0`, or a message would name the wrong routine; zero belongs to "before" in
// each.
const char *step_routine(int64_t days) { return days > 0 ? "c_ex_profile_days_after" : "c_ex_profile_days_before"; }

uint32_t unix_to_ordinal_value(double unix_ts) {
    constexpr uint32_t kNoOrdinal = 4294967295u;  // the all-ones uint32
    uint32_t ordinal = 0;
    // A time with no ordinal gives the all-ones value instead of an error, so callers that care
    // must compare against it.
    return session_calendar_detail::unix_day_ordinal(unix_ts, &ordinal) ? ordinal : kNoOrdinal;
}

int to_int(PyObject *value, int *out) {
    // Takes integers and objects with `__index__`; a float such as 5.0 raises TypeError instead of
    // being cut to an integer.
    Ref number = Ref::steal(PyNumber_Index(value));
    if (!number) {
        return -1;
    }
    long converted = PyLong_AsLong(number.get());
    // -1 is a valid number as well as the error mark, so the pending exception decides.
    if (converted == -1 && PyErr_Occurred()) {
        return -1;
    }
    // Needed where long is wider than int: with a 64-bit long, 3000000000 converts without error
    // above and would be cut short by the cast below.
    if (converted < INT_MIN || converted > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return -1;
    }
    *out = static_cast<int>(converted);
    return 0;
}

int parse_one(const char *function, const char *const *name, PyObject *const *args, Py_ssize_t nargs,
              PyObject *kwnames, PyObject **value) {
    // The signature holds a single name, so `value` serves as an output array with one slot.
    const Signature signature{function, name, 1, 1, 1};
    return runtime::parse_arguments(signature, args, nargs, kwnames, value);
}

// The result is empty, with MemoryError set, when allocation fails. Callers must test it before
// use; `type` only supplies the name in the message.
runtime::HeapRecord<session_date_t> new_result_record(PyTypeObject *type) {
    runtime::HeapRecord<session_date_t> record = runtime::new_heap_record<session_date_t>();
    if (!record) {
        raise_allocation_failure(type);
    }
    return record;
}

// Turns a three-way order (negative, zero or positive) into the answer for one operator. An order
// of -1 is true for `<`, `<=` and `!=`, and false for the other three.
PyObject *compare_result(int order, int op) {
    switch (op) {
        case Py_LT: return PyBool_FromLong(order < 0);
        case Py_LE: return PyBool_FromLong(order <= 0);
        case Py_EQ: return PyBool_FromLong(order == 0);
        case Py_NE: return PyBool_FromLong(order != 0);
        case Py_GT: return PyBool_FromLong(order > 0);
        case Py_GE: return PyBool_FromLong(order >= 0);
        default:
            PyErr_Format(PyExc_ValueError, "Invalid comparison operator: %d", op);
            return nullptr;
    }
}

PyObject *py_is_leap_year(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"year"};
    PyObject *value;
    uint16_t year;
    // The order of the two calls matters: `value` is set only once parsing has succeeded.
    if (parse_one("is_leap_year", names, args, nargs, kwnames, &value) < 0 || runtime::to_uint16(value, &year) < 0) {
        return nullptr;
    }
    return PyBool_FromLong(c_ex_profile_is_leap_year(year));
}

PyObject *py_days_in_month(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"year", "month"};
    static const Signature signature{"days_in_month", names, 2, 2, 2};
    PyObject *values[2];
    uint16_t year;
    uint8_t month;
    // The first failing step ends the chain and its exception is the one raised, so with two bad
    // arguments the year is reported.
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        runtime::to_uint16(values[0], &year) < 0 || runtime::to_uint8(values[1], &month) < 0) {
        return nullptr;
    }
    return PyLong_FromLong(c_ex_profile_days_in_month(year, month));
}

PyObject *py_unix_to_ordinal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"unix_ts"};
    PyObject *value;
    double unix_ts;
    if (parse_one("unix_to_ordinal", names, args, nargs, kwnames, &value) < 0 || to_double(value, &unix_ts) < 0) {
        return nullptr;
    }
    // A time without an ordinal reaches Python as 4294967295, not as an exception.
    return PyLong_FromUnsignedLong(unix_to_ordinal_value(unix_ts));
}

PyObject *py_today(PyObject *cls, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const Signature signature{"today", nullptr, 0, 0, 0};
    // The signature has no parameters, so the argument array is not needed. The counts are still
    // passed on, so that unexpected arguments can be refused.
    if (runtime::parse_arguments(signature, nullptr, nargs, kwnames, nullptr) < 0) {
        return nullptr;
    }
    // Asks datetime.date itself; calling `today` on `cls` would lead back into this function.
    Ref today = Ref::steal(PyObject_CallMethod(date_type(), "today", nullptr));
    return call_from_pydate(cls, today.get());
}

PyObject *py_fromisocalendar(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"year", "week", "weekday"};
    static const Signature signature{"fromisocalendar", names, 3, 3, 3};
    PyObject *values[3];
    int year, week, weekday;
    // All three must become C ints first, because the "iii" format below reads C ints.
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 || to_int(values[0], &year) < 0 ||
        to_int(values[1], &week) < 0 || to_int(values[2], &weekday) < 0) {
        return nullptr;
    }
    // Whether the week and weekday exist is left to datetime.date, whose ValueError is passed on.
    // Year 2021, week 1, weekday 1 gives 4 January 2021.
    Ref date = Ref::steal(PyObject_CallMethod(date_type(), "fromisocalendar", "iii", year, week, weekday));
    return call_from_pydate(cls, date.get());
}

PyObject *py_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"date_str"};
    PyObject *text;
    if (parse_one("fromisoformat", names, args, nargs, kwnames, &text) < 0 ||
        check_str_argument(text, "date_str") < 0) {
        return nullptr;
    }
    // None gets past the check above, and datetime.date then rejects it with TypeError.
    Ref date = Ref::steal(PyObject_CallMethod(date_type(), "fromisoformat", "O", text));
    return call_from_pydate(cls, date.get());
}

int check_date_argument(PyObject *value, const char *name) {
    return runtime::check_argument_type(value, g_datetime_api->DateType, false, name);
}

// Accepts None and exact str objects; an instance of a str subclass is refused.
int check_str_argument(PyObject *value, const char *name) {
    if (value != Py_None && !PyUnicode_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kIncorrectType, name, "str", Py_TYPE(value)->tp_name);
        return -1;
    }
    return 0;
}

// Sixteen bytes are enough for any field values: at most 5 digits for the year and 3 each for
// month and day, with two dashes and the terminator, make 14. Taking the array by reference lets
// `sizeof` see its real length.
void format_date(const session_date_t *date, char (&buffer)[16]) {
    if (date == nullptr) {
        std::snprintf(buffer, sizeof buffer, "None");
    } else {
        // Short numbers are padded with zeros, so year 7, month 3, day 5 gives 0007-03-05. The
        // values are widened to unsigned to match `%u`.
        std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned{date->year}, unsigned{date->month},
                      unsigned{date->day});
    }
}

// Returning nullptr_t lets a function with a pointer result set the error and return null in one
// statement. If the type's name cannot be fetched, that error stands in place of the MemoryError.
std::nullptr_t raise_allocation_failure(PyTypeObject *type) {
    Ref name = type_name(type);
    if (name) {
        PyErr_Format(PyExc_MemoryError, "Failed to allocate memory for %U", name.get());
    }
    return nullptr;
}

std::nullptr_t raise_routine_failure(const char *routine, int code) {
    PyErr_Format(PyExc_RuntimeError, "%s failed with err code: %d", routine, code);
    return nullptr;
}

// `sign` is the operator shown in the text: with "-" and a delta of one day, the message for a
// SessionDate ends in "SessionDate - timedelta: 1 day, 0:00:00".
std::nullptr_t raise_out_of_range(PyObject *self, const char *sign, PyObject *delta) {
    Ref name = type_name(Py_TYPE(self));
    if (name) {
        PyErr_Format(PyExc_ValueError, "Resulting date out of range for %U %s timedelta: %S", name.get(), sign,
                     delta);
    }
    return nullptr;
}

// Either end may be null and then shows as None, as in "No date range from 2024-03-05 to None".
std::nullptr_t raise_no_range(const session_date_t *start, const session_date_t *end) {
    char from[16], to[16];
    format_date(start, from);
    format_date(end, to);
    PyErr_Format(PyExc_ValueError, "No date range from %s to %s", from, to);
    return nullptr;
}

std::nullptr_t raise_operand_type(const char *prefix, PyObject *self, PyObject *other) {
    Ref own = type_name(Py_TYPE(self));
    Ref theirs = type_name(Py_TYPE(other));
    if (own && theirs) {
        // Nothing separates the prefix from the first type name, so `prefix` must end with its own
        // space.
        PyErr_Format(PyExc_TypeError, "%s%U with %U", prefix, own.get(), theirs.get());
    }
    return nullptr;
}

}  // namespace vantorra::exchange_profile
