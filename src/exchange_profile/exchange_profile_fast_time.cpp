// Wall-clock fields of datetime.fromtimestamp(value, tz) for floats and ints
// with a fixed-offset zone or the local zone, datetime.timestamp() of wall-clock
// fields, and the `start <= end` test of two numbers or of two datetimes sharing
// a zone, each decided the way the datetime module and the number types decide
// them, so nothing is made only to be read back.
#include "exchange_profile/exchange_profile_fast_time.h"

#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "exchange_profile/session_calendar.h"
#include "exchange_profile/venuecal_state.h"

namespace vantorra::exchange_profile {
namespace {

constexpr double kMicrosecondsPerSecond = 1e6;
constexpr int kMicrosecondsPerSecondInt = 1000000;
constexpr int64_t kSecondsPerDay = 86400;   // 24 * 3600
constexpr int kLastSecond = 59;             // a leap second shows as :59
constexpr int kTmYearBase = 1900;
// Unix seconds of 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC: a whole
// second outside them gives a year the datetime type refuses.
constexpr int64_t kFirstUnixSecond = -62135596800;  // (1 - 719163) * 86400
constexpr int64_t kLastUnixSecond = 253402300799;   // (3652059 - 719163 + 1) * 86400 - 1

// The zone whose offset was read last, held so that its address stays its own;
// a datetime.timezone never changes its offset.
struct ZoneOffset {
    PyObject *zone = nullptr;
    int days = 0;
    int seconds = 0;
    int microseconds = 0;
} g_last_zone;

// The offset of a fixed-offset zone, as timezone.utcoffset(None) gives it.
// 1 when read, 0 for a zone of another kind, -1 with an exception set.
int zone_offset(PyObject *tz, const ZoneOffset **out) {
    if (tz == g_last_zone.zone) {
        *out = &g_last_zone;
        return 1;
    }
    if (!Py_IS_TYPE(tz, Py_TYPE(g_datetime_api->TimeZone_UTC))) {
        return 0;
    }
    PyObject *offset = PyObject_CallMethod(tz, "utcoffset", "O", Py_None);
    if (offset == nullptr) {
        return -1;
    }
    if (!Py_IS_TYPE(offset, g_datetime_api->DeltaType)) {
        Py_DECREF(offset);
        return 0;
    }
    Py_XSETREF(g_last_zone.zone, Py_NewRef(tz));
    g_last_zone.days = PyDateTime_DELTA_GET_DAYS(offset);
    g_last_zone.seconds = PyDateTime_DELTA_GET_SECONDS(offset);
    g_last_zone.microseconds = PyDateTime_DELTA_GET_MICROSECONDS(offset);
    Py_DECREF(offset);
    *out = &g_last_zone;
    return 1;
}

// Ties to the even integer, as the interpreter's time conversions round.
double round_half_even(double x) {
    volatile double rounded = std::round(x);
    if (std::fabs(x - rounded) == 0.5) {
        rounded = 2.0 * std::round(x / 2.0);
    }
    return rounded;
}

// Whole seconds and microseconds of a timestamp the way the interpreter splits
// one for fromtimestamp: the fraction scaled to microseconds, rounded half to
// even, carried into the seconds, so the microseconds lie in [0, 10^6). False
// for a value this path does not take (see wall_clock_from_timestamp).
bool split_timestamp(PyObject *value, int64_t *seconds, int *microseconds) {
    // A subclass converts as its value does: fromtimestamp reads the number itself.
    if (PyLong_Check(value)) {
        int overflow = 0;
        long long whole = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0 || (whole == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        *seconds = whole;
        *microseconds = 0;
        return true;
    }
    if (!PyFloat_Check(value)) {
        return false;
    }
    double d = PyFloat_AS_DOUBLE(value);
    if (std::isnan(d)) {
        return false;
    }
    double intpart;
    // volatile keeps each step a separate double operation, as in the interpreter.
    volatile double floatpart = std::modf(d, &intpart);
    floatpart = floatpart * kMicrosecondsPerSecond;
    floatpart = round_half_even(floatpart);
    if (floatpart >= kMicrosecondsPerSecond) {
        floatpart = floatpart - kMicrosecondsPerSecond;
        intpart += 1.0;
    } else if (floatpart < 0) {
        floatpart = floatpart + kMicrosecondsPerSecond;
        intpart -= 1.0;
    }
    // Also refuses infinities, whose fraction is 0.
    if (!(intpart >= static_cast<double>(kFirstUnixSecond) && intpart <= static_cast<double>(kLastUnixSecond))) {
        return false;
    }
    *seconds = static_cast<int64_t>(intpart);
    *microseconds = static_cast<int>(floatpart);
    return true;
}

// Unix seconds 1483228800 are 2017-01-01 00:00:00 UTC in POSIX time; a zone
// file with leap seconds shows them 27 seconds earlier.
constexpr time_t kLeapProbe = 1483228800;

// Whether the C library's gmtime is plain POSIX arithmetic for the zone it has
// loaded. A zone file with leap seconds (a "right/" zone) makes it count them,
// and datetime.fromtimestamp follows gmtime, so this path must too. Checked
// again whenever the library's zone state may have changed.
bool gmtime_is_posix() {
    static long checked_timezone = 0;
    static int checked_daylight = -1;
    static const char *checked_names[2] = {nullptr, nullptr};
    static bool posix = false;
    if (checked_daylight != daylight || checked_timezone != timezone || checked_names[0] != tzname[0] ||
        checked_names[1] != tzname[1]) {
        struct tm probe;
        posix = gmtime_r(&kLeapProbe, &probe) != nullptr && probe.tm_year == 117 && probe.tm_yday == 0 &&
                probe.tm_hour == 0 && probe.tm_min == 0 && probe.tm_sec == 0;
        checked_daylight = daylight;
        checked_timezone = timezone;
        checked_names[0] = tzname[0];
        checked_names[1] = tzname[1];
    }
    return posix;
}

// Whole Unix seconds broken down by the C library (localtime_r or gmtime_r),
// with the date they fall on; false when the library fails or the year lies
// outside 1 to 9999, where the datetime module raises.
bool break_down(int64_t whole, bool local, struct tm *out, session_date_t *date) {
    time_t timet = static_cast<time_t>(whole);
    if ((local ? localtime_r(&timet, out) : gmtime_r(&timet, out)) == nullptr) {
        return false;
    }
    const int year = out->tm_year + kTmYearBase;
    if (year < session_calendar_detail::MIN_YEAR || year > session_calendar_detail::MAX_YEAR) {
        return false;
    }
    *date = session_date_t{static_cast<uint16_t>(year), static_cast<uint8_t>(out->tm_mon + 1),
                           static_cast<uint8_t>(out->tm_mday), 0};
    return true;
}

// The UTC day ordinal and second of the day of whole Unix seconds (within years
// 1 to 9999) as gmtime gives them, a leap second showing as :59: computed here
// for POSIX time, read from gmtime otherwise. False when gmtime fails.
bool utc_day_and_second(int64_t whole, uint32_t *ordinal, int64_t *second_of_day) {
    if (gmtime_is_posix()) {
        const int64_t days = whole >= 0 ? whole / kSecondsPerDay : -((-whole + kSecondsPerDay - 1) / kSecondsPerDay);
        *ordinal = static_cast<uint32_t>(days + session_calendar_detail::UNIX_EPOCH_ORDINAL);
        *second_of_day = whole - days * kSecondsPerDay;
        return true;
    }
    struct tm utc;
    session_date_t date;
    if (!break_down(whole, false, &utc, &date)) {
        return false;
    }
    *ordinal = c_ex_profile_date_to_ordinal(&date);
    *second_of_day = int64_t{utc.tm_hour} * 3600 + int64_t{utc.tm_min} * 60 + std::min(kLastSecond, utc.tm_sec);
    return *ordinal != 0;
}

// Seconds from 0001-01-01 00:00:00 to the given wall clock, the day of
// 0001-01-01 counting as 1 as the datetime module counts it.
int64_t clock_to_seconds(uint32_t ordinal, int hour, int minute, int second) {
    return ((int64_t{ordinal} * 24 + hour) * 60 + minute) * 60 + second;
}

// datetime.timestamp()'s epoch in the same count.
constexpr int64_t kEpochSeconds = int64_t{session_calendar_detail::UNIX_EPOCH_ORDINAL} * kSecondsPerDay;
// How far apart two readings of a local clock may lie around a fold or a gap.
constexpr int64_t kMaxFoldSeconds = kSecondsPerDay;

// The local wall clock of Unix seconds u in the count above; false when the C
// library cannot break it down.
bool local_seconds(int64_t u, int64_t *out) {
    struct tm local;
    session_date_t date;
    if (!break_down(u, true, &local, &date)) {
        return false;
    }
    *out = clock_to_seconds(c_ex_profile_date_to_ordinal(&date), local.tm_hour, local.tm_min, local.tm_sec) -
           kEpochSeconds;
    return true;
}

// The Unix seconds of a naive local wall clock as datetime.timestamp() finds
// them: solve local(u) == t from both offsets seen around t, `fold` choosing
// the earlier or later of two solutions and the side of a gap. False when the
// C library cannot convert a reading.
bool naive_to_unix_seconds(uint32_t ordinal, int hour, int minute, int second, int fold, int64_t *out) {
    const int64_t t = clock_to_seconds(ordinal, hour, minute, second) - kEpochSeconds;
    int64_t lt, t1, t2;
    if (!local_seconds(t, &lt)) {
        return false;
    }
    const int64_t a = lt - t;
    const int64_t u1 = t - a;
    if (!local_seconds(u1, &t1)) {
        return false;
    }
    int64_t b;
    if (t1 == t) {
        // One solution; a second one lies a fold away when the offsets differ there.
        const int64_t probe = fold ? u1 + kMaxFoldSeconds : u1 - kMaxFoldSeconds;
        if (!local_seconds(probe, &lt)) {
            return false;
        }
        b = lt - probe;
        if (a == b) {
            *out = u1;
            return true;
        }
    } else {
        b = t1 - u1;
    }
    const int64_t u2 = t - b;
    if (!local_seconds(u2, &t2)) {
        return false;
    }
    if (t2 == t) {
        *out = u2;
    } else if (t1 == t) {
        *out = u1;
    } else {  // t falls in a gap
        *out = fold ? std::min(u1, u2) : std::max(u1, u2);
    }
    return true;
}

// The fields of datetime.fromtimestamp(whole + microsecond) in the local zone:
// 1 when read, 0 where the conversion (or its probe for a fold, which reads
// the local clock a day earlier) would fail and the caller must make it.
int local_wall_clock(int64_t whole, int microsecond, WallClock *out) {
    struct tm local;
    if (!break_down(whole, true, &local, &out->date)) {
        return 0;
    }
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = std::min(kLastSecond, local.tm_sec);
    out->microsecond = microsecond;
    // The fold probes fix no field, but where they fail the conversion raises.
    const int64_t result = clock_to_seconds(c_ex_profile_date_to_ordinal(&out->date), out->hour, out->minute,
                                            out->second) - kEpochSeconds;
    int64_t probe = 0;
    if (!local_seconds(whole - kMaxFoldSeconds, &probe)) {
        return 0;
    }
    const int64_t transition = result - probe - kMaxFoldSeconds;
    if (transition < 0 && !local_seconds(whole + transition, &probe)) {
        return 0;
    }
    return 1;
}

}  // namespace

int wall_clock_from_timestamp(PyObject *value, PyObject *tz, WallClock *out) {
    int64_t whole = 0;
    int microsecond = 0;
    if (!split_timestamp(value, &whole, &microsecond) || whole < kFirstUnixSecond || whole > kLastUnixSecond) {
        return 0;
    }
    if (tz == Py_None) {
        return local_wall_clock(whole, microsecond, out);
    }
    const ZoneOffset *offset = nullptr;
    int zone = zone_offset(tz, &offset);
    if (zone <= 0) {
        return zone;
    }
    uint32_t utc_ordinal = 0;
    int64_t utc_second = 0;
    if (!utc_day_and_second(whole, &utc_ordinal, &utc_second)) {
        return 0;
    }
    // The offset's timedelta is normalised: days signed, seconds in [0, 86400),
    // microseconds in [0, 10^6); carry the sum the way datetime + timedelta does.
    int us = microsecond + offset->microseconds;
    int64_t clock = utc_second + offset->seconds + (us >= kMicrosecondsPerSecondInt ? 1 : 0);
    us %= kMicrosecondsPerSecondInt;
    int64_t day_shift = clock / kSecondsPerDay;  // clock is never negative
    clock %= kSecondsPerDay;
    int64_t ordinal = int64_t{utc_ordinal} + offset->days + day_shift;
    if (ordinal < 1 || ordinal > int64_t{session_calendar_detail::MAX_ORDINAL}) {
        return 0;  // datetime + timedelta raises OverflowError here
    }
    out->date = session_date_t{};
    if (c_ex_profile_date_from_ordinal(static_cast<uint32_t>(ordinal), &out->date) != 0) {
        return 0;
    }
    out->hour = static_cast<int>(clock / 3600);
    out->minute = static_cast<int>(clock / 60 % 60);
    out->second = static_cast<int>(clock % 60);
    out->microsecond = us;
    return 1;
}

void wall_clock_of_datetime(PyObject *datetime, WallClock *out) {
    out->date = session_date_t{};
    out->date.year = static_cast<uint16_t>(PyDateTime_GET_YEAR(datetime));
    out->date.month = static_cast<uint8_t>(PyDateTime_GET_MONTH(datetime));
    out->date.day = static_cast<uint8_t>(PyDateTime_GET_DAY(datetime));
    out->hour = PyDateTime_DATE_GET_HOUR(datetime);
    out->minute = PyDateTime_DATE_GET_MINUTE(datetime);
    out->second = PyDateTime_DATE_GET_SECOND(datetime);
    out->microsecond = PyDateTime_DATE_GET_MICROSECOND(datetime);
}

int timestamp_of_wall_clock(const WallClock &clock, int fold, PyObject *tzinfo, double *out) {
    const uint32_t ordinal = c_ex_profile_date_to_ordinal(&clock.date);
    if (ordinal == 0) {
        return 0;
    }
    if (tzinfo == Py_None) {
        int64_t seconds = 0;
        if (!naive_to_unix_seconds(ordinal, clock.hour, clock.minute, clock.second, fold, &seconds)) {
            return 0;
        }
        *out = static_cast<double>(seconds) + clock.microsecond / kMicrosecondsPerSecond;
        return 1;
    }
    const ZoneOffset *offset = nullptr;
    int zone = zone_offset(tzinfo, &offset);
    if (zone <= 0) {
        return zone;
    }
    // (datetime - epoch).total_seconds(): whole microseconds, divided by 10^6
    // with one rounding, as the int division does while both fit a double.
    constexpr int64_t kMicrosecondsPerDay = kSecondsPerDay * kMicrosecondsPerSecondInt;
    const int64_t utc_microseconds =
        (clock_to_seconds(ordinal, clock.hour, clock.minute, clock.second) - kEpochSeconds) *
            kMicrosecondsPerSecondInt +
        clock.microsecond -
        (offset->days * kMicrosecondsPerDay + int64_t{offset->seconds} * kMicrosecondsPerSecondInt +
         offset->microseconds);
    constexpr int64_t kExactInDouble = int64_t{1} << 53;
    if (utc_microseconds > kExactInDouble || utc_microseconds < -kExactInDouble) {
        return 0;
    }
    *out = static_cast<double>(utc_microseconds) / kMicrosecondsPerSecond;
    return 1;
}

int today_in_local_zone(session_date_t *out) {
    // date.today() is date.fromtimestamp(time.time()): the clock's nanoseconds
    // as the float time.time() gives, floored to a second, in the local zone.
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    const int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    volatile double seconds = ns % 1000000000 == 0 ? static_cast<double>(ns / 1000000000)
                                                   : static_cast<double>(ns) / 1e9;
    struct tm local;
    return break_down(static_cast<int64_t>(std::floor(seconds)), true, &local, out) ? 1 : 0;
}

int numbers_ordered(PyObject *a, PyObject *b) {
    if (PyFloat_CheckExact(a) && PyFloat_CheckExact(b)) {
        return PyFloat_AS_DOUBLE(a) <= PyFloat_AS_DOUBLE(b);
    }
    if (PyLong_CheckExact(a) && PyLong_CheckExact(b)) {
        int overflow_a = 0, overflow_b = 0;
        long long x = PyLong_AsLongLongAndOverflow(a, &overflow_a);
        long long y = PyLong_AsLongLongAndOverflow(b, &overflow_b);
        if (overflow_a == 0 && overflow_b == 0) {
            return x <= y;
        }
    }
    return -1;
}

int same_zone_datetimes_ordered(PyObject *a, PyObject *b) {
    PyTypeObject *type = g_datetime_api->DateTimeType;
    if (!Py_IS_TYPE(a, type) || !Py_IS_TYPE(b, type) ||
        PyDateTime_DATE_GET_TZINFO(a) != PyDateTime_DATE_GET_TZINFO(b)) {
        return -1;
    }
    WallClock x, y;
    wall_clock_of_datetime(a, &x);
    wall_clock_of_datetime(b, &y);
    // Field by field from the year down; fold takes no part.
    const int left[] = {x.date.year, x.date.month, x.date.day, x.hour, x.minute, x.second, x.microsecond};
    const int right[] = {y.date.year, y.date.month, y.date.day, y.hour, y.minute, y.second, y.microsecond};
    return std::lexicographical_compare(right, right + 7, left, left + 7) ? 0 : 1;
}

int dates_ordered(PyObject *a, PyObject *b) {
    PyTypeObject *type = g_datetime_api->DateType;
    if (!Py_IS_TYPE(a, type) || !Py_IS_TYPE(b, type)) {
        return -1;
    }
    const auto fields = [](PyObject *date) {
        return session_date_t{static_cast<uint16_t>(PyDateTime_GET_YEAR(date)),
                              static_cast<uint8_t>(PyDateTime_GET_MONTH(date)),
                              static_cast<uint8_t>(PyDateTime_GET_DAY(date)), 0};
    };
    const session_date_t x = fields(a), y = fields(b);
    return c_ex_profile_date_compare(&x, &y) <= 0 ? 1 : 0;
}

}  // namespace vantorra::exchange_profile
