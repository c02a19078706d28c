// Object layouts and C method tables of venuecal's CallAuction, SessionBreak
// and ExchangeProfile, as importing modules see them. Sizes and slot order are
// fixed: importers check the sizes and call the entries by position (several
// modules call ExchangeProfile's c_timestamp_to_datetime).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/session_records.h"

struct CallAuctionMethods;
struct SessionBreakMethods;
struct ExchangeProfileMethods;

struct CallAuctionObject {
    PyObject_HEAD
    CallAuctionMethods *methods;
    call_auction_t *header;  // owned by the profile library
};

struct SessionBreakObject {
    PyObject_HEAD
    SessionBreakMethods *methods;
    session_break_t *header;  // owned by the profile library
};

// listener_id values besides a node address.
inline constexpr uint64_t EXCHANGE_PROFILE_NO_LISTENER = 0;
inline constexpr uint64_t EXCHANGE_PROFILE_LISTENER_FAILED = UINT64_MAX;

struct ExchangeProfileObject {
    PyObject_HEAD
    ExchangeProfileMethods *methods;
    exchange_profile_t *header;  // owned by the profile library; null until bound
    uint64_t listener_id;        // address of this object's listener node, or 0
    // As last bound; None before binding.
    PyObject *profile_id;          // str
    PyObject *session_start;       // SessionTime view
    PyObject *session_end;         // SessionTime view
    PyObject *open_call_auction;   // CallAuction or None
    PyObject *close_call_auction;  // CallAuction or None
    PyObject *session_breaks;      // tuple of SessionBreak
    PyObject *time_zone;           // datetime.timezone or None
};

struct CallAuctionMethods {
    CallAuctionObject *(*c_from_header)(call_auction_t *header) noexcept;  // static
};

struct SessionBreakMethods {
    SessionBreakObject *(*c_from_header)(session_break_t *header) noexcept;  // static
};

// Object-returning slots give a new reference or null with an exception set;
// int and double slots give 0 with an exception set on failure.
struct ExchangeProfileMethods {
    ExchangeProfileObject *(*c_new_bound_instance)() noexcept;                    // static
    ExchangeProfileObject *(*c_from_header)(exchange_profile_t *header) noexcept;  // static
    void (*c_listener_adapter)(exchange_profile_t *previous, exchange_profile_t *next, void *user_data) noexcept;
    void (*c_bind)(ExchangeProfileObject *self, exchange_profile_t *header) noexcept;
    // Session, calendar and time queries; the query entries fill these slots.
    int (*c_time_in_market_session)(ExchangeProfileObject *self, PyObject *t) noexcept;
    int (*c_timestamp_in_market_session)(ExchangeProfileObject *self, double ts) noexcept;
    int (*c_timestamp_in_auction_session)(ExchangeProfileObject *self, double ts) noexcept;
    PyObject *(*c_trade_calendar)(ExchangeProfileObject *self, PyObject *start_date, PyObject *end_date) noexcept;
    int (*c_is_trading_day)(ExchangeProfileObject *self, PyObject *market_date) noexcept;
    PyObject *(*c_timestamp_to_datetime)(ExchangeProfileObject *self, double unix_ts) noexcept;
    PyObject *(*c_timestamp_to_date)(ExchangeProfileObject *self, double unix_ts) noexcept;
    double (*c_time_to_seconds)(ExchangeProfileObject *self, PyObject *t, int break_adjusted) noexcept;
    double (*c_timestamp_to_seconds)(ExchangeProfileObject *self, double ts, int break_adjusted) noexcept;
    double (*c_break_adjusted)(ExchangeProfileObject *self, double seconds_of_day) noexcept;
    double (*c_trading_time_between)(ExchangeProfileObject *self, PyObject *start, PyObject *end) noexcept;
    PyObject *(*c_trading_days_before)(ExchangeProfileObject *self, PyObject *market_date, size_t days) noexcept;
    PyObject *(*c_trading_days_after)(ExchangeProfileObject *self, PyObject *market_date, size_t days) noexcept;
    Py_ssize_t (*c_trading_days_between)(ExchangeProfileObject *self, PyObject *start_date,
                                         PyObject *end_date) noexcept;
    PyObject *(*c_nearest_trading_date)(ExchangeProfileObject *self, PyObject *market_date, int previous) noexcept;
};

static_assert(sizeof(CallAuctionObject) == 32);
static_assert(offsetof(CallAuctionObject, methods) == 16);
static_assert(offsetof(CallAuctionObject, header) == 24);

static_assert(sizeof(SessionBreakObject) == 32);
static_assert(offsetof(SessionBreakObject, methods) == 16);
static_assert(offsetof(SessionBreakObject, header) == 24);

static_assert(sizeof(ExchangeProfileObject) == 96);
static_assert(offsetof(ExchangeProfileObject, methods) == 16);
static_assert(offsetof(ExchangeProfileObject, header) == 24);
static_assert(offsetof(ExchangeProfileObject, listener_id) == 32);
static_assert(offsetof(ExchangeProfileObject, profile_id) == 40);
static_assert(offsetof(ExchangeProfileObject, session_start) == 48);
static_assert(offsetof(ExchangeProfileObject, session_end) == 56);
static_assert(offsetof(ExchangeProfileObject, open_call_auction) == 64);
static_assert(offsetof(ExchangeProfileObject, close_call_auction) == 72);
static_assert(offsetof(ExchangeProfileObject, session_breaks) == 80);
static_assert(offsetof(ExchangeProfileObject, time_zone) == 88);

static_assert(sizeof(CallAuctionMethods) == sizeof(void *));
static_assert(sizeof(SessionBreakMethods) == sizeof(void *));
static_assert(sizeof(ExchangeProfileMethods) == 19 * sizeof(void *));
static_assert(offsetof(ExchangeProfileMethods, c_bind) == 3 * sizeof(void *));
static_assert(offsetof(ExchangeProfileMethods, c_timestamp_to_datetime) == 9 * sizeof(void *));
static_assert(offsetof(ExchangeProfileMethods, c_nearest_trading_date) == 18 * sizeof(void *));
