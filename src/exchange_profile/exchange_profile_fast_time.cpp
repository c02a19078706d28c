// Wall-clock fields of datetime.fromtimestamp(value, tz) for exact floats and
// ints with a fixed-offset zone, and the `start <= end` test of two numbers or
// of two datetimes sharing a zone, each decided the way the datetime module and
// the number types decide them.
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
    if (PyLong_CheckExact(value)) {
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
    if (!PyFloat_CheckExact(value)) {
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
    time_t timet = static_cast<time_t>(whole);
    struct tm utc;
    if (gmtime_r(&timet, &utc) == nullptr) {
        return false;
    }
    const int year = utc.tm_year + kTmYearBase;
    if (year < session_calendar_detail::MIN_YEAR || year > session_calendar_detail::MAX_YEAR) {
        return false;
    }
    const session_date_t date{static_cast<uint16_t>(year), static_cast<uint8_t>(utc.tm_mon + 1),
                              static_cast<uint8_t>(utc.tm_mday), 0};
    *ordinal = c_ex_profile_date_to_ordinal(&date);
    *second_of_day = int64_t{utc.tm_hour} * 3600 + int64_t{utc.tm_min} * 60 + std::min(kLastSecond, utc.tm_sec);
    return *ordinal != 0;
}

}  // namespace

int wall_clock_from_timestamp(PyObject *value, PyObject *tz, WallClock *out) {
    int64_t whole = 0;
    int microsecond = 0;
    if (!split_timestamp(value, &whole, &microsecond) || whole < kFirstUnixSecond || whole > kLastUnixSecond) {
        return 0;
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

}  // namespace vantorra::exchange_profile
