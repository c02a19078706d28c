// ExchangeProfile's session, calendar and time queries. Phase and day-type
// questions, the Python trade calendar and the session length come from the
// profile called; offsets, break adjustment and trading-day arithmetic follow
// the active profile and its cached calendar, through the calendar routines.
#include "exchange_profile/exchange_profile_queries.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "exchange_profile/call_auction_break.h"
#include "exchange_profile/exchange_profile_binding.h"
#include "exchange_profile/exchange_profile_fast_time.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/session_date_range.h"
#include "exchange_profile/session_time.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/module_lifecycle.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;
using runtime::Signature;
using session_calendar_detail::unix_seconds_of_day;

// trading_days_between casts an int64_t count to Py_ssize_t, and trading_days_step casts a
// uint64_t to size_t. Equal widths mean neither cast can cut a value short, and a platform with
// narrower sizes stops here at compile time.
static_assert(sizeof(Py_ssize_t) == sizeof(int64_t), "trading-day counts are reported as Py_ssize_t");

// These factors are doubles so that the integer clock fields are scaled in floating point. In
// clock_seconds, 500000000 / 1e9 gives 0.5, and in hours_of, 30 / 60.0 gives 0.5; an integer
// divisor would turn both into 0.
constexpr double kSecondsPerHour = 3600.0;        // 60 * 60
constexpr double kSecondsPerMinute = 60.0;
constexpr double kMinutesPerHour = 60.0;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr uint32_t kNanosecondsPerMicrosecond = 1000;
constexpr uint32_t kTimeMaxNanosecond = 999999000;  // datetime.time.max: 23:59:59.999999
constexpr long kHoursPerDay = 24;

// The cast checks nothing, so self must already be known to be an ExchangeProfile object.
ExchangeProfileObject *as_profile(PyObject *self) { return reinterpret_cast<ExchangeProfileObject *>(self); }

// Gate at the head of the C table queries: null with SystemError for a null self, null with
// ValueError for an object that was never bound. Queries that answer from the active profile call
// it too, so an unbound object raises instead of quietly giving the active profile's answer.
const exchange_profile_t *record_of(ExchangeProfileObject *self) {
    if (self == nullptr) {
        PyErr_BadInternalCall();
        return nullptr;
    }
    return exchange_profile_record(as_object(self));
}

bool is_pytime(PyObject *object) { return PyObject_TypeCheck(object, g_datetime_api->TimeType); }
bool is_pydatetime(PyObject *object) { return PyObject_TypeCheck(object, g_datetime_api->DateTimeType); }
// bool passes, being a subclass of int, so True is taken as the timestamp 1.0. An object that
// merely defines __float__ does not pass and reaches the later type tests of the calling method.
bool is_number(PyObject *object) { return PyLong_Check(object) || PyFloat_Check(object); }

// The standard typed-argument TypeError when `value` is not of `type`; None and
// a missing object from a C caller are refused too, so nothing else is read.
int require_type(PyObject *value, PyTypeObject *type, const char *name) {
    if (value == nullptr) {
        PyErr_BadInternalCall();
        return -1;
    }
    return runtime::check_argument_type(value, type, false, name);
}

// Year, month and day of a date argument (a SessionDate by its record when
// bound, as its year/month/day properties show; a datetime by its date).
int date_operand(PyObject *value, const char *name, session_date_t *out) {
    if (require_type(value, g_datetime_api->DateType, name) < 0) {
        return -1;
    }
    // Callers such as is_trading_day hand in an uninitialised record, so session_type gets a
    // definite value here. It is a neutral filler, not a finding about the date.
    out->session_type = SESSION_TYPE_NON_TRADING;
    read_date_fields(value, out);
    return 0;
}

// hour * 3600 + minute * 60 + second + nanosecond / 1e9, the nanosecond being
// microsecond * 1000; tzinfo plays no part.
double clock_seconds(int hour, int minute, int second, uint32_t nanosecond) {
    // One formula serves time, datetime and SessionTime values, so the same wall clock gives the
    // same double whichever type carried it. 09:30:00.25 becomes 9 * 3600 + 30 * 60 + 0 +
    // 250000000 / 1e9 = 34200.25. Phase rules and break adjustment both take this count of seconds
    // from midnight.
    return hour * kSecondsPerHour + minute * kSecondsPerMinute + second + nanosecond / kNanosecondsPerSecond;
}

// The microsecond is widened to uint32_t before scaling. The largest value, 999999 * 1000 =
// 999999000, fits with room to spare.
double time_of_day(PyObject *time) {
    return clock_seconds(PyDateTime_TIME_GET_HOUR(time), PyDateTime_TIME_GET_MINUTE(time),
                         PyDateTime_TIME_GET_SECOND(time),
                         static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(time)) * kNanosecondsPerMicrosecond);
}

double wall_clock_seconds(const WallClock &clock) {
    return clock_seconds(clock.hour, clock.minute, clock.second,
                         static_cast<uint32_t>(clock.microsecond) * kNanosecondsPerMicrosecond);
}

// A datetime object stores its clock at other offsets than a time object, so it needs the DATE_GET
// macros. Passing a datetime to time_of_day would read parts of its date as the clock.
double datetime_time_of_day(PyObject *datetime) {
    return clock_seconds(
        PyDateTime_DATE_GET_HOUR(datetime), PyDateTime_DATE_GET_MINUTE(datetime),
        PyDateTime_DATE_GET_SECOND(datetime),
        static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(datetime)) * kNanosecondsPerMicrosecond);
}

// The called profile's own phase rule; UNKNOWN when the record has none.
int own_session_phase(const exchange_profile_t *profile, double seconds) {
    return profile->resolve_session_phase != nullptr ? profile->resolve_session_phase(seconds)
                                                     : int{SESSION_PHASE_UNKNOWN};
}

bool is_auction_phase(int phase) {
    return phase == SESSION_PHASE_OPEN_AUCTION || phase == SESSION_PHASE_CLOSE_AUCTION;
}

// ValueError "unix_ts: <repr(float)> out of range."; returns null.
std::nullptr_t raise_timestamp_out_of_range(double unix_ts) {
    // PyErr_Format has no conversion for a C double, so the number goes in as a Python float and
    // %R prints its repr. If making the float fails, that call's own exception is already set and
    // the null return is still right.
    Ref value = Ref::steal(PyFloat_FromDouble(unix_ts));
    if (value) {
        PyErr_Format(PyExc_ValueError, "unix_ts: %R out of range.", value.get());
    }
    return nullptr;
}

// AssertionError carrying `message` (a new str, or null when making it failed).
std::nullptr_t raise_assertion(PyObject *message) {
    // PyErr_SetObject takes its own reference, so the one handed in is dropped here and callers
    // can pass a freshly formatted string without keeping it. A null message means formatting
    // failed and left its own exception, which must not be overwritten.
    if (message != nullptr) {
        PyErr_SetObject(PyExc_AssertionError, message);
        Py_DECREF(message);
    }
    return nullptr;
}

std::nullptr_t raise_no_nearest(PyObject *market_date) {
    PyErr_Format(PyExc_ValueError, "Can not locate a nearest trading date for %S", market_date);
    return nullptr;
}

// ---------------------------------------------------------------------------
// The queries behind the C method table, from c_time_in_market_session to
// c_nearest_trading_date. Truths are 1 or 0, values come in an optional, and
// objects are new references; -1, no value or null with the exception set.

int time_in_market_session(ExchangeProfileObject *self, PyObject *t) noexcept {
    // The record is fetched before t is checked, so an unbound profile is reported ahead of a
    // wrong argument type. The comparison then yields 1 or 0, which leaves -1 free to mean
    // failure.
    const exchange_profile_t *profile = record_of(self);
    if (profile == nullptr || require_type(t, g_datetime_api->TimeType, "t") < 0) {
        return -1;
    }
    return own_session_phase(profile, time_of_day(t)) == SESSION_PHASE_CONTINUOUS;
}

// Two sources meet here: unix_seconds_of_day places the timestamp on the active profile's clock,
// and the called profile's rule judges the result. The rule receives a time of day and no date, so
// a timestamp on a holiday can still answer 1.
int timestamp_in_market_session(ExchangeProfileObject *self, double ts) noexcept {
    const exchange_profile_t *profile = record_of(self);
    if (profile == nullptr) {
        return -1;
    }
    return own_session_phase(profile, unix_seconds_of_day(ts)) == SESSION_PHASE_CONTINUOUS;
}

int timestamp_in_auction_session(ExchangeProfileObject *self, double ts) noexcept {
    const exchange_profile_t *profile = record_of(self);
    if (profile == nullptr) {
        return -1;
    }
    return is_auction_phase(own_session_phase(profile, unix_seconds_of_day(ts)));
}

// The active calendar's run between the two dates, each carrying the day type
// the active profile gives it (as SessionDate.from_pydate does); None when the
// routine gives no range.
PyObject *trade_calendar(ExchangeProfileObject *self, PyObject *start_date, PyObject *end_date) noexcept {
    // Differs from the Python method profile_trade_calendar in source and in failure. This entry
    // asks the calendar routine that follows the active profile and gives None when there is no
    // range; the Python method asks the called profile's own callback and raises RuntimeError.
    session_date_t start, end;
    if (record_of(self) == nullptr || require_type(start_date, g_datetime_api->DateType, "start_date") < 0 ||
        require_type(end_date, g_datetime_api->DateType, "end_date") < 0) {
        return nullptr;
    }
    // temporary_record reports no status, so both arguments must have passed their type checks
    // before this point.
    temporary_record(start_date, &start);
    temporary_record(end_date, &end);
    session_date_range_t *range = c_ex_profile_date_range(&start, &end);
    if (range == nullptr) {
        Py_RETURN_NONE;
    }
    return reinterpret_cast<PyObject *>(session_date_range_from_header(range, 1));
}

// self is tested for being bound and then plays no further part: the routine receives the date
// alone, so two bound profile objects give the same answer for the same day. A datetime is judged
// by its date fields.
int is_trading_day(ExchangeProfileObject *self, PyObject *market_date) noexcept {
    session_date_t date;
    if (record_of(self) == nullptr || date_operand(market_date, "market_date", &date) < 0) {
        return -1;
    }
    return c_ex_profile_is_trading_day(&date);
}

// The wall clock follows the active offset; the zone is the called object's.
PyObject *timestamp_to_datetime(ExchangeProfileObject *self, double unix_ts) noexcept {
    if (record_of(self) == nullptr) {
        return nullptr;
    }
    uint32_t ordinal = 0;
    double tod = 0.0;
    session_date_t date{};
    session_time_t time{};
    // The three steps run in order and stop at the first failure: timestamp to day ordinal and
    // seconds of day, ordinal to date, seconds to clock fields. Whichever one fails, the caller
    // sees the same ValueError showing the original timestamp.
    if (!session_calendar_detail::split_unix(unix_ts, &ordinal, &tod) ||
        c_ex_profile_date_from_ordinal(ordinal, &date) != 0 ||
        c_ex_profile_session_time_from_seconds(tod, &time) != 0) {
        return raise_timestamp_out_of_range(unix_ts);
    }
    // The constructor attaches time_zone as a label and shifts nothing, because the fields already
    // hold the final wall clock. The integer division drops digits below a microsecond: nanosecond
    // 123456789 becomes microsecond 123456.
    return g_datetime_api->DateTime_FromDateAndTime(
        date.year, date.month, date.day, time.hour, time.minute, time.second,
        static_cast<int>(time.nanosecond / kNanosecondsPerMicrosecond), self->time_zone, g_datetime_api->DateTimeType);
}

// The date of c_timestamp_to_datetime's datetime, so the two never disagree
// about midnight.
PyObject *timestamp_to_date(ExchangeProfileObject *self, double unix_ts) noexcept {
    if (record_of(self) == nullptr) {
        return nullptr;
    }
    uint32_t ordinal = 0;
    double tod = 0.0;
    session_date_t date{};
    if (!session_calendar_detail::split_unix(unix_ts, &ordinal, &tod) ||
        c_ex_profile_date_from_ordinal(ordinal, &date) != 0) {
        return raise_timestamp_out_of_range(unix_ts);
    }
    return make_pydate(date);
}

// Makes no test that t lies in the continuous session. The Python method asserts that before
// calling, so a C caller who needs the guarantee must test for it first.
std::optional<double> time_to_seconds(ExchangeProfileObject *self, PyObject *t, int adjusted) noexcept {
    if (record_of(self) == nullptr || require_type(t, g_datetime_api->TimeType, "t") < 0) {
        return std::nullopt;
    }
    double x = time_of_day(t);
    return adjusted ? c_ex_profile_break_adjusted(x) : x;
}

std::optional<double> timestamp_to_seconds(ExchangeProfileObject *self, double ts, int adjusted) noexcept {
    if (record_of(self) == nullptr) {
        return std::nullopt;
    }
    double x = unix_seconds_of_day(ts);
    return adjusted ? c_ex_profile_break_adjusted(x) : x;
}

std::optional<double> break_adjusted(ExchangeProfileObject *self, double seconds) noexcept {
    if (record_of(self) == nullptr) {
        return std::nullopt;
    }
    return c_ex_profile_break_adjusted(seconds);
}

// Whole trading days between the dates (signed) times the called profile's
// session length, plus the difference of the break-adjusted times of day.
double trading_time_between_fields(const exchange_profile_t *profile, const WallClock &start, const WallClock &end) {
    // Equal dates skip the lookup and keep zero days, leaving just the difference between the two
    // clocks. A failed lookup also ends as zero without an exception, whereas trading_days_between
    // raises for the same failure.
    int64_t days = 0;
    // A lookup that gives none counts as no whole day.
    if (c_ex_profile_date_compare(&start.date, &end.date) != 0 &&
        c_ex_profile_trading_days_between(&start.date, &end.date, &days) != 0) {
        days = 0;
    }
    // The clock difference may be negative and then takes back part of a counted day. With a count
    // of 1, a session length of 14400 and adjusted times of 12600 at the start and 1800 at the
    // end, the result is 14400 + (1800 - 12600) = 3600 seconds.
    return static_cast<double>(days) * profile->session_length_seconds +
           (c_ex_profile_break_adjusted(wall_clock_seconds(end)) -
            c_ex_profile_break_adjusted(wall_clock_seconds(start)));
}

// Only datetimes are read as datetimes; anything else is refused.
std::optional<double> trading_time_between(ExchangeProfileObject *self, PyObject *start, PyObject *end) noexcept {
    // Neither the order of the arguments nor their session phase is checked here, so a reversed
    // pair can give a negative result; the Python method adds both assertions. The wall-clock
    // fields are used as they stand: two datetimes in different zones are not brought to a common
    // one first.
    const exchange_profile_t *profile = record_of(self);
    if (profile == nullptr ||
        require_type(start, g_datetime_api->DateTimeType, "start_time") < 0 ||
        require_type(end, g_datetime_api->DateTimeType, "end_time") < 0) {
        return std::nullopt;
    }
    WallClock start_clock, end_clock;
    wall_clock_of_datetime(start, &start_clock);
    wall_clock_of_datetime(end, &end_clock);
    return trading_time_between_fields(profile, start_clock, end_clock);
}

// A failed trading-day step raises the RuntimeError of the routine that
// failed: the calendar-day step without a cache, the cache lookup with one.
std::nullptr_t raise_step_failure(const char *calendar_day_routine) {
    return raise_routine_failure(EX_TRADE_CALENDAR_CACHE == nullptr ? calendar_day_routine
                                                                    : "c_ex_profile_calendar_lookup",
                                 -1);
}

// A step of 0 days is passed on to the routine; the Python method refuses it while assertions are
// enabled. The result is built from the record the routine fills, so it is a new date object and
// never the argument itself.
PyObject *trading_days_before(ExchangeProfileObject *self, PyObject *market_date, size_t days) noexcept {
    session_date_t date, found{};
    if (record_of(self) == nullptr || date_operand(market_date, "market_date", &date) < 0) {
        return nullptr;
    }
    return c_ex_profile_trading_days_before(&date, days, &found) == 0 ? make_pydate(found)
                                                                       : raise_step_failure("c_ex_profile_days_before");
}

PyObject *trading_days_after(ExchangeProfileObject *self, PyObject *market_date, size_t days) noexcept {
    session_date_t date, found{};
    if (record_of(self) == nullptr || date_operand(market_date, "market_date", &date) < 0) {
        return nullptr;
    }
    return c_ex_profile_trading_days_after(&date, days, &found) == 0 ? make_pydate(found)
                                                                      : raise_step_failure("c_ex_profile_days_after");
}

std::optional<Py_ssize_t> trading_days_between(ExchangeProfileObject *self, PyObject *start_date,
                                               PyObject *end_date) noexcept {
    session_date_t start, end;
    if (record_of(self) == nullptr || date_operand(start_date, "start_date", &start) < 0 ||
        date_operand(end_date, "end_date", &end) < 0) {
        return std::nullopt;
    }
    int64_t count = 0;
    int code = c_ex_profile_trading_days_between(&start, &end, &count);
    // A failure is raised with the routine's name and code, so it cannot be mistaken for a count
    // of 0. Through the C table the caller still receives 0 and must look at the exception state.
    if (code != 0) {
        raise_routine_failure("c_ex_profile_trading_days_between", code);
        return std::nullopt;
    }
    return static_cast<Py_ssize_t>(count);
}

// Any nonzero previous searches backwards and 0 searches forwards. A failed search becomes a
// ValueError that quotes the date as the caller gave it.
PyObject *nearest_trading_date(ExchangeProfileObject *self, PyObject *market_date, int previous) noexcept {
    session_date_t date, found{};
    if (record_of(self) == nullptr || date_operand(market_date, "market_date", &date) < 0) {
        return nullptr;
    }
    return c_ex_profile_nearest_trading_date(&date, previous != 0, &found) == 0 ? make_pydate(found)
                                                                                : raise_no_nearest(market_date);
}

// The C method table's int, double and Py_ssize_t entries: the query's answer,
// or 0 with the exception set where it fails.
template <auto Query>
struct ZeroOnError;

// The primary template has no body, so a query matches by its signature or the table assignment
// does not compile. This form takes the queries that answer 1, 0 or -1. A caller in C must check
// for an exception after a 0, since it stands for both "no" and "failed".
template <typename... Args, int (*Query)(ExchangeProfileObject *, Args...) noexcept>
struct ZeroOnError<Query> {
    static int entry(ExchangeProfileObject *self, Args... args) noexcept {
        int truth = Query(self, args...);
        return truth < 0 ? 0 : truth;
    }
};

// Takes the queries that return an optional, which a plain C function pointer type cannot express.
// An empty one becomes T{}, that is 0.0 or 0, so a true zero and a failure look alike until the
// exception state is checked.
template <typename T, typename... Args, std::optional<T> (*Query)(ExchangeProfileObject *, Args...) noexcept>
struct ZeroOnError<Query> {
    static T entry(ExchangeProfileObject *self, Args... args) noexcept { return Query(self, args...).value_or(T{}); }
};

// ---------------------------------------------------------------------------
// Python methods: argument handling and assertions

PyObject *bool_result(int truth) { return truth < 0 ? nullptr : PyBool_FromLong(truth); }

// An empty optional must come with an exception already set: the null returned here goes straight
// to the interpreter, which reports a null without an exception as a SystemError.
PyObject *float_result(std::optional<double> value) { return value ? PyFloat_FromDouble(*value) : nullptr; }

// The null test stands for an omitted argument, not for None. An explicit None goes through
// PyObject_IsTrue and gives 0, so it turns break adjustment off. An object whose truth test raises
// gives -1 with that exception left set.
int to_flag(PyObject *value, int *out) {
    if (value == nullptr) {
        *out = 1;  // the default: break-adjusted
        return 0;
    }
    *out = PyObject_IsTrue(value);
    return *out < 0 ? -1 : 0;
}

// "Unsupported type for <what>: <type(value).__name__>"; returns null.
std::nullptr_t raise_unsupported(const char *what, PyObject *value) {
    Ref name = Ref::steal(type_name_of(value));
    if (name) {
        PyErr_Format(PyExc_TypeError, "Unsupported type for %s: %U", what, name.get());
    }
    return nullptr;
}

// The calendar callback's argument: a SessionDate's own record (bound first,
// so the callback never sees null), or a record made from another date the
// way SessionDate.from_pydate makes one.
const session_date_t *calendar_argument(PyObject *value, const char *what, session_date_t *scratch) {
    // The pointer returned is borrowed from value or points at scratch, so the caller must keep
    // both alive until the callback is done. A SessionDate is tested for first so that its own
    // record, day type included, reaches the callback instead of a rebuilt one.
    if (is_session_date(value)) {
        return session_date_bound_header(reinterpret_cast<SessionDateObject *>(value));
    }
    if (is_pydate(value)) {
        temporary_record(value, scratch);
        return scratch;
    }
    return raise_unsupported(what, value);
}

// x of a SessionTime (its record) or a datetime.time; a datetime is refused.
int phase_argument(PyObject *value, double *x) {
    if (PyObject_TypeCheck(value, &SessionTimeType)) {
        // The record holds nanoseconds, so a SessionTime can reach the phase rule with a finer
        // fraction than a datetime.time, which stops at microseconds.
        const session_time_t *record = session_time_record(value);
        if (record == nullptr) {
            return -1;
        }
        *x = clock_seconds(record->hour, record->minute, record->second, record->nanosecond);
        return 0;
    }
    if (is_pytime(value)) {
        *x = time_of_day(value);
        return 0;
    }
    raise_unsupported("session_time", value);
    return -1;
}

// TypeError "Invalid timestamp type <class '...'>, except a datetime, time or numeric."
std::nullptr_t raise_invalid_timestamp(PyObject *value) {
    PyErr_Format(PyExc_TypeError, "Invalid timestamp type %S, except a datetime, time or numeric.",
                 reinterpret_cast<PyObject *>(Py_TYPE(value)));
    return nullptr;
}

// datetime.fromtimestamp(value, tz) with the called object's zone.
PyObject *from_timestamp(ExchangeProfileObject *self, PyObject *value) {
    // Used where wall_clock_from_timestamp declines a number. Letting the datetime class convert
    // it means an out-of-range value or a NaN raises the exception Python users know, with no copy
    // of those messages here.
    Ref args = Ref::steal(PyTuple_Pack(2, value, self->time_zone));
    if (!args) {
        return nullptr;
    }
    return g_datetime_api->DateTime_FromTimestamp(reinterpret_cast<PyObject *>(g_datetime_api->DateTimeType),
                                                  args.get(), nullptr);
}

// The timestamp of an instant: .timestamp() of a datetime, and of
// datetime.combine(date.today(), t) for a time. Computed from the fields for a
// time and an exact datetime whose zone is None or a fixed offset; otherwise
// (a subclass may have its own timestamp()) the datetime module is asked.
int instant_timestamp(PyObject *value, double *out) {
    WallClock clock;
    // Three states: 1 when *out is filled, 0 when the value must go through the datetime module,
    // -1 with an exception set. It starts at 0, so a datetime subclass or a failed reading of
    // today's date falls through to the slow path.
    int computed = 0;
    if (is_pytime(value)) {
        // A time has no day, so it borrows today's date in the machine's local zone. The time's
        // own tzinfo and fold are still passed on below, as datetime.combine would carry them
        // over.
        if (today_in_local_zone(&clock.date)) {
            clock.hour = PyDateTime_TIME_GET_HOUR(value);
            clock.minute = PyDateTime_TIME_GET_MINUTE(value);
            clock.second = PyDateTime_TIME_GET_SECOND(value);
            clock.microsecond = PyDateTime_TIME_GET_MICROSECOND(value);
            computed = timestamp_of_wall_clock(clock, PyDateTime_TIME_GET_FOLD(value),
                                               PyDateTime_TIME_GET_TZINFO(value), out);
        }
    } else if (Py_IS_TYPE(value, g_datetime_api->DateTimeType)) {
        wall_clock_of_datetime(value, &clock);
        computed = timestamp_of_wall_clock(clock, PyDateTime_DATE_GET_FOLD(value), PyDateTime_DATE_GET_TZINFO(value),
                                           out);
    }
    if (computed != 0) {
        return computed < 0 ? -1 : 0;
    }
    // Declared outside the block because value is pointed at the combined datetime without a
    // reference of its own. Inside the block, the object would be freed before timestamp() is
    // called on it.
    Ref instant;
    if (is_pytime(value)) {
        Ref today = Ref::steal(
            PyObject_CallMethodNoArgs(reinterpret_cast<PyObject *>(g_datetime_api->DateType), g_names.today));
        if (!today) {
            return -1;
        }
        instant = Ref::steal(PyObject_CallMethodObjArgs(reinterpret_cast<PyObject *>(g_datetime_api->DateTimeType),
                                                        g_names.combine, today.get(), value, nullptr));
        if (!instant) {
            return -1;
        }
        value = instant.get();
    }
    Ref timestamp = Ref::steal(PyObject_CallMethodNoArgs(value, g_names.timestamp));
    return timestamp ? to_double(timestamp.get(), out) : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Python surface

PyObject *profile_trade_calendar(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"start_date", "end_date"};
    static const Signature signature{"trade_calendar", names, 2, 2, 2};
    PyObject *values[2];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    const exchange_profile_t *profile = record_of(as_profile(self));
    if (profile == nullptr) {
        return nullptr;
    }
    // These records back the pointers taken below when an argument is not a SessionDate, so they
    // must live in this frame until the callback returns.
    session_date_t start_scratch, end_scratch;
    const session_date_t *start = calendar_argument(values[0], "start_date", &start_scratch);
    if (start == nullptr) {
        return nullptr;
    }
    const session_date_t *end = calendar_argument(values[1], "end_date", &end_scratch);
    if (end == nullptr) {
        return nullptr;
    }
    // A profile without a callback and a callback that gives no range end in the same
    // RuntimeError, so the null pointer is never called.
    session_date_range_t *range = profile->trade_calendar != nullptr ? profile->trade_calendar(start, end) : nullptr;
    if (range == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "%S failed to get trade calendar from start_date=%S to end_date=%S", self,
                     values[0], values[1]);
        return nullptr;
    }
    // The new object owns the range from here on and frees it if it fails.
    return reinterpret_cast<PyObject *>(session_date_range_from_header(range, 1));
}

PyObject *profile_resolve_auction_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept {
    static const char *const names[] = {"session_time"};
    PyObject *value;
    double x;
    const exchange_profile_t *profile;
    // The checks run from left to right and stop at the first failure: argument count and names,
    // then the profile's record, then the value's type. profile and x hold usable values once all
    // three have passed.
    if (parse_one("resolve_auction_phase", names, args, nargs, kwnames, &value) < 0 ||
        (profile = record_of(as_profile(self))) == nullptr || phase_argument(value, &x) < 0) {
        return nullptr;
    }
    // Without a rule the value 0 is no member, and the enum says so.
    int phase = profile->resolve_auction_phase != nullptr ? profile->resolve_auction_phase(x) : 0;
    return enum_member("AuctionPhase", phase);
}

PyObject *profile_resolve_session_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept {
    static const char *const names[] = {"session_time"};
    PyObject *value;
    double x;
    const exchange_profile_t *profile;
    if (parse_one("resolve_session_phase", names, args, nargs, kwnames, &value) < 0 ||
        (profile = record_of(as_profile(self))) == nullptr || phase_argument(value, &x) < 0) {
        return nullptr;
    }
    // A profile without a rule returns the UNKNOWN member here, whereas
    // profile_resolve_auction_phase has no such member to fall back on and lets the enum lookup
    // fail.
    return enum_member("SessionPhase", own_session_phase(profile, x));
}

PyObject *profile_resolve_session_type(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept {
    static const char *const names[] = {"session_date"};
    PyObject *value;
    const exchange_profile_t *profile;
    if (parse_one("resolve_session_type", names, args, nargs, kwnames, &value) < 0 ||
        (profile = record_of(as_profile(self))) == nullptr) {
        return nullptr;
    }
    if (!is_pydate(value)) {
        return raise_unsupported("date", value);
    }
    session_date_t date{};
    read_date_fields(value, &date);
    // Just the year, month and day reach the rule, so a day type already stored in a SessionDate
    // has no say in the answer. Without a rule, every date counts as SESSION_TYPE_NORMINAL,
    // weekends included.
    uint16_t type = profile->resolve_session_type != nullptr
                        ? profile->resolve_session_type(date.year, date.month, date.day)
                        : uint16_t{SESSION_TYPE_NORMINAL};
    return enum_member("SessionType", type);
}

PyObject *profile_timestamp_to_datetime(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept {
    static const char *const names[] = {"unix_ts"};
    PyObject *value;
    double unix_ts;
    if (parse_one("timestamp_to_datetime", names, args, nargs, kwnames, &value) < 0 || to_double(value, &unix_ts) < 0) {
        return nullptr;
    }
    return timestamp_to_datetime(as_profile(self), unix_ts);
}

PyObject *profile_time_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"t", "break_adjusted"};
    static const Signature signature{"time_to_seconds", names, 2, 2, 1};
    PyObject *values[2];
    int adjusted;
    const exchange_profile_t *profile;
    // break_adjusted may be left out; its slot is then null and to_flag supplies 1. The time's
    // type is checked before the assertion below, which reads its fields through unchecked macros.
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        runtime::check_argument_type(values[0], g_datetime_api->TimeType, false, "t") < 0 ||
        to_flag(values[1], &adjusted) < 0 || (profile = record_of(as_profile(self))) == nullptr) {
        return nullptr;
    }
    // The test uses the called profile's rule, while the adjustment that follows uses the active
    // profile. With assertions disabled, a time outside the session is converted like any other.
    if (runtime::assertions_enabled() &&
        own_session_phase(profile, time_of_day(values[0])) != SESSION_PHASE_CONTINUOUS) {
        return raise_assertion(PyUnicode_FromFormat("%S not in continuous trading session", values[0]));
    }
    return float_result(time_to_seconds(as_profile(self), values[0], adjusted));
}

PyObject *profile_timestamp_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept {
    static const char *const names[] = {"t", "break_adjusted"};
    static const Signature signature{"timestamp_to_seconds", names, 2, 2, 1};
    PyObject *values[2];
    double ts;
    int adjusted;
    const exchange_profile_t *profile;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 || to_double(values[0], &ts) < 0 ||
        to_flag(values[1], &adjusted) < 0 || (profile = record_of(as_profile(self))) == nullptr) {
        return nullptr;
    }
    if (runtime::assertions_enabled() && own_session_phase(profile, unix_seconds_of_day(ts)) != SESSION_PHASE_CONTINUOUS) {
        // The message shows the converted float, not the object passed: a call with the int 100
        // reports 100.0. If the float cannot be made, its own exception is returned in place of
        // the assertion.
        Ref shown = Ref::steal(PyFloat_FromDouble(ts));
        return shown ? raise_assertion(PyUnicode_FromFormat("%S not in continuous trading session", shown.get()))
                     : nullptr;
    }
    return float_result(timestamp_to_seconds(as_profile(self), ts, adjusted));
}

PyObject *profile_break_adjusted(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"elapsed_seconds"};
    PyObject *value;
    double seconds;
    if (parse_one("break_adjusted", names, args, nargs, kwnames, &value) < 0 || to_double(value, &seconds) < 0) {
        return nullptr;
    }
    return float_result(break_adjusted(as_profile(self), seconds));
}

PyObject *profile_trading_time_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept {
    static const char *const names[] = {"start_time", "end_time"};
    static const Signature signature{"trading_time_between", names, 2, 2, 2};
    PyObject *values[2];
    ExchangeProfileObject *profile = as_profile(self);
    const exchange_profile_t *record;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        (record = record_of(profile)) == nullptr) {
        return nullptr;
    }
    // Read once, so the checks on each argument and the check on their order follow the same
    // setting within one call.
    const bool asserting = runtime::assertions_enabled();
    // Each argument's fields: computed straight from a number where the
    // conversion is plain arithmetic, else read from the datetime it gives.
    Ref converted[2];
    WallClock clocks[2];
    bool have_clock[2] = {false, false};
    // start_time is converted and checked completely before end_time is looked at, so when both
    // are bad the error reported is the one for start_time. The loop leaves either clocks[k]
    // filled or converted[k] holding an object to be read later.
    for (int k = 0; k < 2; ++k) {
        PyObject *given = values[k];
        int in_session = 1;
        if (is_number(given)) {
            int fast = wall_clock_from_timestamp(given, profile->time_zone, &clocks[k]);
            if (fast < 0) {
                return nullptr;
            }
            // A result of 0 is not an error: it says the value or zone is outside the fast path,
            // and the datetime made below either supplies the fields or raises. Only a negative
            // result arrives with an exception set.
            have_clock[k] = fast == 1;
            if (!have_clock[k]) {
                converted[k] = Ref::steal(from_timestamp(profile, given));
                if (!converted[k]) {
                    return nullptr;
                }
            }
            if (asserting) {
                double ts;
                if (to_double(given, &ts) < 0) {
                    return nullptr;
                }
                // The phase is tested on the active profile's clock, whereas the fields computed
                // above are in this object's time_zone.
                in_session = timestamp_in_market_session(profile, ts);
            }
        } else {
            // The type is not checked yet. While assertions are enabled, a value without a time()
            // method fails with AttributeError at the call below; otherwise it gets as far as the
            // type check after the comparison and raises TypeError there.
            converted[k] = Ref::borrow(given);
            if (asserting && Py_IS_TYPE(given, g_datetime_api->DateTimeType)) {
                // What c_time_in_market_session answers for .time() of an exact
                // datetime, without making it.
                in_session = own_session_phase(record, datetime_time_of_day(given)) == SESSION_PHASE_CONTINUOUS;
            } else if (asserting) {
                // A datetime subclass may define its own time(), so it is called rather than
                // bypassed. time_in_market_session then checks that a datetime.time really came
                // back.
                Ref time = Ref::steal(PyObject_CallMethodNoArgs(given, g_names.time));
                if (!time) {
                    return nullptr;
                }
                in_session = time_in_market_session(profile, time.get());
            }
        }
        // The error test must come first: -1 is nonzero and would otherwise pass the session test
        // below with an exception pending.
        if (in_session < 0) {
            return nullptr;
        }
        if (!in_session) {
            return raise_assertion(PyUnicode_FromFormat("%S not in trading session", given));
        }
    }
    if (asserting) {
        // Pairs whose comparison needs no Python call: same-type numbers, and
        // datetimes sharing a zone; the rest compare as Python compares them.
        int ordered = numbers_ordered(values[0], values[1]);
        // A negative answer from the two quick comparisons means "not my kind of pair" and sets no
        // exception, so the next one is tried. An int with a float ends in the general comparison;
        // there a negative answer is a real exception, such as the TypeError for a number against
        // a datetime.
        if (ordered < 0) {
            ordered = same_zone_datetimes_ordered(values[0], values[1]);
        }
        if (ordered < 0) {
            ordered = PyObject_RichCompareBool(values[0], values[1], Py_LE);
            if (ordered < 0) {
                return nullptr;
            }
        }
        if (!ordered) {
            return raise_assertion(PyUnicode_FromFormat("The end_time=%R must not prior to the start_time=%R",
                                                        values[1], values[0]));
        }
    }
    // c_trading_time_between's checks, in its order, for the arguments still held
    // as objects.
    static const char *const argument_names[] = {"start_time", "end_time"};
    for (int k = 0; k < 2; ++k) {
        // A number taken by the fast path has its fields already and holds no object in
        // converted[k], so it must be skipped here.
        if (!have_clock[k]) {
            if (require_type(converted[k].get(), g_datetime_api->DateTimeType, argument_names[k]) < 0) {
                return nullptr;
            }
            wall_clock_of_datetime(converted[k].get(), &clocks[k]);
        }
    }
    return float_result(trading_time_between_fields(record, clocks[0], clocks[1]));
}

PyObject *profile_is_market_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames) noexcept {
    static const char *const names[] = {"timestamp"};
    PyObject *value;
    if (parse_one("is_market_session", names, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    ExchangeProfileObject *profile = as_profile(self);
    if (is_number(value)) {
        double ts;
        // For a number or a time, the clock alone decides. The test for a trading day is made just
        // for datetimes, further down.
        return to_double(value, &ts) < 0 ? nullptr : bool_result(timestamp_in_market_session(profile, ts));
    }
    if (is_pytime(value)) {
        return bool_result(time_in_market_session(profile, value));
    }
    if (is_pydatetime(value)) {
        const exchange_profile_t *record = record_of(profile);
        if (record == nullptr) {
            return nullptr;
        }
        int trading = is_trading_day(profile, value);
        // Covers two outcomes at once: -1 becomes null with its exception, and 0 becomes False
        // without asking the phase rule.
        if (trading <= 0) {
            return bool_result(trading);
        }
        // The datetime's own clock fields are used and its tzinfo is not consulted, so the caller
        // must pass a datetime already expressed in the market's wall clock.
        return bool_result(own_session_phase(record, datetime_time_of_day(value)) == SESSION_PHASE_CONTINUOUS);
    }
    return raise_invalid_timestamp(value);
}

PyObject *profile_is_auction_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) noexcept {
    static const char *const names[] = {"timestamp"};
    PyObject *value;
    if (parse_one("is_auction_session", names, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    double ts;
    if (is_number(value)) {
        if (to_double(value, &ts) < 0) {
            return nullptr;
        }
    } else if (is_pytime(value) || is_pydatetime(value)) {
        // Unlike profile_is_market_session, which reads the clock fields directly, this goes
        // through an instant: a naive value is taken in the machine's local zone and then placed
        // on the active profile's clock. The clock tested can therefore differ from the one
        // written in the argument.
        if (instant_timestamp(value, &ts) < 0) {
            return nullptr;
        }
    } else {
        return raise_invalid_timestamp(value);
    }
    return bool_result(timestamp_in_auction_session(as_profile(self), ts));
}

namespace {

using DaysQuery = PyObject *(*)(ExchangeProfileObject *, PyObject *, size_t) noexcept;

// Shared body of the two trading-day methods, which differ in the name they parse under and the
// query they run. That name arrives as a parameter, so the signature is built on each call,
// whereas the argument names are the same for both and stay static.
PyObject *trading_days_step(const char *function, DaysQuery query, PyObject *self, PyObject *const *args,
                            Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"market_date", "days"};
    const Signature signature{function, names, 2, 2, 2};
    PyObject *values[2];
    uint64_t days;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        runtime::check_argument_type(values[0], g_datetime_api->DateType, false, "market_date") < 0 ||
        runtime::to_uint64(values[1], &days) < 0) {
        return nullptr;
    }
    // days is unsigned, so 0 is the one value this refuses. With assertions disabled, 0 goes on to
    // the query.
    if (runtime::assertions_enabled() && days < 1) {
        PyErr_SetString(PyExc_AssertionError, "days must be positive");
        return nullptr;
    }
    return query(as_profile(self), values[0], static_cast<size_t>(days));
}

}  // namespace

PyObject *profile_trading_days_before(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                      PyObject *kwnames) noexcept {
    return trading_days_step("trading_days_before", trading_days_before, self, args, nargs, kwnames);
}

PyObject *profile_trading_days_after(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) noexcept {
    return trading_days_step("trading_days_after", trading_days_after, self, args, nargs, kwnames);
}

PyObject *profile_trading_days_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept {
    static const char *const names[] = {"start_date", "end_date"};
    static const Signature signature{"trading_days_between", names, 2, 2, 2};
    PyObject *values[2];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        runtime::check_argument_type(values[0], g_datetime_api->DateType, false, "start_date") < 0 ||
        runtime::check_argument_type(values[1], g_datetime_api->DateType, false, "end_date") < 0) {
        return nullptr;
    }
    if (runtime::assertions_enabled()) {
        // Plain dates compare by their fields; anything else as Python compares it.
        int ordered = dates_ordered(values[0], values[1]);
        // dates_ordered takes two plain dates and answers -1 for other pairs, such as those with a
        // SessionDate or a datetime. Python then compares them, and a date against a datetime
        // raises TypeError. With assertions disabled, a reversed pair reaches the signed count
        // unchecked.
        if (ordered < 0 && (ordered = PyObject_RichCompareBool(values[0], values[1], Py_LE)) < 0) {
            return nullptr;
        }
        if (!ordered) {
            return raise_assertion(PyUnicode_FromFormat("The end_date=%R must not prior to the start_date=%R",
                                                        values[1], values[0]));
        }
    }
    std::optional<Py_ssize_t> count = trading_days_between(as_profile(self), values[0], values[1]);
    return count ? PyLong_FromSsize_t(*count) : nullptr;
}

PyObject *profile_nearest_trading_date(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept {
    static const char *const names[] = {"market_date", "method"};
    static const Signature signature{"nearest_trading_date", names, 2, 2, 1};
    PyObject *values[2];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        runtime::check_argument_type(values[0], g_datetime_api->DateType, false, "market_date") < 0) {
        return nullptr;
    }
    PyObject *method = values[1] != nullptr ? values[1] : g_names.previous;
    // A subclass of str is refused here with TypeError. None is let through on purpose: it matches
    // neither word below and ends in the ValueError that names the two accepted values.
    if (method != Py_None && !PyUnicode_CheckExact(method)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kIncorrectType, "method", "str", Py_TYPE(method)->tp_name);
        return nullptr;
    }
    // Literals passed from Python code are interned: identity answers most calls.
    int previous;
    // The None test must stand before PyUnicode_Compare, which accepts strings alone and would set
    // an exception for None. The pointer test ahead of it is a shortcut; an equal string that is a
    // different object still matches by content.
    if (method == g_names.previous || (method != Py_None && PyUnicode_Compare(method, g_names.previous) == 0)) {
        previous = 1;
    } else if (method == g_names.next || (method != Py_None && PyUnicode_Compare(method, g_names.next) == 0)) {
        previous = 0;
    } else {
        PyErr_SetString(PyExc_ValueError, "method must be either 'previous' or 'next'");
        return nullptr;
    }
    return nearest_trading_date(as_profile(self), values[0], previous);
}

PyObject *profile_is_trading_day(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"market_date"};
    PyObject *value;
    if (parse_one("is_trading_day", names, args, nargs, kwnames, &value) < 0 ||
        runtime::check_argument_type(value, g_datetime_api->DateType, false, "market_date") < 0) {
        return nullptr;
    }
    return bool_result(is_trading_day(as_profile(self), value));
}

// ---------------------------------------------------------------------------
// range_break

namespace {

// hour + minute / 60; seconds are ignored.
PyObject *hours_of(const session_time_t &time) { return PyFloat_FromDouble(time.hour + time.minute / kMinutesPerHour); }

// Appends {"bounds": [from, to], "pattern": "hour"}, taking over both numbers.
int append_span(PyObject *list, PyObject *from, PyObject *to) {
    // Both numbers are taken over before either is tested, so when one could not be made the other
    // is still released. Callers can therefore pass the result of hours_of or PyLong_FromLong
    // unchecked and look at the return value alone.
    Ref low = Ref::steal(from);
    Ref high = Ref::steal(to);
    if (!low || !high) {
        return -1;
    }
    Ref bounds = Ref::steal(PyList_New(2));
    Ref span = Ref::steal(PyDict_New());
    if (!bounds || !span) {
        return -1;
    }
    // PyList_SET_ITEM takes the reference without adding one, so release() must give it up, or it
    // would be dropped twice. PyList_Append adds its own reference, which is why span stays in its
    // Ref at the end.
    PyList_SET_ITEM(bounds.get(), 0, low.release());
    PyList_SET_ITEM(bounds.get(), 1, high.release());
    if (PyDict_SetItem(span.get(), g_names.bounds, bounds.get()) < 0 ||
        PyDict_SetItem(span.get(), g_names.pattern, g_names.hour) < 0) {
        return -1;
    }
    return PyList_Append(list, span.get());
}

// The SessionTime record of a profile field, or null (None, or an exception set).
const session_time_t *session_time_field(PyObject *field) {
    // Null has two meanings for the caller: None simply gives no span, while a wrong type leaves a
    // TypeError. The getter tells them apart with PyErr_Occurred.
    if (field == Py_None) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(field, &SessionTimeType)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "SessionTime", Py_TYPE(field)->tp_name);
        return nullptr;
    }
    return session_time_record(field);
}

bool is_time_min(const session_time_t &t) {
    return t.hour == 0 && t.minute == 0 && t.second == 0 && t.nanosecond == 0;
}

// The end-of-day mark is compared to its last nanosecond digit: 23:59:59 with nanosecond 0 is not
// the maximum, so a session ending there still gets a closing span.
bool is_time_max(const session_time_t &t) {
    return t.hour == 23 && t.minute == 59 && t.second == 59 && t.nanosecond == kTimeMaxNanosecond;
}

}  // namespace

// Collects the hours without trading in a fixed order: breaks as stored, then midnight to the
// start, then the end to midnight, so the list is not sorted by hour. It reads the Python fields
// of the object rather than its record, which is why record_of is not called.
PyObject *profile_get_range_break(PyObject *self, void *) noexcept {
    ExchangeProfileObject *profile = as_profile(self);
    Ref spans = Ref::steal(PyList_New(0));
    if (!spans) {
        return nullptr;
    }
    PyObject *breaks = profile->session_breaks;
    if (breaks != Py_None) {
        if (!PyTuple_Check(breaks)) {
            PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "tuple", Py_TYPE(breaks)->tp_name);
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(breaks); ++k) {
            PyObject *entry = PyTuple_GET_ITEM(breaks, k);
            if (!PyObject_TypeCheck(entry, &SessionBreakType)) {
                PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "SessionBreak", Py_TYPE(entry)->tp_name);
                return nullptr;
            }
            // The header is read without the usual accessor, so the null case is turned into a
            // ValueError by hand before it is dereferenced.
            const session_break_t *record = reinterpret_cast<SessionBreakObject *>(entry)->header;
            if (record == nullptr) {
                PyErr_SetString(PyExc_ValueError, "SessionBreak has no record");
                return nullptr;
            }
            // A break from 11:30 to 13:00 becomes the bounds [11.5, 13.0].
            if (append_span(spans.get(), hours_of(record->break_start), hours_of(record->break_end)) < 0) {
                return nullptr;
            }
        }
    }
    const session_time_t *start = session_time_field(profile->session_start);
    if (start == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    // A session starting at midnight has nothing before it and adds no span. A start of 09:30 adds
    // [0, 9.5].
    if (start != nullptr && !is_time_min(*start) &&
        append_span(spans.get(), PyLong_FromLong(0), hours_of(*start)) < 0) {
        return nullptr;
    }
    const session_time_t *end = session_time_field(profile->session_end);
    if (end == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    // A session ending at the last microsecond of the day adds nothing. An end of 15:00 adds
    // [15.0, 24], with 24 as the upper bound because no clock time can express the end of the day.
    if (end != nullptr && !is_time_max(*end) &&
        append_span(spans.get(), hours_of(*end), PyLong_FromLong(kHoursPerDay)) < 0) {
        return nullptr;
    }
    return spans.release();
}

// Entries answering with a truth, a double or a count go through ZeroOnError, since their C types
// have no room for a failure. Entries returning an object are stored directly, null being their
// failure value already. A new query must be assigned here, or its slot stays as the table's
// initialiser left it.
void prepare_profile_queries(ExchangeProfileMethods *table) {
    table->c_time_in_market_session = ZeroOnError<time_in_market_session>::entry;
    table->c_timestamp_in_market_session = ZeroOnError<timestamp_in_market_session>::entry;
    table->c_timestamp_in_auction_session = ZeroOnError<timestamp_in_auction_session>::entry;
    table->c_trade_calendar = trade_calendar;
    table->c_is_trading_day = ZeroOnError<is_trading_day>::entry;
    table->c_timestamp_to_datetime = timestamp_to_datetime;
    table->c_timestamp_to_date = timestamp_to_date;
    table->c_time_to_seconds = ZeroOnError<time_to_seconds>::entry;
    table->c_timestamp_to_seconds = ZeroOnError<timestamp_to_seconds>::entry;
    table->c_break_adjusted = ZeroOnError<break_adjusted>::entry;
    table->c_trading_time_between = ZeroOnError<trading_time_between>::entry;
    table->c_trading_days_before = trading_days_before;
    table->c_trading_days_after = trading_days_after;
    table->c_trading_days_between = ZeroOnError<trading_days_between>::entry;
    table->c_nearest_trading_date = nearest_trading_date;
}

}  // namespace vantorra::exchange_profile
