// Calendar arithmetic on the session records: Gregorian dates, Unix timestamp
// conversions under the active profile, break adjustment, trade-calendar lookups
// and profile activation. Plain functions over the profile library's globals.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <bit>
#include <ctime>
#include <limits>

#include "abi/session_records.h"
#include "platform/venuecore/venuecore.h"

namespace vantorra::session_calendar_detail {

inline constexpr uint16_t MIN_YEAR = 1;
inline constexpr uint16_t MAX_YEAR = 9999;
inline constexpr uint32_t MAX_ORDINAL = 3652059;   // 9999-12-31, with 0001-01-01 as 1
inline constexpr uint32_t UNIX_EPOCH_ORDINAL = 719163;  // 1970-01-01
inline constexpr double SECONDS_PER_MINUTE = 60.0;
inline constexpr double SECONDS_PER_HOUR = 3600.0;   // 60 * 60
inline constexpr double SECONDS_PER_DAY = 86400.0;   // 24 * 3600
inline constexpr double NANOSECONDS_PER_SECOND = 1e9;
inline constexpr uint32_t DAYS_PER_400_YEARS = 146097;  // 400 * 365 + 97 leap days
inline constexpr uint32_t DAYS_PER_100_YEARS = 36524;   // 100 * 365 + 24 leap days
inline constexpr uint32_t DAYS_PER_4_YEARS = 1461;      // 4 * 365 + 1 leap day
inline constexpr uint32_t DAYS_PER_YEAR = 365;
inline constexpr uint32_t MAX_NANOSECOND = 999999999;
// 2^63 as a double: the first value whose truncation no longer fits int64.
inline constexpr double INT64_LIMIT = 9223372036854775808.0;

inline constexpr uint8_t DAYS_IN_MONTH[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before each month of a common year.
inline constexpr uint16_t DAYS_BEFORE_MONTH[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr uint32_t days_before_month(uint8_t month, bool leap) {
    return DAYS_BEFORE_MONTH[month] + ((leap && month > 2) ? 1u : 0u);
}

// The month of each day of the year (counted from 0), for common and leap years.
inline constexpr auto MONTH_OF_YEAR_DAY = [] {
    std::array<std::array<uint8_t, 366>, 2> table{};
    for (int leap = 0; leap < 2; ++leap) {
        uint8_t m = 1;
        for (uint32_t r = 0; r < 366; ++r) {
            while (m < 12 && days_before_month(static_cast<uint8_t>(m + 1), leap != 0) <= r) ++m;
            table[leap][r] = m;
        }
    }
    return table;
}();

// Month and day of day-of-year r (from 0, below 366) in a year of the given leap kind.
inline void month_day_of_year_day(bool leap, uint32_t r, uint8_t *month, uint8_t *day) {
    const uint8_t m = MONTH_OF_YEAR_DAY[leap ? 1 : 0][r];
    *month = m;
    *day = static_cast<uint8_t>(r - days_before_month(m, leap) + 1);
}

static_assert(MONTH_OF_YEAR_DAY[0][58] == 2 && MONTH_OF_YEAR_DAY[0][59] == 3 && MONTH_OF_YEAR_DAY[1][59] == 2 &&
              MONTH_OF_YEAR_DAY[1][365] == 12 && MONTH_OF_YEAR_DAY[0][0] == 1);

// Truncates v toward zero into *out; false when v is NaN or its truncation lies
// outside int64, where a plain conversion would be undefined.
inline bool trunc_to_int64(double v, int64_t *out) {
    // No double lies strictly between -2^63 - 1 and -2^63, so testing v itself
    // is testing its truncation; the conversion truncates.
    if (!(v >= -INT64_LIMIT && v < INT64_LIMIT)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// Day type of a date under the active profile: 1 without a profile or a rule.
inline uint16_t active_session_type(uint16_t year, uint8_t month, uint8_t day) {
    exchange_profile_t *p = EX_PROFILE;
    if (p == nullptr || p->resolve_session_type == nullptr) return SESSION_TYPE_NORMINAL;
    return p->resolve_session_type(year, month, day);
}

inline double active_tz_offset() {
    exchange_profile_t *p = EX_PROFILE;
    return p == nullptr ? 0.0 : p->tz_offset_seconds;
}

inline bool ordinal_in_range(double d) { return d >= 1.0 && d <= static_cast<double>(MAX_ORDINAL); }

}  // namespace vantorra::session_calendar_detail

// Listener bookkeeping of this shared object: the depth of activation walks in
// progress, and the nodes released during a walk. A deferred node keeps its `next`
// for walks positioned on it; its `user_data` chains the deferred nodes.
inline int vantorra_profile_listener_walk_depth = 0;
inline profile_listener_t *vantorra_profile_listener_deferred = nullptr;

// ---------------------------------------------------------------------------
// Dates

inline bool c_ex_profile_is_leap_year(uint16_t year) {
    using namespace vantorra::session_calendar_detail;
    if (year < MIN_YEAR || year > MAX_YEAR) return false;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline uint8_t c_ex_profile_days_in_month(uint16_t year, uint8_t month) {
    using namespace vantorra::session_calendar_detail;
    if (year < MIN_YEAR || year > MAX_YEAR || month < 1 || month > 12) return 0;
    if (month == 2 && c_ex_profile_is_leap_year(year)) return 29;
    return DAYS_IN_MONTH[month];
}

inline bool c_ex_profile_date_is_valid(const session_date_t *date) {
    if (date == nullptr) return false;
    uint8_t dim = c_ex_profile_days_in_month(date->year, date->month);
    return dim != 0 && date->day >= 1 && date->day <= dim;
}

// <0, 0 or >0 as a is before, equal to or after b by year, month and day; the day
// type takes no part. A null date orders before every date.
inline int c_ex_profile_date_compare(const session_date_t *a, const session_date_t *b) {
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    if (a->year != b->year) return a->year < b->year ? -1 : 1;
    if (a->month != b->month) return a->month < b->month ? -1 : 1;
    if (a->day != b->day) return a->day < b->day ? -1 : 1;
    return 0;
}

inline uint32_t c_ex_profile_date_to_ordinal(const session_date_t *date) {
    if (!c_ex_profile_date_is_valid(date)) return 0;
    uint32_t y = date->year - 1u;
    bool leap = c_ex_profile_is_leap_year(date->year);
    return vantorra::session_calendar_detail::days_before_month(date->month, leap) +
           365u * y + y / 4u - y / 100u + y / 400u + date->day;
}

// Writes year, month and day only: out's session_type keeps what it held.
inline int c_ex_profile_date_from_ordinal(uint32_t ordinal, session_date_t *out) {
    using namespace vantorra::session_calendar_detail;
    if (out == nullptr || ordinal < 1 || ordinal > MAX_ORDINAL) return -1;
    uint32_t r = ordinal - 1;
    uint32_t k400 = r / DAYS_PER_400_YEARS;
    r %= DAYS_PER_400_YEARS;
    uint32_t k100 = r / DAYS_PER_100_YEARS;
    if (k100 == 4) k100 = 3;  // the last day of a 400-year cycle
    r -= DAYS_PER_100_YEARS * k100;
    uint32_t k4 = r / DAYS_PER_4_YEARS;
    r %= DAYS_PER_4_YEARS;
    uint32_t k1 = r / DAYS_PER_YEAR;
    if (k1 == 4) k1 = 3;  // the leap day closing a 4-year cycle
    r -= DAYS_PER_YEAR * k1;
    auto year = static_cast<uint16_t>(400 * k400 + 100 * k100 + 4 * k4 + k1 + 1);
    uint8_t month = 0, day = 0;
    month_day_of_year_day(c_ex_profile_is_leap_year(year), r, &month, &day);
    out->year = year;
    out->month = month;
    out->day = day;
    return 0;
}

// Writes year, month and day only.
inline int c_ex_profile_date_from_year_day(uint16_t year, uint32_t day_of_year, session_date_t *out) {
    using namespace vantorra::session_calendar_detail;
    if (out == nullptr || year < MIN_YEAR || year > MAX_YEAR) return -1;
    bool leap = c_ex_profile_is_leap_year(year);
    if (day_of_year >= (leap ? 366u : 365u)) return -1;
    uint8_t month = 0, day = 0;
    month_day_of_year_day(leap, day_of_year, &month, &day);
    out->year = year;
    out->month = month;
    out->day = day;
    return 0;
}

// The following day, carrying src's day type; src and out may be the same record.
inline int c_ex_profile_next_day(const session_date_t *src, session_date_t *out) {
    if (src == nullptr || out == nullptr || !c_ex_profile_date_is_valid(src)) return -1;
    session_date_t d = *src;
    if (d.day < c_ex_profile_days_in_month(d.year, d.month)) {
        ++d.day;
    } else if (d.month < 12) {
        ++d.month;
        d.day = 1;
    } else {
        if (d.year >= vantorra::session_calendar_detail::MAX_YEAR) return -1;
        ++d.year;
        d.month = 1;
        d.day = 1;
    }
    *out = d;
    return 0;
}

// The date n days later. n of 0 and 1 carry src's day type; larger n write year,
// month and day only. A step past 9999-12-31 fails with out untouched.
inline int c_ex_profile_days_after(const session_date_t *src, uint64_t n, session_date_t *out) {
    if (src == nullptr || out == nullptr || !c_ex_profile_date_is_valid(src)) return -1;
    if (n == 0) {
        *out = *src;
        return 0;
    }
    if (n == 1) return c_ex_profile_next_day(src, out);
    uint32_t o = c_ex_profile_date_to_ordinal(src);
    uint64_t room = vantorra::session_calendar_detail::MAX_ORDINAL - o;
    if (n > room) return -1;
    return c_ex_profile_date_from_ordinal(o + static_cast<uint32_t>(n), out);
}

// The date n days earlier, with the same day-type rules as c_ex_profile_days_after.
inline int c_ex_profile_days_before(const session_date_t *src, uint64_t n, session_date_t *out) {
    if (src == nullptr || out == nullptr || !c_ex_profile_date_is_valid(src)) return -1;
    if (n == 0) {
        *out = *src;
        return 0;
    }
    if (n == 1) {
        session_date_t d = *src;
        if (d.day > 1) {
            --d.day;
        } else if (d.month > 1) {
            --d.month;
            d.day = c_ex_profile_days_in_month(d.year, d.month);
        } else {
            if (d.year <= vantorra::session_calendar_detail::MIN_YEAR) return -1;
            --d.year;
            d.month = 12;
            d.day = 31;
        }
        *out = d;
        return 0;
    }
    uint32_t o = c_ex_profile_date_to_ordinal(src);
    uint64_t room = o - 1u;
    if (n > room) return -1;
    return c_ex_profile_date_from_ordinal(o - static_cast<uint32_t>(n), out);
}

// ---------------------------------------------------------------------------
// Times of day under the active profile

// Trading seconds since the session start with the breaks removed: a time inside
// a break counts as the break's start. 0.0 without an active profile.
inline double c_ex_profile_break_adjusted(double seconds_of_day) {
    const exchange_profile_t *p = EX_PROFILE;
    if (p == nullptr) return 0.0;
    double x = seconds_of_day;
    if (x <= p->session_start_ts) return x - p->session_start_ts;
    if (x >= p->session_end_ts) return x + p->session_length_seconds - p->session_end_ts;
    double t = 0.0;
    for (const session_break_t *b = p->session_breaks; b != nullptr; b = b->next_break) {
        if (x > b->break_end_ts) {
            t += b->break_length_seconds;
        } else if (x > b->break_start_ts) {
            t += x - b->break_start_ts;
        } else {
            break;
        }
    }
    return x - t - p->session_start_ts;
}

// Fails for a NaN, an infinity or a value too large for the integer fields. Other
// values outside the day keep the truncating arithmetic, each clock field stored
// as its low 8 bits and the nanosecond clamped to 0..999,999,999.
inline int c_ex_profile_session_time_from_seconds(double seconds_of_day, session_time_t *out) {
    using namespace vantorra::session_calendar_detail;
    if (out == nullptr || !std::isfinite(seconds_of_day)) return -1;
    double x = seconds_of_day;
    int64_t hour = 0, minute = 0, second = 0, nano = 0;
    if (!trunc_to_int64(x / SECONDS_PER_HOUR, &hour)) return -1;
    double r = x - static_cast<double>(hour) * SECONDS_PER_HOUR;
    if (!trunc_to_int64(r / SECONDS_PER_MINUTE, &minute)) return -1;
    if (!trunc_to_int64(r - static_cast<double>(minute) * SECONDS_PER_MINUTE, &second)) return -1;
    if (!trunc_to_int64((x - std::trunc(x)) * NANOSECONDS_PER_SECOND, &nano)) return -1;
    if (nano < 0) nano = 0;
    if (nano > MAX_NANOSECOND) nano = MAX_NANOSECOND;

    session_time_t t;
    t.elapsed_seconds = c_ex_profile_break_adjusted(x);
    t.nanosecond = static_cast<uint32_t>(nano);
    t.hour = static_cast<uint8_t>(static_cast<uint64_t>(hour) & 0xFFu);
    t.minute = static_cast<uint8_t>(static_cast<uint64_t>(minute) & 0xFFu);
    t.second = static_cast<uint8_t>(static_cast<uint64_t>(second) & 0xFFu);
    const exchange_profile_t *p = EX_PROFILE;
    int phase = (p != nullptr && p->resolve_session_phase != nullptr) ? p->resolve_session_phase(x)
                                                                      : int{SESSION_PHASE_UNKNOWN};
    t.session_phase = static_cast<uint8_t>(static_cast<unsigned>(phase) & 0xFFu);
    *out = t;
    return 0;
}

// ---------------------------------------------------------------------------
// Unix timestamps split into a day and seconds of the day under the active offset

namespace vantorra::session_calendar_detail {

// std::fmod(s, 86400.0), bit for bit (the sign of a zero result included), with
// one division instead of the library's bitwise loop. Below 2^52 in magnitude
// q * 86400 and s - q * 86400 are exact, and the quotient q can only be one
// step off the true one, which the two corrections take back.
inline double fmod_day(double s) {
    if (!(std::fabs(s) < 0x1p52)) return std::fmod(s, SECONDS_PER_DAY);
    const double q = std::trunc(s / SECONDS_PER_DAY);
    double r = s - q * SECONDS_PER_DAY;
    if (s >= 0 && r < 0) r += SECONDS_PER_DAY;
    if (s < 0 && r > 0) r -= SECONDS_PER_DAY;
    return r == 0 ? std::copysign(0.0, s) : r;
}

// Day ordinal of ts by floor division, as the session dates take it (no
// rollover); false when ts is not finite or the day lies outside years 1..9999.
inline bool unix_day_ordinal(double ts, uint32_t *ordinal) {
    if (!std::isfinite(ts)) return false;
    double d = std::floor((ts + active_tz_offset()) / SECONDS_PER_DAY) + UNIX_EPOCH_ORDINAL;
    if (!ordinal_in_range(d)) return false;
    *ordinal = static_cast<uint32_t>(d);
    return true;
}

// Seconds of the day of ts in [0, 86400): a tiny negative remainder that rounds
// up to a whole day is midnight (0), as in split_unix. NaN stays NaN.
inline double unix_seconds_of_day(double ts) {
    double r = fmod_day(ts + active_tz_offset());
    if (r < 0) r += SECONDS_PER_DAY;
    return r >= SECONDS_PER_DAY ? 0.0 : r;
}

// Day ordinal and seconds of the day of ts, as the date-time conversions take
// them: a time of day that rolls over to midnight moves to the next day. The
// day is read off the remainder (s less its remainder is a whole number of
// days, exactly, within years 1..9999), so the two always agree, also where the
// quotient s / 86400 rounds across a whole day. False when ts is not finite or
// its day lies outside 0001-01-01..9999-12-31.
inline bool split_unix(double ts, uint32_t *ordinal, double *tod) {
    if (!std::isfinite(ts)) return false;
    const double s = ts + active_tz_offset();
    double r = fmod_day(s);
    double d = (s - r) / SECONDS_PER_DAY + UNIX_EPOCH_ORDINAL;
    if (r < 0) {
        r += SECONDS_PER_DAY;
        d -= 1.0;
    }
    // A tiny negative remainder rounds up to a whole day: midnight of the next.
    if (r >= SECONDS_PER_DAY) {
        r = 0.0;
        d += 1.0;
    }
    if (!ordinal_in_range(d)) return false;
    *ordinal = static_cast<uint32_t>(d);
    *tod = r;
    return true;
}

}  // namespace vantorra::session_calendar_detail

// ---------------------------------------------------------------------------
// Session dates and date-times under the active profile

// A new zeroed record the caller frees with free(); the date is not validated.
inline session_date_t *c_ex_profile_session_date_new(uint16_t year, uint8_t month, uint8_t day) {
    auto *d = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (d == nullptr) return nullptr;
    d->year = year;
    d->month = month;
    d->day = day;
    d->session_type = vantorra::session_calendar_detail::active_session_type(year, month, day);
    return d;
}

// Stores a date into an existing record, without a validity test, with the day
// type of the active profile.
inline int c_ex_profile_session_date_init(session_date_t *date, uint16_t year, uint8_t month,
                                          uint8_t day) {
    if (date == nullptr) return -1;
    date->year = year;
    date->month = month;
    date->day = day;
    date->session_type = vantorra::session_calendar_detail::active_session_type(year, month, day);
    return 0;
}

inline int c_ex_profile_session_date_from_unix(double ts, session_date_t *out) {
    using namespace vantorra::session_calendar_detail;
    uint32_t ordinal = 0;
    if (out == nullptr || !unix_day_ordinal(ts, &ordinal)) return -1;
    c_ex_profile_date_from_ordinal(ordinal, out);
    out->session_type = active_session_type(out->year, out->month, out->day);
    return 0;
}

// The Unix time of the date's local midnight under the active profile.
inline double c_ex_profile_session_date_to_unix(const session_date_t *date) {
    using namespace vantorra::session_calendar_detail;
    if (!c_ex_profile_date_is_valid(date)) return std::numeric_limits<double>::quiet_NaN();
    int64_t days = static_cast<int64_t>(c_ex_profile_date_to_ordinal(date)) - UNIX_EPOCH_ORDINAL;
    double t = static_cast<double>(days) * SECONDS_PER_DAY;
    const exchange_profile_t *p = EX_PROFILE;
    if (p != nullptr) t -= p->tz_offset_seconds;
    return t;
}

inline int c_ex_profile_session_datetime_from_unix(double ts, session_datetime_t *out) noexcept {
    using namespace vantorra::session_calendar_detail;
    uint32_t ordinal = 0;
    double tod = 0.0;
    if (out == nullptr || !split_unix(ts, &ordinal, &tod)) return -1;
    c_ex_profile_date_from_ordinal(ordinal, &out->date);
    out->date.session_type = active_session_type(out->date.year, out->date.month, out->date.day);
    c_ex_profile_session_time_from_seconds(tod, &out->time);
    out->timestamp = ts;
    out->ts = tod;
    out->ordinal = ordinal;
    return 0;
}

// Re-points a date-time to ts in place; the date part is rewritten only when the
// day differs from the record's ordinal. On failure the record is unchanged.
inline int c_ex_profile_session_datetime_update(session_datetime_t *dt, double ts) {
    using namespace vantorra::session_calendar_detail;
    uint32_t ordinal = 0;
    double tod = 0.0;
    if (dt == nullptr || !split_unix(ts, &ordinal, &tod)) return -1;
    if (ordinal != dt->ordinal) {
        c_ex_profile_date_from_ordinal(ordinal, &dt->date);
        dt->date.session_type = active_session_type(dt->date.year, dt->date.month, dt->date.day);
        dt->ordinal = ordinal;
    }
    c_ex_profile_session_time_from_seconds(tod, &dt->time);
    dt->timestamp = ts;
    dt->ts = tod;
    return 0;
}

// ---------------------------------------------------------------------------
// Trade calendar

namespace vantorra::session_calendar_detail {

// Year, month and day packed so that integer order is date order, from one
// load of the record's first four bytes (year, then month and day).
inline uint32_t date_key(const session_date_t &d) {
    uint32_t v;
    std::memcpy(&v, &d, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        return (v << 16) | ((v >> 8) & 0xFF00u) | (v >> 24);
    } else {
        return (static_cast<uint32_t>(d.year) << 16) | (static_cast<uint32_t>(d.month) << 8) | d.day;
    }
}
static_assert(offsetof(session_date_t, year) == 0 && offsetof(session_date_t, month) == 2 &&
              offsetof(session_date_t, day) == 3);

// How many of the n ascending dates from `dates` are not after `key`: the run
// that holds the last of them is halved with a conditional move per step
// rather than a branch to predict.
inline uint64_t count_not_after(const session_date_t *dates, uint64_t n, uint32_t key) {
    if (n == 0) return 0;
    const session_date_t *base = dates;
    while (n > 1) {
        const uint64_t half = n / 2;
        base = date_key(base[half]) <= key ? base + half : base;
        n -= half;
    }
    return static_cast<uint64_t>(base - dates) + (date_key(*base) <= key ? 1 : 0);
}

}  // namespace vantorra::session_calendar_detail

// Index of the last entry not after date, clamped to the first entry for a date
// before start_date and to the last for one after end_date; -1 when none.
inline int64_t c_ex_profile_calendar_lookup(const session_date_t *date,
                                            const session_date_range_t *range) {
    using namespace vantorra::session_calendar_detail;
    if (date == nullptr || range == nullptr || range->n_days == 0) return -1;
    if (c_ex_profile_date_compare(date, &range->start_date) < 0) return 0;
    if (c_ex_profile_date_compare(date, &range->end_date) > 0)
        return static_cast<int64_t>(range->n_days - 1);
    const uint32_t key = date_key(*date);
    return static_cast<int64_t>(count_not_after(range->dates, range->n_days, key)) - 1;
}

namespace vantorra::session_calendar_detail {

// c_ex_profile_calendar_lookup of date, searched outward from index `near` (the
// lookup of a nearby date, below n_days): the same index, in a few steps when
// the two dates are close, as the two ends of a span usually are.
inline int64_t calendar_lookup_near(const session_date_t *date, const session_date_range_t *range,
                                    uint64_t near) {
    if (date == nullptr || range == nullptr || range->n_days == 0 || near >= range->n_days) return -1;
    if (c_ex_profile_date_compare(date, &range->start_date) < 0) return 0;
    if (c_ex_profile_date_compare(date, &range->end_date) > 0) return static_cast<int64_t>(range->n_days - 1);
    const session_date_t *dates = range->dates;
    const uint64_t n = range->n_days;
    const uint32_t key = date_key(*date);
    // Gallop away from `near` until the count of entries not after the date is
    // bracketed by [lo, hi], then count inside the bracket.
    uint64_t lo, hi;
    if (date_key(dates[near]) <= key) {
        lo = near + 1;
        hi = n;
        for (uint64_t step = 1; lo + step - 1 < n; step *= 2) {
            const uint64_t probe = lo + step - 1;
            if (date_key(dates[probe]) > key) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    } else {
        lo = 0;
        hi = near;
        for (uint64_t step = 1; step <= hi; step *= 2) {
            const uint64_t probe = hi - step;
            if (date_key(dates[probe]) <= key) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    }
    return static_cast<int64_t>(lo + count_not_after(dates + lo, hi - lo, key)) - 1;
}

}  // namespace vantorra::session_calendar_detail

namespace vantorra::session_calendar_detail {

inline session_date_range_t *alloc_range(uint64_t n_days) {
    return static_cast<session_date_range_t *>(
        std::calloc(1, sizeof(session_date_range_t) + n_days * sizeof(session_date_t)));
}

}  // namespace vantorra::session_calendar_detail

// A new range the caller frees with free(). Without a cache: every calendar day
// from start to end, each with start's day type. With a cache: the cached trading
// days between the two dates, taken in either order.
inline session_date_range_t *c_ex_profile_date_range(const session_date_t *start,
                                                     const session_date_t *end) {
    using namespace vantorra::session_calendar_detail;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) {
        uint32_t a = c_ex_profile_date_to_ordinal(start);
        uint32_t b = c_ex_profile_date_to_ordinal(end);
        if (a == 0 || b == 0 || b < a) return nullptr;
        uint64_t n = static_cast<uint64_t>(b - a) + 1;
        session_date_range_t *range = alloc_range(n);
        if (range == nullptr) return nullptr;
        range->start_date = *start;
        range->end_date = *end;
        range->n_days = n;
        range->dates[0] = *start;
        for (uint64_t k = 1; k < n; ++k) {
            if (c_ex_profile_next_day(&range->dates[k - 1], &range->dates[k]) != 0) {
                std::free(range);
                return nullptr;
            }
        }
        return range;
    }
    if (cache->n_days == 0 || !c_ex_profile_date_is_valid(start) || !c_ex_profile_date_is_valid(end))
        return nullptr;
    const session_date_t *lower = start;
    const session_date_t *higher = end;
    if (c_ex_profile_date_compare(lower, higher) > 0) {
        lower = end;
        higher = start;
    }
    int64_t i = c_ex_profile_calendar_lookup(lower, cache);
    int64_t j = c_ex_profile_calendar_lookup(higher, cache);
    if (i < 0 || j < 0) return nullptr;
    if (c_ex_profile_date_compare(&cache->dates[i], lower) < 0) ++i;
    if (static_cast<uint64_t>(i) >= cache->n_days) return nullptr;
    if (j == 0 && c_ex_profile_date_compare(&cache->dates[0], higher) > 0) return nullptr;
    if (i > j) return nullptr;
    uint64_t n = static_cast<uint64_t>(j - i) + 1;
    session_date_range_t *range = alloc_range(n);
    if (range == nullptr) return nullptr;
    range->start_date = cache->dates[i];
    range->end_date = cache->dates[j];
    range->n_days = n;
    for (uint64_t k = 0; k < n; ++k) range->dates[k] = cache->dates[static_cast<uint64_t>(i) + k];
    return range;
}

// Trading days from start to end into *out, negative when end is earlier: calendar
// days without a cache, else the difference of the two cache lookups. -1 (out
// untouched) for a null argument, an invalid date, or a lookup that gives none.
inline int c_ex_profile_trading_days_between(const session_date_t *start, const session_date_t *end,
                                             int64_t *out) {
    if (out == nullptr || !c_ex_profile_date_is_valid(start) || !c_ex_profile_date_is_valid(end)) return -1;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) {
        *out = static_cast<int64_t>(c_ex_profile_date_to_ordinal(end)) -
               static_cast<int64_t>(c_ex_profile_date_to_ordinal(start));
        return 0;
    }
    int64_t i = c_ex_profile_calendar_lookup(start, cache);
    if (i < 0) return -1;
    int64_t j = vantorra::session_calendar_detail::calendar_lookup_near(end, cache, static_cast<uint64_t>(i));
    if (j < 0) return -1;
    *out = j - i;
    return 0;
}

namespace vantorra::session_calendar_detail {

// Where a valid date stands in a non-empty calendar: the index of the last
// entry not after it (clamped to the first), and how that entry compares
// with it (<0 earlier, 0 the date itself, >0 later: the date precedes the
// calendar). False for an invalid date or an empty calendar.
struct CalendarPosition {
    uint64_t index;
    int order;
};

inline bool calendar_position(const session_date_t *date, const session_date_range_t *cache,
                              CalendarPosition *out) {
    if (!c_ex_profile_date_is_valid(date)) return false;
    int64_t i = c_ex_profile_calendar_lookup(date, cache);
    if (i < 0) return false;
    out->index = static_cast<uint64_t>(i);
    out->order = c_ex_profile_date_compare(&cache->dates[i], date);
    return true;
}

// The year, month and day of a calendar entry; the day type is not reported.
inline void copy_day(const session_date_t &entry, session_date_t *out) {
    out->year = entry.year;
    out->month = entry.month;
    out->day = entry.day;
}

}  // namespace vantorra::session_calendar_detail

// Without a cache every valid date is a trading day; an invalid date never is.
inline bool c_ex_profile_is_trading_day(const session_date_t *date) {
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) return c_ex_profile_date_is_valid(date);
    vantorra::session_calendar_detail::CalendarPosition at{};
    return vantorra::session_calendar_detail::calendar_position(date, cache, &at) && at.order == 0;
}

// The date `days` trading days before date in the active calendar, into out
// (year, month and day). Without a cache: calendar days. With one: counted
// from the last trading day on or before the date (that day being the first
// step unless it is the date itself), clamped to the first day; a count of 0
// gives that day, a date before the calendar its first day. -1 (out untouched)
// for a null argument, an invalid date, an empty cache or a step before
// 0001-01-01.
inline int c_ex_profile_trading_days_before(const session_date_t *date, uint64_t days, session_date_t *out) {
    using namespace vantorra::session_calendar_detail;
    if (date == nullptr || out == nullptr) return -1;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) return c_ex_profile_days_before(date, days, out);
    CalendarPosition at{};
    if (!calendar_position(date, cache, &at)) return -1;
    uint64_t index = 0;
    if (at.order <= 0) {
        uint64_t back = at.order == 0 ? days : (days == 0 ? 0 : days - 1);
        index = at.index <= back ? 0 : at.index - back;
    }
    copy_day(cache->dates[index], out);
    return 0;
}

// The date `days` trading days after date in the active calendar, into out.
// Without a cache: calendar days. With one: clamped to the last cached day; a
// count of 0 gives the lookup's day, and a date before the calendar counts its
// first day as the first step. -1 as for c_ex_profile_trading_days_before, or
// for a step past 9999-12-31.
inline int c_ex_profile_trading_days_after(const session_date_t *date, uint64_t days, session_date_t *out) {
    using namespace vantorra::session_calendar_detail;
    if (date == nullptr || out == nullptr) return -1;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) return c_ex_profile_days_after(date, days, out);
    CalendarPosition at{};
    if (!calendar_position(date, cache, &at)) return -1;
    const uint64_t last = cache->n_days - 1;
    uint64_t index;
    if (at.order <= 0) {
        index = days >= last - at.index ? last : at.index + days;
    } else {
        uint64_t step = days == 0 ? 0 : days - 1;
        index = step >= last ? last : step;
    }
    copy_day(cache->dates[index], out);
    return 0;
}

// The trading day nearest to date in the active calendar, into out: the date
// itself when it trades, else the last trading day before it (`previous`) or
// the first after it. Without a cache every valid date trades. -1 (out
// untouched) for a null argument, an invalid date, an empty cache, and when no
// such day is in the calendar.
inline int c_ex_profile_nearest_trading_date(const session_date_t *date, bool previous, session_date_t *out) {
    using namespace vantorra::session_calendar_detail;
    if (out == nullptr || !c_ex_profile_date_is_valid(date)) return -1;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) {
        copy_day(*date, out);
        return 0;
    }
    CalendarPosition at{};
    if (!calendar_position(date, cache, &at)) return -1;
    uint64_t index = at.index;
    if (at.order < 0 && !previous) {
        if (index + 1 >= cache->n_days) return -1;
        ++index;
    } else if (at.order > 0) {  // the date precedes the calendar
        if (previous) return -1;
        index = 0;
    }
    copy_day(cache->dates[index], out);
    return 0;
}

// ---------------------------------------------------------------------------
// Activation and listeners

// Appends a node at the tail of the listener list; its id becomes its address.
inline int vantorra_profile_listener_link(profile_listener_t *node) {
    if (node == nullptr) return -1;
    node->id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
    node->next = nullptr;
    profile_listener_t **slot = &EX_PROFILE_ACTIVATION_LISTENERS;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = node;
    return 0;
}

// Unlinks a calloc'd node and frees it. During an activation walk the node may
// still be the walk's position, so it is only silenced and freed when the
// outermost walk ends.
inline int vantorra_profile_listener_release(profile_listener_t *node) {
    if (node == nullptr) return -1;
    for (profile_listener_t **slot = &EX_PROFILE_ACTIVATION_LISTENERS; *slot != nullptr;
         slot = &(*slot)->next) {
        if (*slot == node) {
            *slot = node->next;
            break;
        }
    }
    if (vantorra_profile_listener_walk_depth > 0) {
        node->callback = nullptr;
        node->user_data = vantorra_profile_listener_deferred;
        vantorra_profile_listener_deferred = node;
    } else {
        std::free(node);
    }
    return 0;
}

// Switches the active profile: the old profile's deactivation hook, the cache
// dropped, the listeners, the new profile's activation hook, then the pointer.
// A null profile is refused (nothing happens).
inline void c_ex_profile_activate(exchange_profile_t *next) {
    exchange_profile_t *prev = EX_PROFILE;
    if (next == nullptr || next == prev) return;
    if (prev != nullptr && prev->on_deactivate != nullptr) prev->on_deactivate(prev);
    std::free(EX_TRADE_CALENDAR_CACHE);  // listeners see no cache
    EX_TRADE_CALENDAR_CACHE = nullptr;
    ++vantorra_profile_listener_walk_depth;
    for (profile_listener_t *node = EX_PROFILE_ACTIVATION_LISTENERS; node != nullptr;
         node = node->next) {
        if (node->callback != nullptr) node->callback(EX_PROFILE, next, node->user_data);
    }
    if (--vantorra_profile_listener_walk_depth == 0) {
        while (vantorra_profile_listener_deferred != nullptr) {
            profile_listener_t *dead = vantorra_profile_listener_deferred;
            vantorra_profile_listener_deferred = static_cast<profile_listener_t *>(dead->user_data);
            std::free(dead);
        }
    }
    // A listener that activated another profile has left that profile's
    // cache behind: the new profile starts without one all the same.
    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = nullptr;
    if (next->on_activate != nullptr) next->on_activate(next);
    EX_PROFILE = next;
}

// ---------------------------------------------------------------------------
// Machine clock

// The machine's current offset east of UTC in seconds, daylight saving included.
inline double local_utc_offset_seconds() {
    time_t now = std::time(nullptr);
    if (now == static_cast<time_t>(-1)) return 0.0;
    struct tm local_tm {};
    if (localtime_r(&now, &local_tm) == nullptr) return 0.0;
    return static_cast<double>(local_tm.tm_gmtoff);
}
