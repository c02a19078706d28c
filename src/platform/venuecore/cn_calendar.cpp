// Day types and trade calendar of the CN profile: weekdays less the exchange's
// published closures. The holiday table covers the years it names; the trade
// calendar runs from the exchange's first session to the end of 2099, with
// every weekday outside the table's years counted as a trading day.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "platform/venuecore/calendar_math.h"
#include "platform/venuecore/venuecore.h"
#include "platform/venuecore/venuecore_internal.h"

namespace venuecore {

namespace {

struct CnHoliday {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

#include "platform/venuecore/cn_holidays.inc"

constexpr uint32_t holiday_key(const CnHoliday &h) { return to_ordinal(h.year, h.month, h.day); }

// Every entry a valid weekday inside the covered years, strictly ascending, so
// the lookup below can binary-search the table as it stands.
constexpr bool holiday_table_is_well_formed() {
    uint32_t previous = 0;
    for (const CnHoliday &h : kCnHolidays) {
        const uint32_t key = holiday_key(h);
        if (key == 0 || is_weekend(key) || key <= previous) return false;
        if (h.year < kCnCalendarFirstYear || h.year > kCnCalendarLastYear) return false;
        previous = key;
    }
    return true;
}
static_assert(holiday_table_is_well_formed());
static_assert(kCnCalendarFirstYear <= kCnCalendarLastYear && kCnCalendarLastYear < kMaxYear);

// The span of the trade calendar (and so of the activation cache): the
// exchange's first session, 1990-12-19, to the last day of 2099.
constexpr uint32_t kCnCalendarFirstDay = to_ordinal(1990, 12, 19);
constexpr uint32_t kCnCalendarLastDay = to_ordinal(2099, 12, 31);
static_assert(kCnCalendarFirstDay <= to_ordinal(kCnCalendarFirstYear, 1, 1));
static_assert(kCnCalendarLastDay >= to_ordinal(kCnCalendarLastYear, 12, 31));

// The table as day ordinals, ascending, made at compile time.
constexpr auto kHolidayOrdinals = [] {
    std::array<uint32_t, std::size(kCnHolidays)> ordinals{};
    for (size_t i = 0; i < ordinals.size(); ++i) ordinals[i] = holiday_key(kCnHolidays[i]);
    return ordinals;
}();

bool is_holiday(uint32_t ordinal) {
    return std::binary_search(kHolidayOrdinals.begin(), kHolidayOrdinals.end(), ordinal);
}

// Set once, never freed: the library owns it for the life of the process.
const session_date_range_t *g_cn_calendar = nullptr;

}  // namespace

uint16_t cn_session_type(uint16_t year, uint8_t month, uint8_t day) noexcept {
    const uint32_t ordinal = to_ordinal(year, month, day);
    if (ordinal == 0 || is_weekend(ordinal) || is_holiday(ordinal)) return SESSION_TYPE_NON_TRADING;
    return SESSION_TYPE_NORMINAL;
}

session_date_range_t *cn_trade_calendar(const session_date_t *start, const session_date_t *end) noexcept {
    return collect_days_between(start, end, cn_session_type);
}

const session_date_range_t *cn_calendar() {
    // Callers hold the interpreter lock, so a plain check-then-set is enough;
    // a failed build is retried on the next call.
    if (g_cn_calendar == nullptr) {
        g_cn_calendar = collect_days(kCnCalendarFirstDay, kCnCalendarLastDay, cn_session_type);
    }
    return g_cn_calendar;
}

void cn_on_activate(exchange_profile_t * /*profile*/) noexcept {
    // Activation has freed and cleared the previous cache. The cache gets its
    // own copy because activation releases it with free().
    EX_TRADE_CALENDAR_CACHE = copy_range(cn_calendar());
}

}  // namespace venuecore
