// Tests of the Gregorian date arithmetic and the trade-calendar lookups and ranges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <vector>

#include "session_calendar_support.h"

namespace {

using namespace std::chrono;

// Checks the date and trade-calendar functions against std::chrono and against small tables worked
// out by hand. The date and day-step tests use no shared state, while the calendar tests switch
// the global EX_TRADE_CALENDAR_CACHE between three states: null means plain calendar days, a
// filled range means its entries are the trading days, and an empty range makes lookups fail.
// Functions that fill an output record return 0 or -1, so the tests preset that record with a
// recognisable value and check that a failure leaves it alone. Ranges are heap blocks released
// with std::free, and an installed cache is freed before another replaces it.
constexpr uint32_t kMaxOrdinal = 3652059;
// Ordinals count from 1 at 0001-01-01, so 1970-01-01 is 719162 days after the first day. This ties
// the ordinal scale to the epoch that sys_days counts from.
constexpr int64_t kEpochOrdinal = 719163;
constexpr uint16_t kMarker = 0xBEEF;  // a day type no routine produces

TEST(SessionCalendarDates, LeapYearsAndMonthLengths) {
    struct Case {
        unsigned year;
        bool leap;
        unsigned feb;
    };
    // 1900 fails the century rule and 2000 passes the 400-year rule. Years 0 and 10000 are both
    // divisible by 400, so the bare rule would call them leap; they must be rejected by the
    // 1..9999 range first and report a month length of 0.
    for (Case c : {Case{1900, false, 28}, Case{2000, true, 29}, Case{2023, false, 28},
                   Case{2024, true, 29}, Case{1, false, 28}, Case{9996, true, 29},
                   Case{0, false, 0}, Case{10000, false, 0}}) {
        auto y = static_cast<uint16_t>(c.year);
        EXPECT_EQ(c_ex_profile_is_leap_year(y), c.leap) << c.year;
        EXPECT_EQ(c_ex_profile_days_in_month(y, 2), c.feb) << c.year;
    }
    const unsigned lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Months 0 and 13 sit just outside the valid range and must give 0. The array has no element
    // 13, so the conditional supplies that expected value without reading past the end.
    for (unsigned m = 0; m <= 13; ++m)
        EXPECT_EQ(c_ex_profile_days_in_month(2023, static_cast<uint8_t>(m)), m <= 12 ? lengths[m] : 0u)
            << "month " << m;
    // The largest value an 8-bit month can hold, in case the month is used as a table index
    // without a bound check.
    EXPECT_EQ(c_ex_profile_days_in_month(2023, 255), 0);
}

// Every day of years 1..9999 against the standard civil calendar: the ordinal,
// its inverse, the day-of-year form and the ordering by ordinal.
TEST(SessionCalendarDates, OrdinalsMatchCivilCalendarOnEveryDay) {
    const sys_days first = sys_days{year{1} / January / 1};
    const sys_days last = sys_days{year{9999} / December / 31};
    uint32_t ordinal = 0;
    uint32_t year_start = 0;
    // Month and day 0 make this a placeholder. It is not compared with anything, because the
    // ordering check is skipped for ordinal 1.
    session_date_t prev = make_date(0, 0, 0);
    for (sys_days day = first; day <= last; day += days{1}) {
        ++ordinal;
        // The expected record carries the marker type, and so do the output records below.
        // Comparing all 6 bytes therefore also proves that the conversions write year, month and
        // day but leave the day type alone.
        const session_date_t want = date_of(year_month_day{day}, kMarker);
        // This has to run before the day-of-year check, which needs the ordinal of 1 January of
        // the current year. The difference is zero-based: 1 January gives 0 and 31 December 2024
        // gives 365.
        if (want.month == 1 && want.day == 1) year_start = ordinal;

        bool ok = c_ex_profile_date_is_valid(&want) && c_ex_profile_date_to_ordinal(&want) == ordinal;
        session_date_t got = make_date(0, 0, 0, kMarker);
        ok = ok && c_ex_profile_date_from_ordinal(ordinal, &got) == 0 && same_bytes(&got, &want, 6);
        session_date_t from_year_day = make_date(0, 0, 0, kMarker);
        ok = ok && c_ex_profile_date_from_year_day(want.year, ordinal - year_start, &from_year_day) == 0 &&
             same_bytes(&from_year_day, &want, 6);
        // Comparing neighbours is enough to establish the order of the whole calendar, since a
        // strict order carries over from one pair to the next. The first day has no predecessor.
        ok = ok && (ordinal == 1 || c_ex_profile_date_compare(&prev, &want) < 0);
        if (!ok) {
            // The month and day are cast to unsigned because an 8-bit integer would be streamed as
            // a character.
            ADD_FAILURE() << "ordinal " << ordinal << " (" << want.year << "-" << unsigned(want.month)
                          << "-" << unsigned(want.day) << "): to " << c_ex_profile_date_to_ordinal(&want)
                          << ", from " << got.year << "-" << unsigned(got.month) << "-"
                          << unsigned(got.day) << " type " << got.session_type;
            // Stops at the first mismatch; an error in the arithmetic would usually repeat on a
            // large share of the 3.6 million days and flood the log.
            return;
        }
        prev = want;
    }
    // The loop adds one per day, so its final count is an independent derivation of the constant:
    // 9999-12-31 is day 3652059 when 0001-01-01 is day 1.
    EXPECT_EQ(ordinal, kMaxOrdinal);
    EXPECT_EQ(c_ex_profile_date_to_ordinal(&prev), kMaxOrdinal);
    session_date_t epoch = make_date(1970, 1, 1);
    EXPECT_EQ(c_ex_profile_date_to_ordinal(&epoch), kEpochOrdinal);
}

TEST(SessionCalendarDates, OutOfRangeOrdinalsAndInvalidDatesFail) {
    // An ordinary valid date with a nonzero type, so a partial write to any field on failure shows
    // up in the byte comparison.
    const session_date_t before = make_date(1234, 5, 6, 7);
    // The values just below and just above the valid range 1..3652059, and the largest input the
    // parameter can hold.
    for (uint32_t bad : {0u, kMaxOrdinal + 1, std::numeric_limits<uint32_t>::max()}) {
        session_date_t out = before;
        EXPECT_EQ(c_ex_profile_date_from_ordinal(bad, &out), -1) << bad;
        EXPECT_TRUE(same_bytes(&out, &before, 6)) << bad;
    }
    EXPECT_EQ(c_ex_profile_date_from_ordinal(1, nullptr), -1);

    // One case for each way a date can be invalid: a day past the end of February in common and
    // leap years, a day past a 30-day month, months 0 and 13, day 0, and years on both sides of
    // 1..9999.
    for (session_date_t bad : {make_date(2023, 2, 29), make_date(2024, 2, 30), make_date(2024, 4, 31),
                               make_date(2024, 0, 1), make_date(2024, 13, 1), make_date(2024, 1, 0),
                               make_date(0, 1, 1), make_date(10000, 1, 1)}) {
        EXPECT_FALSE(c_ex_profile_date_is_valid(&bad));
        // 0 can serve as the failure value because valid ordinals start at 1.
        EXPECT_EQ(c_ex_profile_date_to_ordinal(&bad), 0u);
    }
    EXPECT_FALSE(c_ex_profile_date_is_valid(nullptr));
    EXPECT_EQ(c_ex_profile_date_to_ordinal(nullptr), 0u);

    struct YearDay {
        unsigned year;
        uint32_t day_of_year;
    };
    // Days of the year are zero-based, so 365 is the first bad value for 2023 and 366 the first
    // for 2024. The last case guards against wrapping: 2024-01-01 has ordinal 738886, and adding
    // 4294967295 in 32 bits gives 738885, which is the valid date 2023-12-31.
    for (YearDay c : {YearDay{2023, 365}, YearDay{2024, 366}, YearDay{0, 0}, YearDay{10000, 0},
                      YearDay{2024, std::numeric_limits<uint32_t>::max()}}) {
        session_date_t out = before;
        EXPECT_EQ(c_ex_profile_date_from_year_day(static_cast<uint16_t>(c.year), c.day_of_year, &out), -1)
            << c.year << " day " << c.day_of_year;
        EXPECT_TRUE(same_bytes(&out, &before, 6));
    }
    EXPECT_EQ(c_ex_profile_date_from_year_day(2024, 0, nullptr), -1);
}

TEST(SessionCalendarDates, CompareIgnoresDayTypeAndOrdersFieldByField) {
    struct Case {
        session_date_t a, b;
        int sign;
    };
    // Each row lets one field decide while a lower field points the other way, for example
    // 2024-02-01 against 2024-01-31. Month 200 is invalid but still has to sort above 12; read as
    // a signed byte it would be -56 and sort below. Comparing does not require valid dates.
    for (Case c : {Case{make_date(2024, 1, 2, 1), make_date(2024, 1, 2, 4), 0},
                   Case{make_date(2024, 1, 2), make_date(2024, 1, 3), -1},
                   Case{make_date(2024, 2, 1), make_date(2024, 1, 31), 1},
                   Case{make_date(2023, 12, 31), make_date(2024, 1, 1), -1},
                   Case{make_date(9999, 1, 1), make_date(1, 12, 31), 1},
                   Case{make_date(2024, 200, 1), make_date(2024, 12, 1), 1}}) {
        int r = c_ex_profile_date_compare(&c.a, &c.b);
        // Reduces the result to -1, 0 or 1, because only its sign is part of the contract.
        // Swapping the arguments below must flip that sign, which a sort relies on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        r = c_ex_profile_date_compare(&c.b, &c.a);
        EXPECT_EQ((r > 0) - (r < 0), -c.sign);
    }
    // The same record is equal to itself without being read.
    const auto *unreadable = reinterpret_cast<const session_date_t *>(uintptr_t{0x10});
    // Address 0x10 is not normally mapped, so the pointers have to be compared before any field is
    // loaded or the test crashes.
    EXPECT_EQ(c_ex_profile_date_compare(unreadable, unreadable), 0);
}

// ---------------------------------------------------------------------------
// Day steps

TEST(SessionCalendarSteps, SingleStepsAcrossMonthYearAndRangeEdges) {
    // One source date with its neighbours on both sides. A return code of -1 marks a neighbour
    // outside years 1..9999, and the date next to it is then not compared.
    struct Case {
        session_date_t src;
        int forward_rc;
        session_date_t forward;
        int back_rc;
        session_date_t back;
    };
    const session_date_t none{};
    for (Case c : {Case{make_date(2024, 2, 28), 0, make_date(2024, 2, 29), 0, make_date(2024, 2, 27)},
                   Case{make_date(2023, 2, 28), 0, make_date(2023, 3, 1), 0, make_date(2023, 2, 27)},
                   Case{make_date(2023, 12, 31), 0, make_date(2024, 1, 1), 0, make_date(2023, 12, 30)},
                   Case{make_date(2024, 3, 1), 0, make_date(2024, 3, 2), 0, make_date(2024, 2, 29)},
                   Case{make_date(2023, 3, 1), 0, make_date(2023, 3, 2), 0, make_date(2023, 2, 28)},
                   Case{make_date(2024, 1, 1), 0, make_date(2024, 1, 2), 0, make_date(2023, 12, 31)},
                   Case{make_date(9999, 12, 31), -1, none, 0, make_date(9999, 12, 30)},
                   Case{make_date(1, 1, 1), 0, make_date(1, 1, 2), -1, none}}) {
        session_date_t src = c.src;
        // A single step carries the source's day type over, so the source needs a type that
        // differs from the marker already in the output.
        src.session_type = SESSION_TYPE_HALF_DAY;
        const session_date_t untouched = make_date(7, 7, 7, kMarker);

        session_date_t out = untouched;
        ASSERT_EQ(c_ex_profile_next_day(&src, &out), c.forward_rc);
        if (c.forward_rc == 0) {
            EXPECT_TRUE(same_ymd(out, c.forward));
            EXPECT_EQ(out.session_type, SESSION_TYPE_HALF_DAY);
        } else {
            EXPECT_TRUE(same_bytes(&out, &untouched, 6));
        }
        out = untouched;
        // A step of 1 through the general function must agree with next_day, including the carried
        // day type and the failure at 9999-12-31.
        ASSERT_EQ(c_ex_profile_days_after(&src, 1, &out), c.forward_rc);
        if (c.forward_rc == 0) {
            EXPECT_TRUE(same_ymd(out, c.forward) && out.session_type == SESSION_TYPE_HALF_DAY);
        }

        out = untouched;
        ASSERT_EQ(c_ex_profile_days_before(&src, 1, &out), c.back_rc);
        if (c.back_rc == 0) {
            EXPECT_TRUE(same_ymd(out, c.back));
            EXPECT_EQ(out.session_type, SESSION_TYPE_HALF_DAY);
        } else {
            EXPECT_TRUE(same_bytes(&out, &untouched, 6));
        }
    }
}

TEST(SessionCalendarSteps, MultiDayStepsMatchCivilCalendar) {
    const session_date_t sources[] = {make_date(1, 1, 1),    make_date(1, 3, 1),   make_date(1899, 12, 31),
                                      make_date(2000, 2, 29), make_date(2023, 12, 31), make_date(2024, 2, 28),
                                      make_date(5000, 6, 15), make_date(9999, 1, 1),  make_date(9999, 12, 31)};
    // Steps around month and year lengths, then around long calendar periods: 36524 is 100 * 365 +
    // 24 and 146097 is 400 * 365 + 97. The last three surround the whole span: from 0001-01-01,
    // 3652057 reaches 9999-12-30, 3652058 reaches 9999-12-31 and 3652059 fails.
    const uint64_t steps[] = {2,      3,      27,     28,     29,     59,     365,     366,
                              1000,   36524,  146097, 146098, 719162, 3652057, 3652058, 3652059};
    // The bounds are day counts relative to 1970-01-01, so the lower one is negative. Signed
    // 64-bit arithmetic lets a target fall outside them without wrapping.
    const int64_t lo = chrono_days(make_date(1, 1, 1));
    const int64_t hi = chrono_days(make_date(9999, 12, 31));
    for (const session_date_t &base : sources) {
        for (uint64_t n : steps) {
            const int64_t from = chrono_days(base);
            const int64_t offsets[2] = {static_cast<int64_t>(n), -static_cast<int64_t>(n)};
            for (int64_t off : offsets) {
                session_date_t src = base;
                src.session_type = SESSION_TYPE_SUSPENDED;
                session_date_t out = make_date(7, 7, 7, kMarker);
                const session_date_t untouched = out;
                // The sign only selects the function, and the count passed is always the positive
                // n. Zero is not among the steps, so a positive offset means forward.
                int rc = off > 0 ? c_ex_profile_days_after(&src, n, &out)
                                 : c_ex_profile_days_before(&src, n, &out);
                const int64_t target = from + off;
                // Whether the call must fail is decided from the civil calendar alone, so both the
                // return code and the untouched output are checked without relying on the code
                // under test.
                if (target < lo || target > hi) {
                    EXPECT_EQ(rc, -1) << base.year << " by " << off;
                    EXPECT_TRUE(same_bytes(&out, &untouched, 6));
                    continue;
                }
                ASSERT_EQ(rc, 0) << base.year << " by " << off;
                const session_date_t want = date_of(year_month_day{sys_days{days{target}}});
                EXPECT_TRUE(same_ymd(out, want)) << base.year << " by " << off;
                EXPECT_EQ(out.session_type, kMarker) << "n >= 2 keeps out's day type";
            }
        }
    }
}

TEST(SessionCalendarSteps, HugeStepsFailWithoutWrapping) {
    // 3652059 is one more than the longest possible step, so it fails from any date. Cut to 32
    // bits, 2^32 would become a step of 0 and 2^32 + 1 a step of 1, both of which would wrongly
    // succeed. Adding 2^64 - 1 to an ordinal would wrap to the day before.
    const uint64_t huge[] = {uint64_t{3652059}, uint64_t{1} << 32, (uint64_t{1} << 32) + 1,
                             uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
    const session_date_t middle = make_date(2024, 6, 15, 1);
    for (uint64_t n : huge) {
        session_date_t out = make_date(7, 7, 7, kMarker);
        const session_date_t untouched = out;
        EXPECT_EQ(c_ex_profile_days_after(&middle, n, &out), -1) << n;
        EXPECT_TRUE(same_bytes(&out, &untouched, 6));
        EXPECT_EQ(c_ex_profile_days_before(&middle, n, &out), -1) << n;
        EXPECT_TRUE(same_bytes(&out, &untouched, 6));
    }
    // The whole span is reachable exactly.
    session_date_t first = make_date(1, 1, 1), last = make_date(9999, 12, 31), out{};
    // There are kMaxOrdinal days in the calendar, so the first and last are kMaxOrdinal - 1 steps
    // apart. Together with the failing 3652059 above, this fixes the limit exactly.
    ASSERT_EQ(c_ex_profile_days_after(&first, kMaxOrdinal - 1, &out), 0);
    EXPECT_TRUE(DateIs(out, 9999, 12, 31));
    ASSERT_EQ(c_ex_profile_days_before(&last, kMaxOrdinal - 1, &out), 0);
    EXPECT_TRUE(DateIs(out, 1, 1, 1));
}

TEST(SessionCalendarSteps, DayTypeCarryRulesAndInvalidInput) {
    const session_date_t src = make_date(2024, 5, 10, SESSION_TYPE_CIRCUIT_BREAK);
    struct Case {
        uint64_t n;
        bool after;
        uint16_t type;
    };
    // Steps of 0 and 1 copy the source's day type to the output. From 2 on, only the date is
    // written and the caller's type stays, so a caller that needs a type for longer steps has to
    // set it.
    for (Case c : {Case{0, true, SESSION_TYPE_CIRCUIT_BREAK}, Case{1, true, SESSION_TYPE_CIRCUIT_BREAK},
                   Case{2, true, kMarker}, Case{0, false, SESSION_TYPE_CIRCUIT_BREAK},
                   Case{1, false, SESSION_TYPE_CIRCUIT_BREAK}, Case{2, false, kMarker}}) {
        session_date_t out = make_date(7, 7, 7, kMarker);
        int rc = c.after ? c_ex_profile_days_after(&src, c.n, &out) : c_ex_profile_days_before(&src, c.n, &out);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(out.session_type, c.type) << (c.after ? "after " : "before ") << c.n;
    }
    session_date_t out = make_date(7, 7, 7, kMarker);
    const session_date_t untouched = out;
    const session_date_t invalid = make_date(2023, 2, 29);
    // Steps of 0, 1 and 2 or more differ in how they treat the type, so each has to reject bad
    // input itself. A step of 0 from an invalid date must not simply copy it.
    for (uint64_t n : {0, 1, 2}) {
        EXPECT_EQ(c_ex_profile_days_after(&invalid, n, &out), -1);
        EXPECT_EQ(c_ex_profile_days_before(&invalid, n, &out), -1);
        EXPECT_EQ(c_ex_profile_days_after(nullptr, n, &out), -1);
        EXPECT_EQ(c_ex_profile_days_before(&src, n, nullptr), -1);
    }
    EXPECT_EQ(c_ex_profile_next_day(&invalid, &out), -1);
    EXPECT_EQ(c_ex_profile_next_day(nullptr, &out), -1);
    EXPECT_EQ(c_ex_profile_next_day(&src, nullptr), -1);
    // One comparison covers all the failing calls above, since they shared this output record and
    // none may have changed it.
    EXPECT_TRUE(same_bytes(&out, &untouched, 6));
}

// Each call passes one record as both source and output, so the source must be fully used before
// the output is written. The chain runs from 2023-12-31 to 2024-01-01, then by 59 days (31 for
// January and 28 more) to 2024-02-29, back 1, and back 365 to 2023-02-28. The half-day type
// survives the long steps because the output already held it.
TEST(SessionCalendarSteps, SourceAndOutputMayBeTheSameRecord) {
    session_date_t d = make_date(2023, 12, 31, SESSION_TYPE_HALF_DAY);
    ASSERT_EQ(c_ex_profile_next_day(&d, &d), 0);
    EXPECT_TRUE(DateIs(d, 2024, 1, 1));
    EXPECT_EQ(d.session_type, SESSION_TYPE_HALF_DAY);
    ASSERT_EQ(c_ex_profile_days_after(&d, 59, &d), 0);
    EXPECT_TRUE(DateIs(d, 2024, 2, 29));
    ASSERT_EQ(c_ex_profile_days_before(&d, 1, &d), 0);
    EXPECT_TRUE(DateIs(d, 2024, 2, 28));
    ASSERT_EQ(c_ex_profile_days_before(&d, 365, &d), 0);
    EXPECT_TRUE(DateIs(d, 2023, 2, 28));
    ASSERT_EQ(c_ex_profile_days_after(&d, 0, &d), 0);
    EXPECT_TRUE(DateIs(d, 2023, 2, 28));
    EXPECT_EQ(d.session_type, SESSION_TYPE_HALF_DAY);
}

// ---------------------------------------------------------------------------
// Trade calendar

using SessionCalendarLookup = SessionGlobals;

// Trading days 2024-01-02..05 and 08..09, each with its own day type.
session_date_range_t *make_week_cache() {
    // Entries are in ascending date order, which the lookup depends on, and get indices 0 to 5
    // with the weekend gap between 3 and 4. The caller owns the range.
    return make_range({make_date(2024, 1, 2, 1), make_date(2024, 1, 3, 4), make_date(2024, 1, 4, 1),
                       make_date(2024, 1, 5, 16), make_date(2024, 1, 8, 1), make_date(2024, 1, 9, 2)});
}

TEST_F(SessionCalendarLookup, LookupGivesTheLastEntryNotAfterTheDate) {
    session_date_range_t *cache = make_week_cache();
    struct Case {
        session_date_t date;
        int64_t index;
    };
    // Dates between entries fall back to the earlier one, so Saturday the 6th gives index 3, the
    // 5th. A date before the first entry gives 0 rather than an error, so an index alone does not
    // prove that the date is in the range or even at or after the entry.
    for (Case c : {Case{make_date(2023, 12, 1), 0}, Case{make_date(2024, 1, 1), 0},
                   Case{make_date(2024, 1, 2), 0}, Case{make_date(2024, 1, 3), 1},
                   Case{make_date(2024, 1, 5), 3}, Case{make_date(2024, 1, 6), 3},
                   Case{make_date(2024, 1, 7), 3}, Case{make_date(2024, 1, 8), 4},
                   Case{make_date(2024, 1, 9), 5}, Case{make_date(2024, 1, 10), 5},
                   Case{make_date(9999, 12, 31), 5}}) {
        EXPECT_EQ(c_ex_profile_calendar_lookup(&c.date, cache), c.index)
            << unsigned(c.date.month) << "-" << unsigned(c.date.day);
    }
    const session_date_t any = make_date(2024, 1, 3);
    EXPECT_EQ(c_ex_profile_calendar_lookup(nullptr, cache), -1);
    EXPECT_EQ(c_ex_profile_calendar_lookup(&any, nullptr), -1);
    session_date_range_t *empty = make_range({});
    // With no entries there is nothing to clamp to, so an empty range gives -1, the same as a null
    // argument.
    EXPECT_EQ(c_ex_profile_calendar_lookup(&any, empty), -1);
    std::free(empty);

    // A one-entry range: everything clamps onto the entry.
    session_date_range_t *single = make_range({make_date(2024, 1, 3)});
    for (session_date_t d : {make_date(2024, 1, 2), make_date(2024, 1, 3), make_date(2024, 1, 4)})
        EXPECT_EQ(c_ex_profile_calendar_lookup(&d, single), 0);
    std::free(single);
    std::free(cache);
}

TEST_F(SessionCalendarLookup, RangeWithoutCacheHoldsEveryDayWithTheStartsType) {
    const session_date_t start = make_date(2024, 2, 27, SESSION_TYPE_HALF_DAY);
    const session_date_t end = make_date(2024, 3, 2, SESSION_TYPE_SUSPENDED);
    session_date_range_t *r = c_ex_profile_date_range(&start, &end);
    ASSERT_NE(r, nullptr);
    // Both ends are included: 27, 28 and 29 February, then 1 and 2 March.
    ASSERT_EQ(r->n_days, 5u);
    EXPECT_TRUE(same_bytes(&r->start_date, &start, 6));
    // The header keeps the end date as given, with its own suspended type, whereas the last
    // element of the day list below has the start's half-day type.
    EXPECT_TRUE(same_bytes(&r->end_date, &end, 6));
    EXPECT_EQ(r->reserved, 0u);
    const session_date_t want[] = {make_date(2024, 2, 27), make_date(2024, 2, 28), make_date(2024, 2, 29),
                                   make_date(2024, 3, 1), make_date(2024, 3, 2)};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_TRUE(same_ymd(r->dates[k], want[k])) << k;
        EXPECT_EQ(r->dates[k].session_type, SESSION_TYPE_HALF_DAY) << k;
    }
    std::free(r);

    session_date_range_t *one = c_ex_profile_date_range(&start, &start);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->n_days, 1u);
    std::free(one);

    const session_date_t last = make_date(9999, 12, 31);
    const session_date_t before_last = make_date(9999, 12, 30);
    // The range ends on the last representable day, which has no next day. Building it must not
    // depend on a successful step beyond the end.
    session_date_range_t *tail = c_ex_profile_date_range(&before_last, &last);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->n_days, 2u);
    std::free(tail);

    const session_date_t invalid = make_date(2023, 2, 29);
    // Without a cache, reversed dates give no range. With a cache the two dates may come in either
    // order, as the next test shows.
    EXPECT_EQ(c_ex_profile_date_range(&end, &start), nullptr);
    EXPECT_EQ(c_ex_profile_date_range(&invalid, &end), nullptr);
    EXPECT_EQ(c_ex_profile_date_range(&start, &invalid), nullptr);
    EXPECT_EQ(c_ex_profile_date_range(nullptr, &end), nullptr);
    EXPECT_EQ(c_ex_profile_date_range(&start, nullptr), nullptr);
}

TEST_F(SessionCalendarLookup, RangeWithCacheHoldsTheCachedTradingDaysBetweenTheDates) {
    EX_TRADE_CALENDAR_CACHE = make_week_cache();
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    struct Case {
        session_date_t a, b;
        int64_t first, last;  // cache indices, -1: no range
    };
    // The two dates may come in either order and need not be trading days. The earlier bound moves
    // forward to a trading day and the later one moves back: 6 to 8 January gives only index 4,
    // although a plain lookup of the 6th gives 3. If no entry lies between them, as for 6 and 7
    // January or dates wholly outside the cache, the result is null.
    for (Case c : {Case{make_date(2024, 1, 7), make_date(2024, 1, 3), 1, 3},
                   Case{make_date(2024, 1, 3), make_date(2024, 1, 7), 1, 3},
                   Case{make_date(2024, 1, 7), make_date(2024, 1, 6), -1, -1},
                   Case{make_date(2024, 1, 3), make_date(2023, 12, 25), 0, 1},
                   Case{make_date(2023, 12, 31), make_date(2023, 12, 1), -1, -1},
                   Case{make_date(2024, 2, 9), make_date(2024, 2, 1), -1, -1},
                   Case{make_date(2023, 1, 1), make_date(2025, 1, 1), 0, 5},
                   Case{make_date(2024, 1, 9), make_date(2024, 1, 9), 5, 5},
                   Case{make_date(2024, 1, 6), make_date(2024, 1, 8), 4, 4}}) {
        session_date_range_t *r = c_ex_profile_date_range(&c.a, &c.b);
        const auto label = ::testing::Message() << unsigned(c.a.month) << "-" << unsigned(c.a.day) << " .. "
                                                << unsigned(c.b.month) << "-" << unsigned(c.b.day);
        if (c.first < 0) {
            EXPECT_EQ(r, nullptr) << label;
            // Normally frees a null pointer, which does nothing; it matters only if the
            // expectation above failed and a range did come back.
            std::free(r);
            continue;
        }
        ASSERT_NE(r, nullptr) << label;
        ASSERT_EQ(r->n_days, static_cast<uint64_t>(c.last - c.first + 1)) << label;
        // The header holds the first and last cached days, not the dates asked for. For 3 to 7
        // January the end becomes the 5th, with the cached type 16.
        EXPECT_TRUE(same_bytes(&r->start_date, &cache->dates[c.first], 6)) << label;
        EXPECT_TRUE(same_bytes(&r->end_date, &cache->dates[c.last], 6)) << label;
        // Compares the day list as one block, so dates, day types and order must all match the
        // cache. Indices 1 to 3 make 18 bytes.
        EXPECT_TRUE(same_bytes(r->dates, &cache->dates[c.first], 6 * r->n_days)) << label;
        std::free(r);
    }
    const session_date_t a = make_date(2024, 1, 3);
    EXPECT_EQ(c_ex_profile_date_range(nullptr, &a), nullptr);

    // The local alias of the cache dangles from here on and must not be used again.
    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = make_range({});
    // An empty cache is not the same as no cache: 3 January, which would form a one-day range with
    // a null cache, now gives nothing.
    EXPECT_EQ(c_ex_profile_date_range(&a, &a), nullptr);
}

TEST_F(SessionCalendarLookup, TradingDayFollowsTheCache) {
    const session_date_t weekday = make_date(2024, 1, 3), weekend = make_date(2024, 1, 6);
    const session_date_t before = make_date(2023, 12, 29), after = make_date(2024, 1, 10);
    const session_date_t invalid = make_date(2024, 2, 30);
    // Without a cache every valid date trades.
    for (const session_date_t *d : {&weekday, &weekend, &before, &after})
        EXPECT_TRUE(c_ex_profile_is_trading_day(d));
    EXPECT_FALSE(c_ex_profile_is_trading_day(&invalid));
    EXPECT_FALSE(c_ex_profile_is_trading_day(nullptr));

    EX_TRADE_CALENDAR_CACHE = make_week_cache();
    EXPECT_TRUE(c_ex_profile_is_trading_day(&weekday));
    // The lookup clamps dates outside the cache and falls back over the weekend, so the entry
    // found must also equal the date. Without that test, 10 January would pass as the 9th.
    for (const session_date_t *d : {&weekend, &before, &after, &invalid})
        EXPECT_FALSE(c_ex_profile_is_trading_day(d));
    // Type 99 occurs nowhere in the cache, which shows that a match depends on the date alone.
    // These are also the first and last entries, where an off-by-one in the search would show.
    const session_date_t first = make_date(2024, 1, 2, 99), last = make_date(2024, 1, 9, 99);
    EXPECT_TRUE(c_ex_profile_is_trading_day(&first));
    EXPECT_TRUE(c_ex_profile_is_trading_day(&last));
    EXPECT_FALSE(c_ex_profile_is_trading_day(nullptr));

    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = make_range({});
    EXPECT_FALSE(c_ex_profile_is_trading_day(&weekday));
}

TEST_F(SessionCalendarLookup, TradingDaysBetweenIsSignedAndFailsWithoutALookup) {
    struct Case {
        session_date_t start, end;
        int rc;
        int64_t count;
    };
    // Runs a table against whatever cache is installed at the moment of the call, so the same
    // helper serves all three cache states.
    const auto check = [](std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            int64_t got = 12345;  // left alone on failure
            EXPECT_EQ(c_ex_profile_trading_days_between(&c.start, &c.end, &got), c.rc)
                << unsigned(c.start.month) << "-" << unsigned(c.start.day) << " .. " << unsigned(c.end.month)
                << "-" << unsigned(c.end.day);
            EXPECT_EQ(got, c.rc == 0 ? c.count : 12345);
        }
    };
    // Without a cache: calendar days, signed, across the whole calendar.
    check({Case{make_date(2024, 1, 1), make_date(2024, 1, 31), 0, 30},
           Case{make_date(2024, 1, 31), make_date(2024, 1, 1), 0, -30},
           Case{make_date(1, 1, 1), make_date(9999, 12, 31), 0, int64_t{kMaxOrdinal} - 1},
           Case{make_date(9999, 12, 31), make_date(1, 1, 1), 0, 1 - int64_t{kMaxOrdinal}},
           Case{make_date(2024, 2, 30), make_date(2024, 3, 1), -1, 0},
           Case{make_date(2024, 3, 1), make_date(0, 1, 1), -1, 0}});

    // With a cache: lookup differences, clamped outside it; an invalid date is
    // refused as it is without a cache.
    EX_TRADE_CALENDAR_CACHE = make_week_cache();
    // The count is the end's index minus the start's: 4 to 10 January is 5 - 2 = 3, and Saturday
    // the 6th to the 8th is 4 - 3 = 1. Day 32 would sort after the last entry and clamp to index
    // 5, so dates have to be validated before the lookup.
    check({Case{make_date(2024, 1, 2), make_date(2024, 1, 9), 0, 5},
           Case{make_date(2024, 1, 4), make_date(2024, 1, 32), -1, 0},
           Case{make_date(2024, 1, 4), make_date(2024, 1, 10), 0, 3},
           Case{make_date(2024, 1, 9), make_date(2024, 1, 2), 0, -5},
           Case{make_date(2024, 1, 6), make_date(2024, 1, 8), 0, 1},
           Case{make_date(2023, 1, 1), make_date(2025, 1, 1), 0, 5},
           Case{make_date(2024, 1, 3), make_date(2024, 1, 3), 0, 0}});

    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = make_range({});
    check({Case{make_date(2024, 1, 2), make_date(2024, 1, 9), -1, 0}});

    const session_date_t any = make_date(2024, 1, 3);
    int64_t out = 0;
    EXPECT_EQ(c_ex_profile_trading_days_between(nullptr, &any, &out), -1);
    EXPECT_EQ(c_ex_profile_trading_days_between(&any, nullptr, &out), -1);
    EXPECT_EQ(c_ex_profile_trading_days_between(&any, &any, nullptr), -1);
}


// ---------------------------------------------------------------------------
// Trading-day steps and the nearest trading day over the active calendar

constexpr session_date_t kFirst2023{2023, 1, 1, 0}, kLast2025{2025, 12, 31, 0};

class TradingDayWalks : public SessionGlobals {
protected:
    // Mon 2024-01-08 .. Fri 2024-01-12, the table the Python tests use too.
    void install_week() {
        // Replaces the pointer without freeing what it held, so a test with a range already
        // installed must free that first.
        EX_TRADE_CALENDAR_CACHE = make_range({make_date(2024, 1, 8, 1), make_date(2024, 1, 9, 1),
                                              make_date(2024, 1, 10, 1), make_date(2024, 1, 11, 1),
                                              make_date(2024, 1, 12, 1)});
    }
};

// One row of a step table. The count is unsigned, so the direction comes from the function
// pointer, which works because both step functions share a signature.
struct Walk {
    const char *what;
    int (*step)(const session_date_t *, uint64_t, session_date_t *);
    session_date_t from;
    uint64_t days;
    int rc;
    session_date_t want;  // year, month and day; checked when rc is 0
};

// Runs each row with a fresh output preset to 0001-01-01, a date that no successful row expects.
// The day type is left out of the comparison.
void check_walks(std::initializer_list<Walk> walks) {
    for (const Walk &w : walks) {
        session_date_t out = make_date(1, 1, 1, 77);
        EXPECT_EQ(w.step(&w.from, w.days, &out), w.rc) << w.what;
        if (w.rc == 0) {
            EXPECT_EQ(std::make_tuple(out.year, out.month, out.day),
                      std::make_tuple(w.want.year, w.want.month, w.want.day))
                << w.what;
        } else {
            EXPECT_EQ(out.year, 1) << w.what << ": out untouched";
        }
    }
}

constexpr auto kBefore = c_ex_profile_trading_days_before;
constexpr auto kAfter = c_ex_profile_trading_days_after;
// The largest 64-bit count, used to reach the end of the calendar from anywhere and to expose
// index arithmetic that wraps.
constexpr uint64_t kAll = ~uint64_t{0};

TEST_F(TradingDayWalks, StepsCountCachedDaysAndClampToTheEnds) {
    install_week();
    // The days have indices 0 to 4. From the Sunday after the end, the first step back lands on
    // Friday the 12th and the second on the 11th; likewise, the first step forward from the 7th
    // lands on the 8th. Steps past either end stop there and still return 0, even when the result
    // lies on the other side of the source date. Subtracting the largest count from index 4 would
    // wrap to 5, so the count must be bounded first.
    check_walks({
        {"before from a trading day", kBefore, make_date(2024, 1, 10), 1, 0, make_date(2024, 1, 9)},
        {"before from a Sunday after the end", kBefore, make_date(2024, 1, 14), 1, 0, make_date(2024, 1, 12)},
        {"two before from that Sunday", kBefore, make_date(2024, 1, 14), 2, 0, make_date(2024, 1, 11)},
        {"before clamps to the first day", kBefore, make_date(2024, 1, 9), 5, 0, make_date(2024, 1, 8)},
        {"before from a date before the calendar", kBefore, make_date(2024, 1, 1), 1, 0, make_date(2024, 1, 8)},
        {"before by the largest count", kBefore, make_date(2024, 1, 12), kAll, 0, make_date(2024, 1, 8)},
        {"before by 0 from a weekend", kBefore, make_date(2024, 1, 13), 0, 0, make_date(2024, 1, 12)},
        {"after clamps to the last day", kAfter, make_date(2024, 1, 12), 5, 0, make_date(2024, 1, 12)},
        {"after from a date before the calendar", kAfter, make_date(2024, 1, 7), 1, 0, make_date(2024, 1, 8)},
        {"two after from before the calendar", kAfter, make_date(2024, 1, 7), 2, 0, make_date(2024, 1, 9)},
        {"after by the largest count", kAfter, make_date(2024, 1, 8), kAll, 0, make_date(2024, 1, 12)},
        {"after by 0", kAfter, make_date(2024, 1, 10), 0, 0, make_date(2024, 1, 10)},
        {"before from an invalid date", kBefore, make_date(2024, 2, 255), 3, -1, {}},
        {"after from an invalid date", kAfter, make_date(2024, 2, 255), 3, -1, {}},
    });
}

TEST_F(TradingDayWalks, WithoutACacheStepsAreCalendarDays) {
    // With no cache there is no end to clamp to, so leaving years 1..9999 is an error, unlike the
    // clamping with a cache. Two days after 2024-02-28 is 1 March because the 29th takes one step.
    check_walks({
        {"after across a leap day", kAfter, make_date(2024, 2, 28), 2, 0, make_date(2024, 3, 1)},
        {"before onto a leap day", kBefore, make_date(2024, 3, 1), 1, 0, make_date(2024, 2, 29)},
        {"after past 9999-12-31", kAfter, make_date(2024, 1, 1), kAll, -1, {}},
        {"before 0001-01-01", kBefore, make_date(2024, 1, 1), uint64_t{1} << 63, -1, {}},
        {"after from an invalid date", kAfter, make_date(2024, 2, 30), 1, -1, {}},
    });
}

TEST_F(TradingDayWalks, AnEmptyCacheOrANullArgumentLocatesNothing) {
    EX_TRADE_CALENDAR_CACHE = make_range({});
    const session_date_t day = make_date(2024, 1, 10);
    session_date_t out{};
    EXPECT_EQ(kBefore(&day, 1, &out), -1);
    EXPECT_EQ(kAfter(&day, 1, &out), -1);
    EXPECT_EQ(c_ex_profile_nearest_trading_date(&day, true, &out), -1);
    // The null-argument calls below run with a filled cache, so their failures come from the null
    // pointers and not from an empty calendar.
    std::free(EX_TRADE_CALENDAR_CACHE);
    install_week();
    EXPECT_EQ(kBefore(nullptr, 1, &out), -1);
    EXPECT_EQ(kAfter(&day, 1, nullptr), -1);
    EXPECT_EQ(c_ex_profile_nearest_trading_date(nullptr, true, &out), -1);
    EXPECT_EQ(c_ex_profile_nearest_trading_date(&day, true, nullptr), -1);
}

TEST_F(TradingDayWalks, NearestTradingDate) {
    struct Case {
        session_date_t date;
        bool previous;
        int rc;
        session_date_t want;
    };
    const auto check = [](std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            session_date_t out = make_date(1, 1, 1);
            EXPECT_EQ(c_ex_profile_nearest_trading_date(&c.date, c.previous, &out), c.rc)
                << unsigned(c.date.month) << "-" << unsigned(c.date.day) << (c.previous ? " previous" : " next");
            // The comparison ignores the day type, so only the date found is checked.
            if (c.rc == 0) EXPECT_EQ(c_ex_profile_date_compare(&out, &c.want), 0);
            else EXPECT_EQ(out.year, 1);
        }
    };
    // Without a cache a valid date is its own nearest trading day.
    check({{make_date(2024, 1, 13), true, 0, make_date(2024, 1, 13)},
           {make_date(2024, 1, 13), false, 0, make_date(2024, 1, 13)},
           {make_date(2024, 2, 255), true, -1, {}}});
    install_week();
    // A trading day is its own nearest day in both directions. Unlike the step functions, this
    // search does not clamp: looking forward from the 14th or back from the 1st finds no day on
    // that side and fails.
    check({{make_date(2024, 1, 14), true, 0, make_date(2024, 1, 12)},
           {make_date(2024, 1, 14), false, -1, {}},  // past the last day
           {make_date(2024, 1, 10), false, 0, make_date(2024, 1, 10)},
           {make_date(2024, 1, 10), true, 0, make_date(2024, 1, 10)},
           {make_date(2024, 1, 1), false, 0, make_date(2024, 1, 8)},
           {make_date(2024, 1, 1), true, -1, {}},  // before the first day
           {make_date(2024, 2, 255), false, -1, {}}});
}

// The hinted lookup takes a starting index and must return the same answer as the full lookup
// however far that index is from the right one. A hint may only change how the entry is found.
TEST_F(TradingDayWalks, LookupNearAnIndexAgreesWithTheFullLookup) {
    // Weekdays of 2023 to 2025 with a few gaps, every date around them and every hint.
    std::vector<session_date_t> days;
    for (uint32_t o = c_ex_profile_date_to_ordinal(&kFirst2023); o <= c_ex_profile_date_to_ordinal(&kLast2025); ++o) {
        session_date_t d{};
        c_ex_profile_date_from_ordinal(o, &d);
        // Ordinal 1 is a Monday, so (o + 6) % 7 is 0 for Monday and 5 or 6 at the weekend; for
        // 2024-01-01, 738892 % 7 is 0. Dropping multiples of 37 adds gaps that do not line up with
        // weeks, so an entry's position cannot be computed from the date alone.
        if ((o + 6) % 7 < 5 && o % 37 != 0) days.push_back(d);
    }
    EX_TRADE_CALENDAR_CACHE = make_range_of(days);
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    // Five days beyond each end, so that dates clamped to the first and last entries are covered
    // too.
    const uint32_t from = c_ex_profile_date_to_ordinal(&kFirst2023) - 5, to = c_ex_profile_date_to_ordinal(&kLast2025) + 5;
    // A stride of 3 shares no factor with 7, so the sweep still visits every weekday while keeping
    // the nested loops short.
    for (uint32_t o = from; o <= to; o += 3) {
        session_date_t d{};
        c_ex_profile_date_from_ordinal(o, &d);
        const int64_t want = c_ex_profile_calendar_lookup(&d, cache);
        for (uint64_t near = 0; near < cache->n_days; near += 7)
            ASSERT_EQ(vantorra::session_calendar_detail::calendar_lookup_near(&d, cache, near), want)
                << o << " near " << near;
        // The stride of 7 can skip the last index, which is the largest valid hint, so it is tried
        // separately.
        ASSERT_EQ(vantorra::session_calendar_detail::calendar_lookup_near(&d, cache, cache->n_days - 1), want);
    }
    // A hint equal to the number of days is already out of range and gives -1 instead of being
    // clamped.
    EXPECT_EQ(vantorra::session_calendar_detail::calendar_lookup_near(&kFirst2023, cache, cache->n_days), -1);
}

}  // namespace
