// The DEFAULT profile: UTC wall clock, one continuous session over the whole
// day, no auctions or breaks, every calendar day a trading day.
#include "platform/venuecore/calendar_math.h"
#include "platform/venuecore/session_shape.h"
#include "platform/venuecore/venuecore.h"
#include "platform/venuecore/venuecore_internal.h"

namespace venuecore {
namespace {

constexpr int default_session_phase(double x) noexcept {
    // Comparisons false for NaN: anything outside one day is UNKNOWN.
    return x >= 0.0 && x < kSecondsPerDay ? SESSION_PHASE_CONTINUOUS : SESSION_PHASE_UNKNOWN;
}

int default_auction_phase(double /*seconds_of_day*/) noexcept { return AUCTION_PHASE_DONE; }

uint16_t default_session_type(uint16_t year, uint8_t month, uint8_t day) noexcept {
    return is_valid_date(year, month, day) ? SESSION_TYPE_NORMINAL : SESSION_TYPE_NON_TRADING;
}

session_date_range_t *default_trade_calendar(const session_date_t *start, const session_date_t *end) noexcept {
    return collect_days_between(start, end, default_session_type);
}

// The last representable instant of the day keeps the end a valid time of day.
constexpr SessionShape<0> kWholeDay{at(0, 0), at(23, 59, 59, 999'999'999), {}, default_session_phase};

}  // namespace
}  // namespace venuecore

using venuecore::kWholeDay;

extern "C" {

constinit exchange_profile_t EX_PROFILE_DEFAULT = {
    .profile_id = "DEFAULT",
    .session_start = kWholeDay.time(kWholeDay.start),
    .session_end = kWholeDay.time(kWholeDay.end),
    .session_start_ts = kWholeDay.start.ts(),
    .session_end_ts = kWholeDay.end.ts(),
    .session_length_seconds = kWholeDay.length(),
    .open_call_auction = nullptr,
    .close_call_auction = nullptr,
    .session_breaks = nullptr,
    .tz_name = nullptr,
    .tz_offset_seconds = 0.0,
    .on_activate = nullptr,
    .on_deactivate = nullptr,
    .trade_calendar = venuecore::default_trade_calendar,
    .resolve_auction_phase = venuecore::default_auction_phase,
    .resolve_session_phase = venuecore::default_session_phase,
    .resolve_session_type = venuecore::default_session_type,
};

}  // extern "C"
