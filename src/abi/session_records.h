// Binary layouts of the session-calendar records shared by the modules and the
// profile library. Every field offset is pinned: market-data records embed
// session_datetime_t and the profile library hands these records out by pointer.
#pragma once

#include <cstddef>
#include <cstdint>

// Day types (SessionType), intraday phases (SessionPhase) and auction phases
// (AuctionPhase) as the records store them.
enum : uint16_t {
    SESSION_TYPE_NON_TRADING = 0,
    SESSION_TYPE_NORMINAL = 1,
    SESSION_TYPE_SUSPENDED = 2,
    SESSION_TYPE_HALF_DAY = 4,
    SESSION_TYPE_CIRCUIT_BREAK = 16,
};

enum : uint8_t {
    SESSION_PHASE_UNKNOWN = 0,
    SESSION_PHASE_PREOPEN = 64,
    SESSION_PHASE_OPEN_AUCTION = 128,
    SESSION_PHASE_CONTINUOUS = 208,
    SESSION_PHASE_BREAK = 16,
    SESSION_PHASE_SUSPENDED = 32,
    SESSION_PHASE_CLOSE_AUCTION = 192,
    SESSION_PHASE_CLOSED = 48,
};

enum : int {
    AUCTION_PHASE_ACTIVE = 1,
    AUCTION_PHASE_NO_CANCEL = 2,
    AUCTION_PHASE_FROZEN = 3,
    AUCTION_PHASE_UNCROSSING = 4,
    AUCTION_PHASE_DONE = 5,
};

extern "C" {

struct exchange_profile_t;

// A time of day in the active profile's wall clock.
struct session_time_t {
    double elapsed_seconds;  // trading seconds since the session start, breaks removed
    uint32_t nanosecond;     // within the second
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t session_phase;  // a SessionPhase value
};

// A calendar date with its day type. Ordering and equality ignore session_type.
struct session_date_t {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint16_t session_type;  // a SessionType value
};

struct session_time_range_t {
    session_time_t start_time;
    session_time_t end_time;
    double elapsed_seconds;  // end_time.elapsed_seconds - start_time.elapsed_seconds
};

// One calloc'd block of 24 + 6 * n_days bytes; its owner releases it with free().
// start_date and end_date equal the first and last entry of dates.
struct session_date_range_t {
    session_date_t start_date;
    session_date_t end_date;
    uint32_t reserved;  // zero
    uint64_t n_days;
    session_date_t dates[];
};

struct session_datetime_t {
    session_time_t time;
    session_date_t date;
    uint16_t padding0;
    double timestamp;  // the Unix timestamp converted
    double ts;         // seconds of the day of that timestamp
    uint32_t ordinal;  // ordinal of date (0001-01-01 is 1)
    uint32_t padding1;
};

struct call_auction_t {
    session_time_t auction_start;
    session_time_range_t *active;     // null: none
    session_time_range_t *no_cancel;  // null: none
    session_time_range_t *frozen;     // null: none
    session_time_t uncross;
    session_time_t auction_end;
};

struct session_break_t {
    session_time_t break_start;
    session_time_t break_end;
    double break_start_ts;  // seconds of the day
    double break_end_ts;
    double break_length_seconds;
    session_break_t *next_break;  // null ends the list
};

typedef void (*ex_profile_hook_func)(exchange_profile_t *profile) noexcept;
typedef session_date_range_t *(*ex_profile_calendar_func)(const session_date_t *start,
                                                          const session_date_t *end) noexcept;
typedef int (*ex_profile_phase_func)(double seconds_of_day) noexcept;
typedef uint16_t (*ex_profile_session_type_func)(uint16_t year, uint8_t month, uint8_t day) noexcept;

// An exchange profile as the profile library lays it out. The library may keep
// private fields after the documented 208 bytes.
struct exchange_profile_t {
    char profile_id[64];
    session_time_t session_start;
    session_time_t session_end;
    double session_start_ts;
    double session_end_ts;
    double session_length_seconds;  // break-adjusted value at the session end
    call_auction_t *open_call_auction;
    call_auction_t *close_call_auction;
    session_break_t *session_breaks;  // in time order
    const char *tz_name;              // null: none
    double tz_offset_seconds;         // east of UTC, added to a Unix timestamp
    ex_profile_hook_func on_activate;
    ex_profile_hook_func on_deactivate;
    ex_profile_calendar_func trade_calendar;  // new range the caller frees, or null
    ex_profile_phase_func resolve_auction_phase;
    ex_profile_phase_func resolve_session_phase;
    ex_profile_session_type_func resolve_session_type;
};

typedef void (*ex_profile_listener_func)(exchange_profile_t *previous, exchange_profile_t *next,
                                         void *user_data) noexcept;

// A node of the activation-listener list.
struct profile_listener_t {
    uint64_t id;  // the node's own address
    ex_profile_listener_func callback;
    void *user_data;
    profile_listener_t *next;
};

}  // extern "C"

static_assert(sizeof(session_time_t) == 16);
static_assert(offsetof(session_time_t, nanosecond) == 8);
static_assert(offsetof(session_time_t, hour) == 12);
static_assert(offsetof(session_time_t, minute) == 13);
static_assert(offsetof(session_time_t, second) == 14);
static_assert(offsetof(session_time_t, session_phase) == 15);

static_assert(sizeof(session_date_t) == 6 && alignof(session_date_t) == 2);
static_assert(offsetof(session_date_t, month) == 2);
static_assert(offsetof(session_date_t, day) == 3);
static_assert(offsetof(session_date_t, session_type) == 4);

static_assert(sizeof(session_time_range_t) == 40);
static_assert(offsetof(session_time_range_t, end_time) == 16);
static_assert(offsetof(session_time_range_t, elapsed_seconds) == 32);

static_assert(sizeof(session_date_range_t) == 24);
static_assert(offsetof(session_date_range_t, end_date) == 6);
static_assert(offsetof(session_date_range_t, reserved) == 12);
static_assert(offsetof(session_date_range_t, n_days) == 16);
static_assert(offsetof(session_date_range_t, dates) == 24);

static_assert(sizeof(session_datetime_t) == 48);
static_assert(offsetof(session_datetime_t, date) == 16);
static_assert(offsetof(session_datetime_t, timestamp) == 24);
static_assert(offsetof(session_datetime_t, ts) == 32);
static_assert(offsetof(session_datetime_t, ordinal) == 40);

static_assert(sizeof(call_auction_t) == 72);
static_assert(offsetof(call_auction_t, active) == 16);
static_assert(offsetof(call_auction_t, no_cancel) == 24);
static_assert(offsetof(call_auction_t, frozen) == 32);
static_assert(offsetof(call_auction_t, uncross) == 40);
static_assert(offsetof(call_auction_t, auction_end) == 56);

static_assert(sizeof(session_break_t) == 64);
static_assert(offsetof(session_break_t, break_end) == 16);
static_assert(offsetof(session_break_t, break_start_ts) == 32);
static_assert(offsetof(session_break_t, break_end_ts) == 40);
static_assert(offsetof(session_break_t, break_length_seconds) == 48);
static_assert(offsetof(session_break_t, next_break) == 56);

static_assert(sizeof(exchange_profile_t) >= 208);
static_assert(offsetof(exchange_profile_t, session_start) == 64);
static_assert(offsetof(exchange_profile_t, session_end) == 80);
static_assert(offsetof(exchange_profile_t, session_start_ts) == 96);
static_assert(offsetof(exchange_profile_t, session_end_ts) == 104);
static_assert(offsetof(exchange_profile_t, session_length_seconds) == 112);
static_assert(offsetof(exchange_profile_t, open_call_auction) == 120);
static_assert(offsetof(exchange_profile_t, close_call_auction) == 128);
static_assert(offsetof(exchange_profile_t, session_breaks) == 136);
static_assert(offsetof(exchange_profile_t, tz_name) == 144);
static_assert(offsetof(exchange_profile_t, tz_offset_seconds) == 152);
static_assert(offsetof(exchange_profile_t, on_activate) == 160);
static_assert(offsetof(exchange_profile_t, on_deactivate) == 168);
static_assert(offsetof(exchange_profile_t, trade_calendar) == 176);
static_assert(offsetof(exchange_profile_t, resolve_auction_phase) == 184);
static_assert(offsetof(exchange_profile_t, resolve_session_phase) == 192);
static_assert(offsetof(exchange_profile_t, resolve_session_type) == 200);

static_assert(sizeof(profile_listener_t) == 32);
static_assert(offsetof(profile_listener_t, callback) == 8);
static_assert(offsetof(profile_listener_t, user_data) == 16);
static_assert(offsetof(profile_listener_t, next) == 24);
