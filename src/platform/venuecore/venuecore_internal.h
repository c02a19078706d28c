// Declarations shared between the files of the profile library; none is exported.
#pragma once

#include <cstdint>

#include "abi/session_records.h"

namespace venuecore {

using DayTypeResolver = uint16_t (*)(uint16_t year, uint8_t month, uint8_t day) noexcept;

// A new calloc'd range of the days from ordinal first to ordinal last (both
// valid, first <= last) whose day type is not NON_TRADING, each entry carrying
// its day type; null when there is none or the allocation fails.
session_date_range_t *collect_days(uint32_t first, uint32_t last, DayTypeResolver day_type);

// collect_days over [*start, *end]; null for a null or invalid date or end < start.
session_date_range_t *collect_days_between(const session_date_t *start, const session_date_t *end,
                                           DayTypeResolver day_type);

// A new copy of range (malloc'd; free() releases it); null when range is null or
// the allocation fails.
session_date_range_t *copy_range(const session_date_range_t *range);

// Trading days of the CN profile from 1990-12-19 to 2099-12-31, built on first
// use and kept for the life of the process; null when it cannot be built.
const session_date_range_t *cn_calendar();

// The CN profile's day-type and calendar callbacks.
uint16_t cn_session_type(uint16_t year, uint8_t month, uint8_t day) noexcept;
session_date_range_t *cn_trade_calendar(const session_date_t *start, const session_date_t *end) noexcept;
void cn_on_activate(exchange_profile_t *profile) noexcept;

}  // namespace venuecore
