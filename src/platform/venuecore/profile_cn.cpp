// The CN profile: the Shanghai stock exchange's trading day at UTC+8, with its
// opening and closing call auctions and the lunch break.
#include "platform/venuecore/session_shape.h"
#include "platform/venuecore/venuecore.h"
#include "platform/venuecore/venuecore_internal.h"

namespace venuecore {
namespace {

constexpr double kUtcOffsetSeconds = 8 * 3600.0;

// As seconds since midnight the bounds below are 33300, 33600, 33900, 34200, 41400, 46800, 53820
// and 54000. They must stay ascending, because the phase ladder and the ranges built from them
// rely on that order.
constexpr ClockTime kOpenAuctionStart = at(9, 15);
constexpr ClockTime kOpenCancelEnd = at(9, 20);  // orders may be cancelled until here
constexpr ClockTime kOpenUncross = at(9, 25);
constexpr ClockTime kSessionStart = at(9, 30);  // the opening auction ends here
constexpr ClockTime kBreakStart = at(11, 30);
constexpr ClockTime kBreakEnd = at(13, 0);
constexpr ClockTime kCloseAuctionStart = at(14, 57);
constexpr ClockTime kSessionEnd = at(15, 0);  // the closing auction uncrosses and ends here

// The uncross takes its whole second; the frozen part follows it.
constexpr double kUncrossSeconds = 1.0;

// Half-open [from, to); false for NaN.
constexpr bool within(double x, double from, double to) { return x >= from && x < to; }

// Each test relies on the ones above having failed, so the order matters. A bound belongs to the
// phase it opens: 41400 (11:30) is already BREAK, 46800 (13:00) is CONTINUOUS again and 54000
// (15:00) is CLOSED.
constexpr int cn_session_phase(double x) noexcept {
    if (!within(x, 0.0, kSecondsPerDay)) return SESSION_PHASE_UNKNOWN;
    if (x < kOpenAuctionStart.ts()) return SESSION_PHASE_PREOPEN;
    if (x < kSessionStart.ts()) return SESSION_PHASE_OPEN_AUCTION;
    if (x < kBreakStart.ts()) return SESSION_PHASE_CONTINUOUS;
    if (x < kBreakEnd.ts()) return SESSION_PHASE_BREAK;
    if (x < kCloseAuctionStart.ts()) return SESSION_PHASE_CONTINUOUS;
    if (x < kSessionEnd.ts()) return SESSION_PHASE_CLOSE_AUCTION;
    return SESSION_PHASE_CLOSED;
}

// The windows do not overlap, and a time outside them, before 9:15 and NaN included, falls through
// to DONE. At 33900.5 the result is UNCROSSING, from 33901 it is FROZEN.
constexpr int cn_auction_phase(double x) noexcept {
    if (within(x, kOpenAuctionStart.ts(), kOpenCancelEnd.ts())) return AUCTION_PHASE_ACTIVE;
    if (within(x, kOpenCancelEnd.ts(), kOpenUncross.ts())) return AUCTION_PHASE_NO_CANCEL;
    if (within(x, kOpenUncross.ts(), kOpenUncross.ts() + kUncrossSeconds)) return AUCTION_PHASE_UNCROSSING;
    if (within(x, kOpenUncross.ts() + kUncrossSeconds, kSessionStart.ts())) return AUCTION_PHASE_FROZEN;
    if (within(x, kCloseAuctionStart.ts(), kSessionEnd.ts())) return AUCTION_PHASE_NO_CANCEL;
    // This second lies after the session end, so at 54000 the auction phase is UNCROSSING while
    // cn_session_phase already says CLOSED.
    if (within(x, kSessionEnd.ts(), kSessionEnd.ts() + kUncrossSeconds)) return AUCTION_PHASE_UNCROSSING;
    return AUCTION_PHASE_DONE;
}

constexpr SessionShape<1> kShape{kSessionStart, kSessionEnd, {{{kBreakStart, kBreakEnd}}}, cn_session_phase};

// 54000 - 34200 is 19800 seconds, less the 5400 of lunch leaves 14400.
static_assert(kShape.length() == 14400.0);
// 43000 falls inside the break, so 1600 seconds are skipped: 43000 - 1600 - 34200 = 7200, the
// value at 11:30. 50000 is past it and skips the full 5400.
static_assert(kShape.break_adjusted(43000.0) == 7200.0 && kShape.break_adjusted(50000.0) == 10400.0);

// Times before the session start get negative elapsed values: this range runs from -900 to -600,
// 300 seconds long.
constinit session_time_range_t g_open_active = kShape.range(kOpenAuctionStart, kOpenCancelEnd);
constinit session_time_range_t g_open_no_cancel = kShape.range(kOpenCancelEnd, kOpenUncross);
// The record begins at the uncross itself, at -300 elapsed, while cn_auction_phase reports
// UNCROSSING for the first second of it.
constinit session_time_range_t g_open_frozen = kShape.range(kOpenUncross, kSessionStart);
// Elapsed time here leaves out lunch: 53820 - 5400 - 34200 = 14220 at the start and 14400 at the
// end.
constinit session_time_range_t g_close_no_cancel = kShape.range(kCloseAuctionStart, kSessionEnd);

// The auction records point at the ranges above, which therefore need static storage; their
// addresses are constants, so constinit still holds.
constinit call_auction_t g_open_auction = {
    .auction_start = kShape.time(kOpenAuctionStart),
    .active = &g_open_active,
    .no_cancel = &g_open_no_cancel,
    .frozen = &g_open_frozen,
    .uncross = kShape.time(kOpenUncross),
    .auction_end = kShape.time(kSessionStart),
};

// No cancelling in the closing auction, and it uncrosses as it ends.
constinit call_auction_t g_close_auction = {
    .auction_start = kShape.time(kCloseAuctionStart),
    .active = nullptr,
    .no_cancel = &g_close_no_cancel,
    .frozen = nullptr,
    .uncross = kShape.time(kSessionEnd),
    .auction_end = kShape.time(kSessionEnd),
};

// Both ends have 7200 elapsed seconds, as no trading time passes during lunch, while the
// wall-clock length is 5400. The null next ends the list of breaks.
constinit session_break_t g_lunch_break = kShape.break_record(0, nullptr);

}  // namespace
}  // namespace venuecore

using venuecore::kShape;

extern "C" {

// constinit makes the record complete before any dynamic initialiser runs. The session start is
// stored with 0 elapsed seconds and phase CONTINUOUS, the end with 14400 and CLOSED, both derived
// from kShape.
constinit exchange_profile_t EX_PROFILE_CN = {
    .profile_id = "CN",
    .session_start = kShape.time(kShape.start),
    .session_end = kShape.time(kShape.end),
    .session_start_ts = kShape.start.ts(),
    .session_end_ts = kShape.end.ts(),
    .session_length_seconds = kShape.length(),
    .open_call_auction = &venuecore::g_open_auction,
    .close_call_auction = &venuecore::g_close_auction,
    .session_breaks = &venuecore::g_lunch_break,
    .tz_name = "Asia/Shanghai",
    .tz_offset_seconds = venuecore::kUtcOffsetSeconds,
    .on_activate = venuecore::cn_on_activate,
    .on_deactivate = nullptr,
    .trade_calendar = venuecore::cn_trade_calendar,
    .resolve_auction_phase = venuecore::cn_auction_phase,
    .resolve_session_phase = venuecore::cn_session_phase,
    .resolve_session_type = venuecore::cn_session_type,
};

}  // extern "C"
