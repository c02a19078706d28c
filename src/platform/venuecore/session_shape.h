// Compile-time construction of a profile's time records from one definition of
// its session bounds and breaks, so every stored elapsed value and phase follows
// from the same numbers the profile record holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "abi/session_records.h"

namespace venuecore {

inline constexpr double kSecondsPerDay = 86400.0; /* 24 * 3600 */
inline constexpr double kNanosPerSecond = 1e9;

// A wall-clock time of day as whole seconds since midnight and a nanosecond part.
struct ClockTime {
    uint32_t seconds;
    uint32_t nanosecond = 0;

    constexpr double ts() const { return seconds + nanosecond / kNanosPerSecond; }
};

constexpr ClockTime at(uint32_t hour, uint32_t minute, uint32_t second = 0, uint32_t nanosecond = 0) {
    return ClockTime{hour * 3600u + minute * 60u + second, nanosecond};
}

struct BreakSpan {
    ClockTime start;
    ClockTime end;
};

using PhaseResolver = int (*)(double seconds_of_day) noexcept;

template <std::size_t NBreaks>
struct SessionShape {
    ClockTime start;
    ClockTime end;
    std::array<BreakSpan, NBreaks> breaks;  // in time order
    PhaseResolver phase;                    // the profile's own session-phase resolver

    // Trading seconds of a whole session: its span less the breaks.
    constexpr double length() const {
        double total = end.ts() - start.ts();
        for (const BreakSpan &b : breaks) total -= b.end.ts() - b.start.ts();
        return total;
    }

    // Trading seconds since the session start; a time inside a break counts as
    // the break's start. The same walk the calendar routines do on the record.
    constexpr double break_adjusted(double x) const {
        if (x <= start.ts()) return x - start.ts();
        if (x >= end.ts()) return x + length() - end.ts();
        double skipped = 0.0;
        for (const BreakSpan &b : breaks) {
            if (x > b.end.ts()) {
                skipped += b.end.ts() - b.start.ts();
            } else if (x > b.start.ts()) {
                skipped += x - b.start.ts();
            } else {
                break;
            }
        }
        return x - skipped - start.ts();
    }

    constexpr session_time_t time(ClockTime t) const {
        return session_time_t{
            break_adjusted(t.ts()),
            t.nanosecond,
            static_cast<uint8_t>(t.seconds / 3600u),
            static_cast<uint8_t>(t.seconds / 60u % 60u),
            static_cast<uint8_t>(t.seconds % 60u),
            static_cast<uint8_t>(phase(t.ts())),
        };
    }

    constexpr session_time_range_t range(ClockTime from, ClockTime to) const {
        const session_time_t a = time(from);
        const session_time_t b = time(to);
        return session_time_range_t{a, b, b.elapsed_seconds - a.elapsed_seconds};
    }

    constexpr session_break_t break_record(std::size_t i, session_break_t *next) const {
        const BreakSpan &b = breaks[i];
        return session_break_t{time(b.start), time(b.end), b.start.ts(), b.end.ts(),
                               b.end.ts() - b.start.ts(), next};
    }
};

}  // namespace venuecore
