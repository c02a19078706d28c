// Shared helpers of the session-calendar tests: a fixture that owns the profile
// library's globals for one test, date builders and a byte-image comparison.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <initializer_list>

#include "exchange_profile/session_calendar.h"

// Each test starts with no active profile, no calendar cache and no listeners, and
// gets the library's own values back afterwards.
class SessionGlobals : public ::testing::Test {
protected:
    void SetUp() override {
        saved_profile_ = EX_PROFILE;
        saved_cache_ = EX_TRADE_CALENDAR_CACHE;
        saved_listeners_ = EX_PROFILE_ACTIVATION_LISTENERS;
        EX_PROFILE = nullptr;
        EX_TRADE_CALENDAR_CACHE = nullptr;
        EX_PROFILE_ACTIVATION_LISTENERS = nullptr;
    }
    void TearDown() override {
        // A cache a test installed and left behind belongs to that test.
        if (EX_TRADE_CALENDAR_CACHE != saved_cache_) std::free(EX_TRADE_CALENDAR_CACHE);
        EX_PROFILE = saved_profile_;
        EX_TRADE_CALENDAR_CACHE = saved_cache_;
        EX_PROFILE_ACTIVATION_LISTENERS = saved_listeners_;
    }

private:
    exchange_profile_t *saved_profile_ = nullptr;
    session_date_range_t *saved_cache_ = nullptr;
    profile_listener_t *saved_listeners_ = nullptr;
};

inline session_date_t make_date(unsigned year, unsigned month, unsigned day, uint16_t type = 0) {
    return session_date_t{static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                          static_cast<uint8_t>(day), type};
}

inline session_date_t date_of(std::chrono::year_month_day ymd, uint16_t type = 0) {
    return make_date(static_cast<unsigned>(static_cast<int>(ymd.year())),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), type);
}

// Days since 1970-01-01 of a date, through the standard civil calendar.
inline int64_t chrono_days(const session_date_t &d) {
    using namespace std::chrono;
    return sys_days{year{d.year} / month{d.month} / day{d.day}}.time_since_epoch().count();
}

inline bool same_ymd(const session_date_t &a, const session_date_t &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

inline bool same_bytes(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

// A calloc'd range over the given trading days, with start_date and end_date set.
template <typename Days>
session_date_range_t *make_range_of(const Days &days) {
    auto *r = static_cast<session_date_range_t *>(
        std::calloc(1, sizeof(session_date_range_t) + std::size(days) * sizeof(session_date_t)));
    size_t k = 0;
    for (const session_date_t &d : days) r->dates[k++] = d;
    r->n_days = std::size(days);
    if (k > 0) {
        r->start_date = r->dates[0];
        r->end_date = r->dates[k - 1];
    }
    return r;
}

inline session_date_range_t *make_range(std::initializer_list<session_date_t> days) { return make_range_of(days); }

inline ::testing::AssertionResult DateIs(const session_date_t &got, unsigned y, unsigned m,
                                         unsigned d) {
    if (got.year == y && got.month == m && got.day == d) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.year << "-" << unsigned(got.month) << "-"
                                         << unsigned(got.day) << ", want " << y << "-" << m << "-"
                                         << d;
}
