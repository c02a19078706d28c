// Building the calloc'd trade-calendar ranges that the profiles hand out.
#include <cstdlib>
#include <cstring>

#include "platform/venuecore/calendar_math.h"
#include "platform/venuecore/venuecore_internal.h"

namespace venuecore {

namespace {

// Bytes for the fixed header plus n_days trailing entries. collect_days and copy_range both size
// their blocks here, so the two layouts cannot drift apart.
constexpr std::size_t range_bytes(uint64_t n_days) {
    return sizeof(session_date_range_t) + n_days * sizeof(session_date_t);
}

}  // namespace

session_date_range_t *collect_days(uint32_t first, uint32_t last, DayTypeResolver day_type) {
    // Two walks over the days: count, then fill, so the block is exactly sized.
    const session_date_t first_date = from_ordinal(first);
    uint64_t n_days = 0;
    session_date_t d = first_date;
    // The exit test sits after the day is counted, so last is included and d is never stepped past
    // it, even when last is 9999-12-31. With first > last the loop would miss its exit.
    for (uint32_t ordinal = first;; ++ordinal) {
        if (day_type(d.year, d.month, d.day) != SESSION_TYPE_NON_TRADING) ++n_days;
        if (ordinal == last) break;
        step_day(d);
    }
    // An empty result stops here because dates[0] and dates[n_days - 1] below need at least one
    // entry.
    if (n_days == 0) return nullptr;

    auto *range = static_cast<session_date_range_t *>(std::calloc(1, range_bytes(n_days)));
    if (range == nullptr) return nullptr;
    uint64_t i = 0;
    d = first_date;
    // This walk must accept the same days as the first, since the block has room for exactly
    // n_days entries; day_type therefore has to give the same answer for a date both times.
    for (uint32_t ordinal = first;; ++ordinal) {
        const uint16_t type = day_type(d.year, d.month, d.day);
        if (type != SESSION_TYPE_NON_TRADING) {
            range->dates[i] = d;
            range->dates[i].session_type = type;
            ++i;
        }
        if (ordinal == last) break;
        step_day(d);
    }
    range->n_days = n_days;
    // The bounds are the first and last collected days, not the requested ones: a CN range asked
    // for from Saturday 2024-01-06 cannot start before Monday 2024-01-08.
    range->start_date = range->dates[0];
    range->end_date = range->dates[n_days - 1];
    return range;
}

session_date_range_t *collect_days_between(const session_date_t *start, const session_date_t *end,
                                           DayTypeResolver day_type) {
    if (start == nullptr || end == nullptr) return nullptr;
    const uint32_t first = to_ordinal(start->year, start->month, start->day);
    const uint32_t last = to_ordinal(end->year, end->month, end->day);
    // to_ordinal gives 0 for an invalid date. Equal dates pass and make a one-day walk.
    if (first == 0 || last == 0 || last < first) return nullptr;
    return collect_days(first, last, day_type);
}

session_date_range_t *copy_range(const session_date_range_t *range) {
    if (range == nullptr) return nullptr;
    const std::size_t bytes = range_bytes(range->n_days);
    // Every byte is copied over, so the block needs no zeroing first.
    auto *copy = static_cast<session_date_range_t *>(std::malloc(bytes));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, range, bytes);
    return copy;
}

}  // namespace venuecore
