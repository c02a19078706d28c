// Tests of the conversions under the active profile: break adjustment, times of
// day, and session dates and date-times from Unix timestamps.
#include <gtest/gtest.h>

#include <vector>

#include <random>

#include <bit>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "session_calendar_support.h"

namespace {

using namespace std::chrono;

// Neither value compares equal to a normal result, and NaN is not even equal to itself, so the
// tests below check NaN results with std::isnan and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Phase: continuous inside the session, with bits above the low 8 set so that
// only the low 8 bits may be stored; unknown outside.
int test_phase(double x) noexcept { return (x >= 34200 && x < 54000) ? 0x100 | SESSION_PHASE_CONTINUOUS : 0; }
// Day type that tells which date it was asked about.
uint16_t test_type(uint16_t year, uint8_t month, uint8_t day) noexcept {
    // 2024-01-02 gives 24 * 100 + 1 + 2 = 2403 and the day after gives 2404. The largest possible
    // value, 99 * 100 + 12 + 31 = 9943, fits the 16-bit return type.
    return static_cast<uint16_t>((year % 100) * 100 + month + day);
}

session_break_t lunch_break() {
    // Value initialisation leaves next_break null, so the list ends after this one break unless a
    // test links another behind it.
    session_break_t b{};
    b.break_start_ts = 41400;  // 11:30
    b.break_end_ts = 46800;    // 13:00
    // The length is stored beside the two ends and has to agree with them: 46800 - 41400 = 5400.
    b.break_length_seconds = 5400;
    return b;
}

// A 09:30-15:00 session with a lunch break, 14400 trading seconds.
exchange_profile_t session_profile(session_break_t *breaks, double tz_offset) {
    // The profile borrows the break list, so the caller must keep the break record alive for as
    // long as the profile is active. The trading length is the span less the lunch break: 54000 -
    // 34200 - 5400 = 14400.
    exchange_profile_t p{};
    std::strcpy(p.profile_id, "TEST");
    p.session_start_ts = 34200;
    p.session_end_ts = 54000;
    p.session_length_seconds = 14400;
    p.session_breaks = breaks;
    p.tz_offset_seconds = tz_offset;
    p.resolve_session_phase = test_phase;
    p.resolve_session_type = test_type;
    return p;
}

using SessionBreaks = SessionGlobals;

TEST_F(SessionBreaks, BreakAdjustmentRemovesBreaks) {
    // Without a profile there is no session start to measure from, and the answer is 0.0 even for
    // NaN. These two checks must run before EX_PROFILE is set below.
    EXPECT_EQ(c_ex_profile_break_adjusted(43000), 0.0) << "no active profile";
    EXPECT_EQ(c_ex_profile_break_adjusted(kNaN), 0.0) << "no active profile";

    session_break_t lunch = lunch_break();
    exchange_profile_t p = session_profile(&lunch, 0);
    // EX_PROFILE holds the address of a local, so later changes to p or to lunch take effect in
    // the next call without setting it again.
    EX_PROFILE = &p;
    struct Case {
        double x, adjusted;
    };
    // Inside the break the clock stands still: 43000 counts as 41400 - 34200 = 7200, the same as
    // both ends of the break. After it the whole break comes off: 50000 - 34200 - 5400 = 10400.
    // Times outside the session are not clamped, so 30000 gives -4200 and 55000 gives 15400, more
    // than the session length.
    for (Case c : {Case{34200, 0}, Case{43000, 7200}, Case{46800, 7200}, Case{50000, 10400},
                   Case{54000, 14400}, Case{55000, 15400}, Case{30000, -4200}, Case{41400, 7200},
                   Case{41400.5, 7200}, Case{46800.5, 7200.5}, Case{0, -34200}}) {
        EXPECT_DOUBLE_EQ(c_ex_profile_break_adjusted(c.x), c.adjusted) << c.x;
    }
    // With a profile active NaN passes through, unlike the 0.0 given without one.
    EXPECT_TRUE(std::isnan(c_ex_profile_break_adjusted(kNaN)));

    // Two breaks: both are removed before a later time.
    session_break_t second = lunch_break();
    second.break_start_ts = 50000;
    second.break_end_ts = 51000;
    second.break_length_seconds = 1000;
    // The list is linked in time order, and second has to outlive the calls below because only its
    // address is stored.
    lunch.next_break = &second;
    // 50500 lies inside the second break, so time stops at 50000: 50000 - 34200 - 5400 = 10400. At
    // 52000 both breaks are over: 52000 - 34200 - 5400 - 1000 = 11400.
    EXPECT_DOUBLE_EQ(c_ex_profile_break_adjusted(50500), 10400);
    EXPECT_DOUBLE_EQ(c_ex_profile_break_adjusted(52000), 10400 + 1000);
}

using SessionTimes = SessionGlobals;

TEST_F(SessionTimes, SecondsOfTheDaySplitIntoClockFields) {
    struct Case {
        double x;
        unsigned hour, minute, second, nanosecond;
    };
    // 45296 is 12 * 3600 + 34 * 60 + 56. The double just below 86400 is about 1.46e-11 seconds
    // short of it, far less than a nanosecond, and still has to read 23:59:59 without a carry into
    // the next minute or hour.
    const Case cases[] = {
        {34200.25, 9, 30, 0, 250000000},
        {0, 0, 0, 0, 0},
        {86399.5, 23, 59, 59, 500000000},
        {std::nextafter(86400.0, 0.0), 23, 59, 59, 999999985},
        {45296.000001, 12, 34, 56, 999},
        {std::nextafter(1.0, 0.0), 0, 0, 0, 999999999},
        {90000, 25, 0, 0, 0},                  // outside the day: plain arithmetic
        {256 * 3600.0 + 61, 0, 1, 1, 0},       // hour stored as its low 8 bits
    };
    for (const Case &c : cases) {
        session_time_t t;
        // The fill pattern makes a field that the call forgets to write show up as a wrong value
        // instead of a lucky zero.
        std::memset(&t, 0x5A, sizeof t);
        ASSERT_EQ(c_ex_profile_session_time_from_seconds(c.x, &t), 0) << c.x;
        EXPECT_EQ(t.hour, c.hour) << c.x;
        EXPECT_EQ(t.minute, c.minute) << c.x;
        EXPECT_EQ(t.second, c.second) << c.x;
        // The largest value below a whole day may round its fraction a little.
        EXPECT_NEAR(static_cast<double>(t.nanosecond), c.nanosecond, 50) << c.x;
        // The tolerance of 50 above would accept 1000000000 for an expected 999999999, so the
        // upper bound of the field needs its own check.
        EXPECT_LE(t.nanosecond, 999999999u);
        EXPECT_EQ(t.elapsed_seconds, 0.0) << "no active profile";
        EXPECT_EQ(t.session_phase, SESSION_PHASE_UNKNOWN);
    }
    // A negative value stays well defined.
    session_time_t t;
    // For a negative time only success and the nanosecond range are pinned down; the hour, minute
    // and second are left open here.
    ASSERT_EQ(c_ex_profile_session_time_from_seconds(-1.5, &t), 0);
    EXPECT_LE(t.nanosecond, 999999999u);
}

TEST_F(SessionTimes, ActiveProfileSetsPhaseAndElapsedSeconds) {
    session_break_t lunch = lunch_break();
    exchange_profile_t p = session_profile(&lunch, 0);
    EX_PROFILE = &p;
    session_time_t t;
    ASSERT_EQ(c_ex_profile_session_time_from_seconds(50000, &t), 0);
    // test_phase also sets bit 0x100, so this equality fails if more than the low 8 bits of the
    // rule's answer reach the field.
    EXPECT_EQ(t.session_phase, SESSION_PHASE_CONTINUOUS);
    EXPECT_DOUBLE_EQ(t.elapsed_seconds, 10400);
    ASSERT_EQ(c_ex_profile_session_time_from_seconds(30000, &t), 0);
    EXPECT_EQ(t.session_phase, 0);
    // Before the open the elapsed time is negative, 30000 - 34200, and is not cut off at zero.
    EXPECT_DOUBLE_EQ(t.elapsed_seconds, -4200);

    p.resolve_session_phase = nullptr;  // an absent rule means an unknown phase
    ASSERT_EQ(c_ex_profile_session_time_from_seconds(50000, &t), 0);
    EXPECT_EQ(t.session_phase, SESSION_PHASE_UNKNOWN);
}

TEST_F(SessionTimes, NonFiniteOrHugeSecondsFailWithOutputUntouched) {
    session_break_t lunch = lunch_break();
    exchange_profile_t p = session_profile(&lunch, 0);
    // The cast gives both list elements the same pointer type; a bare nullptr beside &p would stop
    // the compiler from deducing the type of the list. Running both ways shows that the refusal
    // does not depend on a profile.
    for (exchange_profile_t *profile : {static_cast<exchange_profile_t *>(nullptr), &p}) {
        EX_PROFILE = profile;
        // 1e23 and 1e300 are finite, so a test for NaN and infinity alone would let them through
        // to the conversion into integer fields.
        for (double x : {kNaN, kInf, -kInf, 1e300, -1e300, 1e23}) {
            session_time_t t, before;
            std::memset(&t, 0x5A, sizeof t);
            // The copy is taken before the call, so a record that was partly written before the
            // failure was noticed is caught by the byte comparison.
            before = t;
            EXPECT_EQ(c_ex_profile_session_time_from_seconds(x, &t), -1) << x;
            EXPECT_TRUE(same_bytes(&t, &before, sizeof t)) << x;
        }
        EXPECT_EQ(c_ex_profile_session_time_from_seconds(100, nullptr), -1);
    }
}

// ---------------------------------------------------------------------------
// Unix timestamps

struct Expected {
    // The expected result of one conversion. The ordinal counts days with 0001-01-01 as 1, and tod
    // is the time since local midnight in seconds. The day type is not part of it, because it
    // depends on the profile and the tests work it out separately.
    session_date_t date;
    uint32_t ordinal;
    double tod;
    unsigned hour, minute, second;
};

// The local date and time of ts at a fixed offset, through the standard calendar.
Expected civil(double ts, double offset) {
    const duration<double> s{ts + offset};
    // floor rounds towards minus infinity, where a plain cast would round towards zero. For ts =
    // -1 at offset 0 the day is -1 and the rest is -1 + 86400 = 86399, which reads 23:59:59 on
    // 1969-12-31.
    const auto day = floor<days>(s);
    const duration<double> tod = s - day;
    const hh_mm_ss<seconds> clock{floor<seconds>(tod)};
    // The standard calendar counts days from 1970-01-01, whose ordinal is 719163, so adding that
    // number turns day -1 into ordinal 719162.
    return Expected{date_of(year_month_day{sys_days{day}}),
                    static_cast<uint32_t>(day.count() + 719163),
                    tod.count(),
                    static_cast<unsigned>(clock.hours().count()),
                    static_cast<unsigned>(clock.minutes().count()),
                    static_cast<unsigned>(clock.seconds().count())};
}

using SessionUnix = SessionGlobals;

TEST_F(SessionUnix, TimestampsResolveToLocalDateAndTime) {
    session_break_t lunch = lunch_break();
    // The stamps sit on and beside day boundaries on both sides of zero, where rounding towards
    // zero and rounding down differ, and at both ends of the supported years.
    const double stamps[] = {0,          -1,          -0.5,         1.5,           86399.999,
                             1700000000.25, -86400,   -86401,       951782400,     // 2000-02-29
                             -62135596800.0,  // 0001-01-01 00:00 UTC
                             253402300799.0,  // 9999-12-31 23:59:59 UTC
                             -2208988800.5};  // just before 1900
    // The offsets are +8, -5 and +5:30 hours; the last one moves the minutes as well as the hour.
    for (double offset : {0.0, 28800.0, -18000.0, 19800.0}) {
        exchange_profile_t p = session_profile(&lunch, offset);
        for (bool with_profile : {false, true}) {
            // Without a profile the conversion knows no offset, so an expected value built with a
            // non-zero one would not apply.
            if (!with_profile && offset != 0) continue;
            EX_PROFILE = with_profile ? &p : nullptr;
            for (double ts : stamps) {
                const Expected want = civil(ts, offset);
                // An offset can push a stamp at either end out of years 1 to 9999. The first
                // instant of year 1 at -18000 falls on ordinal 0, and the last second of 9999 at
                // +28800 on 3652060. Such pairs are skipped here, and refusals have their own
                // tests.
                if (want.ordinal < 1 || want.ordinal > 3652059) continue;
                // auto makes a copy of the message. That matters because << returns a reference to
                // the temporary, which is gone at the end of this statement.
                const auto label = ::testing::Message() << "ts " << ts << " offset " << offset
                                                        << (with_profile ? " profile" : " none");
                // The day-type rule must be asked about the local date, after the offset is
                // applied, and not about the UTC date.
                const uint16_t type = with_profile
                                          ? test_type(want.date.year, want.date.month, want.date.day)
                                          : uint16_t{SESSION_TYPE_NORMINAL};

                session_date_t date;
                ASSERT_EQ(c_ex_profile_session_date_from_unix(ts, &date), 0) << label;
                EXPECT_TRUE(same_ymd(date, want.date)) << label;
                EXPECT_EQ(date.session_type, type) << label;

                session_datetime_t dt;
                std::memset(&dt, 0x5A, sizeof dt);
                ASSERT_EQ(c_ex_profile_session_datetime_from_unix(ts, &dt), 0) << label;
                EXPECT_TRUE(same_ymd(dt.date, want.date)) << label;
                EXPECT_EQ(dt.date.session_type, type) << label;
                EXPECT_EQ(dt.ordinal, want.ordinal) << label;
                // The timestamp is kept exactly as passed in, without the offset; dt.ts is the
                // local time of day.
                EXPECT_EQ(dt.timestamp, ts) << label;
                EXPECT_NEAR(dt.ts, want.tod, 1e-6) << label;
                EXPECT_EQ(dt.time.hour, want.hour) << label;
                EXPECT_EQ(dt.time.minute, want.minute) << label;
                EXPECT_EQ(dt.time.second, want.second) << label;
                // This checks that the record agrees with the break adjustment for its own time of
                // day. The adjustment's arithmetic is pinned down by BreakAdjustmentRemovesBreaks.
                const double elapsed = with_profile ? c_ex_profile_break_adjusted(dt.ts) : 0.0;
                EXPECT_EQ(dt.time.elapsed_seconds, elapsed) << label;

                // Local midnight of that date lies at or before ts, a day later after it.
                const double midnight = c_ex_profile_session_date_to_unix(&date);
                // For ts = -0.5 at offset 0 the date is 1969-12-31 with midnight at -86400, and
                // -86400 <= -0.5 < 0. A date that is one day off breaks one of the two bounds.
                EXPECT_LE(midnight, ts) << label;
                EXPECT_GT(midnight + 86400, ts) << label;
            }
        }
    }
}

TEST_F(SessionUnix, WorkedExamplesWithoutProfile) {
    session_datetime_t dt;
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(0, &dt), 0);
    EXPECT_TRUE(DateIs(dt.date, 1970, 1, 1));
    EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NORMINAL);
    EXPECT_EQ(dt.time.session_phase, SESSION_PHASE_UNKNOWN);
    EXPECT_EQ(dt.time.elapsed_seconds, 0.0);
    EXPECT_EQ(dt.ts, 0.0);
    EXPECT_EQ(dt.ordinal, 719163u);

    // One second before the epoch belongs to the previous day, with a time of day of 86399 and not
    // -1.
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(-1, &dt), 0);
    EXPECT_TRUE(DateIs(dt.date, 1969, 12, 31));
    EXPECT_EQ(dt.time.hour, 23);
    EXPECT_EQ(dt.time.minute, 59);
    EXPECT_EQ(dt.time.second, 59);
    EXPECT_EQ(dt.ts, 86399.0);

    // A time of day that rounds up to a whole day is midnight of the next day.
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(-1e-12, &dt), 0);
    // 86400 - 1e-12 is closer to 86400 than to the double below it, about 1.46e-11 away, so the
    // sum rounds up to a full day. Date, ordinal and clock must then all move to the next midnight
    // together, or the record would show 1969-12-31 with a time of 86400.
    EXPECT_TRUE(DateIs(dt.date, 1970, 1, 1));
    EXPECT_EQ(dt.ordinal, 719163u);
    EXPECT_EQ(dt.ts, 0.0);
    // The fields are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(dt.time.hour + dt.time.minute + dt.time.second, 0);
    EXPECT_EQ(dt.time.nanosecond, 0u);

    session_date_t eve = make_date(1969, 12, 31);
    EXPECT_EQ(c_ex_profile_session_date_to_unix(&eve), -86400.0);
    session_date_t first = make_date(1, 1, 1);
    EXPECT_EQ(c_ex_profile_session_date_to_unix(&first), -62135596800.0);
    // 2023 is not a leap year. A date record can hold such a day, because creating one does not
    // check it, so the conversion itself has to refuse it; NaN is the signal, since negative
    // numbers are valid results.
    session_date_t invalid = make_date(2023, 2, 29);
    EXPECT_TRUE(std::isnan(c_ex_profile_session_date_to_unix(&invalid)));
    EXPECT_TRUE(std::isnan(c_ex_profile_session_date_to_unix(nullptr)));
}

TEST_F(SessionUnix, MidnightOfTheLastDayRollsOverOnlyInsideTheRange) {
    // The last representable instant and a tiny step before the first.
    session_datetime_t dt;
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(253402300799.5, &dt), 0);
    EXPECT_TRUE(DateIs(dt.date, 9999, 12, 31));
    session_datetime_t before;
    std::memset(&dt, 0x5A, sizeof dt);
    before = dt;
    // This is midnight of 10000-01-01, one step past the last day. Near the lower end doubles are
    // about 7.6e-6 apart, so the step of 1e-3 in the next call is not lost to rounding.
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(253402300800.0, &dt), -1);
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(-62135596800.0 - 1e-3, &dt), -1);
    // One comparison covers both refused calls, since nothing resets dt between them.
    EXPECT_TRUE(same_bytes(&dt, &before, sizeof dt));
}

TEST_F(SessionUnix, RefusedTimestampsLeaveTheOutputUntouched) {
    exchange_profile_t p = session_profile(nullptr, 28800);
    for (exchange_profile_t *profile : {static_cast<exchange_profile_t *>(nullptr), &p}) {
        EX_PROFILE = profile;
        // The last two stamps miss the range by at least a whole day under either setting. The
        // lower one also takes off 28800, so that the profile's offset cannot bring it back into
        // year 1.
        for (double ts : {kNaN, kInf, -kInf, 1e300, -1e300, 253402300800.0 + 86400, -62135596800.0 - 86400 - 28800}) {
            session_datetime_t dt, dt_before;
            std::memset(&dt, 0x5A, sizeof dt);
            dt_before = dt;
            EXPECT_EQ(c_ex_profile_session_datetime_from_unix(ts, &dt), -1) << ts;
            EXPECT_TRUE(same_bytes(&dt, &dt_before, sizeof dt)) << ts;
            // The record still holds the fill pattern, so a refused update must leave even a
            // record with meaningless old contents alone.
            EXPECT_EQ(c_ex_profile_session_datetime_update(&dt, ts), -1) << ts;
            EXPECT_TRUE(same_bytes(&dt, &dt_before, sizeof dt)) << ts;

            session_date_t d, d_before;
            std::memset(&d, 0x5A, sizeof d);
            d_before = d;
            EXPECT_EQ(c_ex_profile_session_date_from_unix(ts, &d), -1) << ts;
            EXPECT_TRUE(same_bytes(&d, &d_before, sizeof d)) << ts;
        }
        // Timestamp 0 is valid, so the failure here can only come from the null output.
        EXPECT_EQ(c_ex_profile_session_datetime_from_unix(0, nullptr), -1);
        EXPECT_EQ(c_ex_profile_session_date_from_unix(0, nullptr), -1);
        EXPECT_EQ(c_ex_profile_session_datetime_update(nullptr, 0), -1);
    }
    // A profile whose offset is not a number refuses every timestamp.
    p.tz_offset_seconds = kNaN;
    EX_PROFILE = &p;
    session_date_t d;
    session_datetime_t dt;
    // Timestamp 0 converts under a normal profile, so the refusal comes from the offset: a sum
    // with NaN is NaN.
    EXPECT_EQ(c_ex_profile_session_date_from_unix(0, &d), -1);
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(0, &dt), -1);
}

TEST_F(SessionUnix, DateToUnixSubtractsTheActiveOffset) {
    exchange_profile_t p = session_profile(nullptr, 28800);
    EX_PROFILE = &p;
    session_date_t eve = make_date(1969, 12, 31);
    // Midnight at +8 hours comes 28800 seconds before midnight UTC, so the offset is subtracted:
    // -86400 - 28800 = -115200.
    EXPECT_EQ(c_ex_profile_session_date_to_unix(&eve), -86400.0 - 28800);
    session_date_t day = make_date(2024, 1, 2);
    const double midnight = c_ex_profile_session_date_to_unix(&day);
    EXPECT_EQ(midnight, 1704153600.0 - 28800);
    session_date_t back;
    // Converting back has to return the same date, and a millisecond earlier the day before, so
    // the result is the first instant of that local day.
    ASSERT_EQ(c_ex_profile_session_date_from_unix(midnight, &back), 0);
    EXPECT_TRUE(same_ymd(back, day));
    ASSERT_EQ(c_ex_profile_session_date_from_unix(midnight - 0.001, &back), 0);
    EXPECT_TRUE(DateIs(back, 2024, 1, 1));
}

TEST_F(SessionUnix, UpdateRewritesTheDateOnlyWhenTheDayChanges) {
    session_break_t lunch = lunch_break();
    exchange_profile_t p = session_profile(&lunch, 28800);
    EX_PROFILE = &p;
    // A zeroed record has ordinal 0, and valid days start at 1. It therefore matches no real day,
    // and the first update has to fill in the date.
    session_datetime_t dt{};
    ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, 1704153600.0), 0);  // 2024-01-02 08:00 local
    EXPECT_TRUE(DateIs(dt.date, 2024, 1, 2));
    EXPECT_EQ(dt.date.session_type, test_type(2024, 1, 2));
    // 1704153600 / 86400 = 19724 days since the epoch, and 19724 + 719163 = 738887. The local time
    // of 08:00 does not change the day.
    EXPECT_EQ(dt.ordinal, 738887u);

    dt.date.session_type = 777;  // a mark the same-day update must keep
    ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, 1704153600.0 + 7200.5), 0);
    // Had the date been resolved again, the rule would have put 2403 back here. The clock fields
    // still move: 08:00 plus 7200.5 seconds is 10:00:00.5, or 36000.5 seconds into the day.
    EXPECT_EQ(dt.date.session_type, 777);
    EXPECT_EQ(dt.time.hour, 10);
    EXPECT_EQ(dt.time.nanosecond, 500000000u);
    EXPECT_EQ(dt.timestamp, 1704153600.0 + 7200.5);
    EXPECT_EQ(dt.ts, 36000.5);
    EXPECT_EQ(dt.time.session_phase, SESSION_PHASE_CONTINUOUS);

    session_datetime_t fresh;
    const double next_day = 1704153600.0 + 86400 + 3;
    // Crossing into 2024-01-03 must replace the mark 777 and give the same record as a conversion
    // from scratch.
    ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, next_day), 0);
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(next_day, &fresh), 0);
    EXPECT_TRUE(same_bytes(&dt.time, &fresh.time, sizeof dt.time));
    // The comparison is by bytes, so it takes in the day type too, which is 2404 for the new date.
    EXPECT_TRUE(same_bytes(&dt.date, &fresh.date, sizeof dt.date));
    EXPECT_EQ(dt.ordinal, fresh.ordinal);
    EXPECT_EQ(dt.ts, fresh.ts);
}

TEST_F(SessionUnix, NewAndInitTakeTheActiveDayType) {
    // Without a profile: ordinary days, and the date is stored as given.
    session_date_t *d = c_ex_profile_session_date_new(2024, 2, 30);
    // The date is heap memory owned by the caller and released with std::free. February 30 shows
    // that the parts are stored without a calendar check.
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(DateIs(*d, 2024, 2, 30));
    EXPECT_EQ(d->session_type, SESSION_TYPE_NORMINAL);
    std::free(d);
    // The record starts with other values, so each field that init leaves alone would show.
    session_date_t rec = make_date(1, 1, 1, 9);
    ASSERT_EQ(c_ex_profile_session_date_init(&rec, 2024, 2, 30), 0);
    EXPECT_TRUE(DateIs(rec, 2024, 2, 30));
    EXPECT_EQ(rec.session_type, SESSION_TYPE_NORMINAL);

    exchange_profile_t p = session_profile(nullptr, 0);
    EX_PROFILE = &p;
    d = c_ex_profile_session_date_new(2024, 5, 6);
    ASSERT_NE(d, nullptr);
    // The rule gives 24 * 100 + 5 + 6 = 2411. The init call below uses the next day, so its
    // expected type is 2412.
    EXPECT_EQ(d->session_type, test_type(2024, 5, 6));
    std::free(d);
    ASSERT_EQ(c_ex_profile_session_date_init(&rec, 2024, 5, 7), 0);
    EXPECT_EQ(rec.session_type, test_type(2024, 5, 7));
    EXPECT_EQ(c_ex_profile_session_date_init(nullptr, 2024, 5, 7), -1);

    // A profile without a day-type rule gives ordinary days everywhere.
    p.resolve_session_type = nullptr;
    d = c_ex_profile_session_date_new(2024, 5, 6);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->session_type, SESSION_TYPE_NORMINAL);
    std::free(d);
    // Dates made from timestamps take the same fallback as dates made from parts.
    session_datetime_t dt;
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(0, &dt), 0);
    EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NORMINAL);
    session_date_t from_unix;
    ASSERT_EQ(c_ex_profile_session_date_from_unix(0, &from_unix), 0);
    EXPECT_EQ(from_unix.session_type, SESSION_TYPE_NORMINAL);
}

TEST(SessionSplit, DayRemainderMatchesTheLibraryFmodBitForBit) {
    using vantorra::session_calendar_detail::fmod_day;
    // The seed is fixed, so a failing value comes up again when the same build is run again.
    std::mt19937_64 rng(20240108);
    // The hand-picked values cover both signed zeros, exact multiples, the smallest positive
    // double, and both sides of 2^52, from where doubles have no fractional part.
    std::vector<double> values = {0.0, -0.0, 86400.0, -86400.0, 1e-12, -1e-12, 86399.999999999985, -86400.0 * 7,
                                  1.7e9, -1.7e9, 0x1p52 - 1, -(0x1p52 - 1), 0x1p52, 1e300, -1e300, 5e-324};
    for (int k = 0; k < 200000; ++k) {
        // Whole days give the near-integer quotients where one division can be one off.
        const double days = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60));
        // The nudge is between -1000 and 1000 steps of 2^-40, at most about 9.1e-10 seconds to
        // either side of a whole day. The cast to a signed type comes before the subtraction,
        // because rng() is unsigned and 0 - 1000 would wrap.
        const double nudge = std::ldexp(static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000), -40);
        values.push_back((rng() & 1 ? 1.0 : -1.0) * (std::trunc(days) * 86400.0 + nudge));
        // Sign and fraction bits stay random while the 11 exponent bits are replaced by 1023 to
        // 1082. The magnitudes therefore run from 1 up to just below 2^60, and no NaN or infinity
        // can arise.
        values.push_back(std::bit_cast<double>((rng() & ~(uint64_t{0x7FF} << 52)) | (uint64_t{1023 + rng() % 60} << 52)));
    }
    for (double s : values) {
        const double want = std::fmod(s, 86400.0);
        // Comparing bits tells -0.0 from 0.0, which == does not: the remainder of -86400 is -0.0.
        ASSERT_EQ(std::bit_cast<uint64_t>(fmod_day(s)), std::bit_cast<uint64_t>(want)) << std::hexfloat << s;
    }
    EXPECT_TRUE(std::isnan(fmod_day(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(fmod_day(std::numeric_limits<double>::infinity())));
}

TEST(SessionSplit, TheDayFollowsTheRemainderNearWholeDays) {
    using vantorra::session_calendar_detail::split_unix;
    struct Case {
        double ts;
        uint32_t ordinal;
        bool midnight;  // the time of day rolls over to 0; else it is ts less the day's start
    };
    // Without a profile: s / 86400 rounds to -0 or to a whole day here while the
    // remainder says the day before; the date and the time must agree.
    exchange_profile_t *saved = EX_PROFILE;
    // This is a plain TEST without the SessionGlobals fixture, so it clears the active profile
    // itself and puts it back at the end.
    EX_PROFILE = nullptr;
    for (Case c : {Case{-5e-324, 719163, true}, Case{-1e-12, 719163, true}, Case{-1e-300, 719163, true},
                   Case{86400.0 * 20000 - 1e-6, 719163 + 19999, false},
                   Case{-86400.0 * 3 - 0.25, 719163 - 4, false}, Case{0.0, 719163, true}}) {
        // Neither start value is an expected result, so an output that was not written shows up
        // below.
        uint32_t ordinal = 0;
        double tod = -1;
        ASSERT_TRUE(split_unix(c.ts, &ordinal, &tod)) << c.ts;
        EXPECT_EQ(ordinal, c.ordinal) << c.ts;
        // For -86400 * 3 - 0.25 the day is four before the epoch and starts at -345600, which
        // leaves a time of day of 86399.75. The two outputs are checked against each other this
        // way, since an ordinal that is one off would need a time outside the day.
        const double day_start = (static_cast<double>(c.ordinal) - 719163.0) * 86400.0;
        EXPECT_EQ(tod, c.midnight ? 0.0 : c.ts - day_start) << c.ts;
    }
    EX_PROFILE = saved;
}

}  // namespace
