// The matcher's generator: xorshift64 with the shift triple 13, 7, 17 and
// the xorshift64* output multiplier, seeded from a given value or from the
// process id and the clock. One stream serves the hit draws and the trade
// identifiers in call order.
#include <unistd.h>

#include <ctime>

#include "backtest/matcher/matcher_internal.h"

namespace {

// Also the state when the clock seed comes out 0.
constexpr uint64_t kOutputMultiplier = 0x2545F4914F6CDD1Dull;

uint64_t clock_seed() noexcept {
    // The pid as a signed 32-bit value widened with its sign.
    const auto pid = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(getpid())));
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    const uint64_t state = (((pid << 16) ^ pid) << 16) ^ now;
    return state != 0 ? state : kOutputMultiplier;
}

}  // namespace

uint64_t vantorra::matcher_core::draw(matcher *self) noexcept {
    uint64_t x = self->rng_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    self->rng_state = x;
    return x * kOutputMultiplier;
}

void c_matcher_seed(matcher *self, uint64_t seed) noexcept {
    if (self == nullptr) return;
    self->seed = seed;
    self->rng_state = seed != 0 ? seed : clock_seed();
}
