// Proleptic Gregorian date helpers of the profile library (years 1 to 9999).
#pragma once

#include <cstdint>

#include "abi/session_records.h"

namespace venuecore {

inline constexpr uint16_t kMinYear = 1;
inline constexpr uint16_t kMaxYear = 9999;
inline constexpr uint32_t kDaysIn400Years = 146097; /* 400 * 365 + 97 leap days */
inline constexpr uint32_t kDaysIn100Years = 36524;  /* 100 * 365 + 24 leap days */
inline constexpr uint32_t kDaysIn4Years = 1461;     /* 4 * 365 + 1 leap day */

constexpr bool is_leap_year(uint16_t year) {
    if (year < kMinYear || year > kMaxYear) return false;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 0 for a year or month out of range, so callers never index past the table.
constexpr uint8_t days_in_month(uint16_t year, uint8_t month) {
    constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

constexpr bool is_valid_date(uint16_t year, uint8_t month, uint8_t day) {
    return day >= 1 && day <= days_in_month(year, month);
}

constexpr uint32_t days_before_month(uint16_t year, uint8_t month) {
    constexpr uint16_t kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return kBefore[month - 1] + (month > 2 && is_leap_year(year) ? 1u : 0u);
}

// Day number with 0001-01-01 as 1; 0 for an invalid date.
constexpr uint32_t to_ordinal(uint16_t year, uint8_t month, uint8_t day) {
    if (!is_valid_date(year, month, day)) return 0;
    const uint32_t y = year - 1u;
    return y * 365u + y / 4u - y / 100u + y / 400u + days_before_month(year, month) + day;
}

// Inverse of to_ordinal for ordinals 1 to 3652059; session_type is set to 0.
constexpr session_date_t from_ordinal(uint32_t ordinal) {
    uint32_t r = ordinal - 1u;
    const uint32_t k400 = r / kDaysIn400Years;
    r %= kDaysIn400Years;
    uint32_t k100 = r / kDaysIn100Years;
    if (k100 == 4) k100 = 3;  // the last day of a 400-year cycle
    r -= k100 * kDaysIn100Years;
    const uint32_t k4 = r / kDaysIn4Years;
    r %= kDaysIn4Years;
    uint32_t k1 = r / 365u;
    if (k1 == 4) k1 = 3;  // the last day of a leap year
    r -= k1 * 365u;
    const auto year = static_cast<uint16_t>(400u * k400 + 100u * k100 + 4u * k4 + k1 + 1u);
    uint8_t month = 1;
    while (month < 12 && days_before_month(year, static_cast<uint8_t>(month + 1)) <= r) ++month;
    const auto day = static_cast<uint8_t>(r - days_before_month(year, month) + 1u);
    return session_date_t{year, month, day, 0};
}

// 0 is Monday; 0001-01-01 (ordinal 1) was a Monday.
constexpr unsigned weekday_of_ordinal(uint32_t ordinal) { return (ordinal + 6u) % 7u; }

constexpr bool is_weekend(uint32_t ordinal) { return weekday_of_ordinal(ordinal) >= 5; }

// Steps a valid date one calendar day forward; the caller keeps it below 9999-12-31.
constexpr void step_day(session_date_t &date) {
    if (date.day < days_in_month(date.year, date.month)) {
        ++date.day;
    } else if (date.month < 12) {
        ++date.month;
        date.day = 1;
    } else {
        ++date.year;
        date.month = 1;
        date.day = 1;
    }
}

static_assert(to_ordinal(1, 1, 1) == 1);
static_assert(to_ordinal(1970, 1, 1) == 719163);
static_assert(to_ordinal(9999, 12, 31) == 3652059);
static_assert(from_ordinal(3652059).year == 9999 && from_ordinal(3652059).day == 31);
static_assert(from_ordinal(to_ordinal(2000, 12, 31)).month == 12);
static_assert(weekday_of_ordinal(to_ordinal(2024, 1, 6)) == 5);  // a Saturday

}  // namespace venuecore
