// Helpers the session-date classes share: reading date operands, attaching
// views to the record keeper, calendar steps, argument conversions, the static
// and class methods both date classes offer with the same code, and the error
// texts.
#pragma once

#include <Python.h>
#include <datetime.h>

#include <cstddef>
#include <cstdint>

#include "abi/session_records.h"
#include "runtime/arguments.h"
#include "runtime/owned_record.h"

namespace vantorra::exchange_profile {

bool is_pydate(PyObject *object);       // datetime.date or a subclass (datetime included)
bool is_pytimedelta(PyObject *object);  // datetime.timedelta or a subclass

// Year, month and day of a datetime.date operand into `out` (session_type is
// left alone). A SessionDate shows its record, as its year/month/day
// properties do; any other date (a datetime by its date) shows its date part.
void read_date_fields(PyObject *date, session_date_t *out);

// The record a plain-date operand brings to arithmetic: its year, month and
// day with the day type the active profile resolves (1 without a profile).
void temporary_record(PyObject *date, session_date_t *out);

// Registers `view`, just made over `header`, with the record keeper. A source
// that owns `header` registers it as a block of its own; a source that is a
// view lets the keeper find the block holding `header`. -1 with MemoryError.
int attach_date_view(PyObject *view, session_date_t *header, int source_owner);

// A new plain datetime.date of the record's year, month and day (the standard
// ValueError for an invalid date).
PyObject *make_pydate(const session_date_t &date);

// "YYYY-MM-DD" of a record (the year padded to at least four digits), or
// "None" without one.
void format_date(const session_date_t *date, char (&buffer)[16]);

// The day ordinal of a Unix timestamp under the active profile, or 4294967295
// when the timestamp is not finite or the day lies outside 0001-01-01..9999-12-31.
uint32_t unix_to_ordinal_value(double unix_ts);

// The static and class methods both date classes offer with the same code:
// is_leap_year(year), days_in_month(year, month), unix_to_ordinal(unix_ts).
PyObject *py_is_leap_year(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_days_in_month(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_unix_to_ordinal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
// The factories through `cls.from_pydate`: today(), fromisocalendar(year,
// week, weekday) and fromisoformat(date_str).
PyObject *py_today(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_fromisocalendar(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// A datetime.date argument (subclasses included, None refused): 0, or -1 with
// TypeError "Argument '<name>' has incorrect type ...".
int check_date_argument(PyObject *value, const char *name);
// A str argument, exactly (a subclass is refused); None passes, for the
// callee to refuse in its own words. 0, or -1 with the same TypeError.
int check_str_argument(PyObject *value, const char *name);

// Steps `days` calendar days from `from` into `out`: c_ex_profile_days_after
// for a positive count, c_ex_profile_days_before with the count negated
// otherwise. The routine's code.
int step_days(const session_date_t *from, int64_t days, session_date_t *out);
// The name of the routine step_days runs for `days`, for error texts.
const char *step_routine(int64_t days);

// Conversions of one argument: a double (anything float() takes) and a C int
// (anything with __index__). 0, or -1 with the exception set.
using runtime::to_double;
int to_int(PyObject *value, int *out);

// Parses exactly one argument, named name[0].
int parse_one(const char *function, const char *const *name, PyObject *const *args, Py_ssize_t nargs,
              PyObject *kwnames, PyObject **value);

// The rich-comparison result of a three-way `order` for operator `op`.
PyObject *compare_result(int order, int op);

// A new zero-filled record for a result; empty, with MemoryError naming
// `type`, on failure.
runtime::HeapRecord<session_date_t> new_result_record(PyTypeObject *type);

// MemoryError "Failed to allocate memory for <type.__name__>"; returns null.
std::nullptr_t raise_allocation_failure(PyTypeObject *type);
// RuntimeError "<routine> failed with err code: <code>"; returns null.
std::nullptr_t raise_routine_failure(const char *routine, int code);
// ValueError "Resulting date out of range for <type.__name__> <sign> timedelta: <str(delta)>".
std::nullptr_t raise_out_of_range(PyObject *self, const char *sign, PyObject *delta);
// ValueError for a date subtraction that yields no range.
std::nullptr_t raise_no_range(const session_date_t *start, const session_date_t *end);
// TypeError "<prefix><type(self).__name__> with <type(other).__name__>".
std::nullptr_t raise_operand_type(const char *prefix, PyObject *self, PyObject *other);

}  // namespace vantorra::exchange_profile
