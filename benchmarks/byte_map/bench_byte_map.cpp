// Filling an empty byte map with 100,000 short keys through c_map_set and
// looking each up through the owner's lookup, against the same with
// std::unordered_map<std::string, uint64_t> (insert, then find), with the
// ratios printed at the end. Both start empty and grow as they go; their
// release is left out of the time. The map is made through the
// foundation library's default descriptor (its heap allocator, locked), as
// the engine's maps are, and, for comparison, through the C heap, where
// each key copy is a malloc of 96 header bytes more than the key.
// Goal for the default descriptor: at most 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "backtest/byte_map/byte_map.h"
#include "benchmarks/support/ratio_reporter.h"
#include "platform/lumic/byte_maps.h"
#include "platform/lumic/lumic_core.h"

namespace {

constexpr size_t kKeyCount = 100000;

// Topic-like keys of 7 to 13 bytes, in a shuffled order.
std::vector<std::string> make_keys() {
    std::vector<std::string> keys;
    keys.reserve(kKeyCount);
    for (size_t i = 0; i < kKeyCount; ++i) {
        keys.push_back("order." + std::to_string(i * 7919 % 1000003));
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(20240611));
    return keys;
}

const std::vector<std::string> kKeys = make_keys();

// The foundation library's default descriptor: its heap allocator, locked.
allocator_protocol *default_descriptor() {
    static allocator_protocol *descriptor = lumic::create_heap_descriptor(
        lumic::create_heap_allocator(lumic::kDefaultPageSize, lumic::kMaxPageSize, lumic::kPageAlignment), true);
    return descriptor;
}

template <bool kCHeap>
void byte_map_set_lookup(benchmark::State &state) {
    allocator_protocol *descriptor = kCHeap ? nullptr : default_descriptor();
    for (auto _ : state) {
        byte_map *map = lumic::create_byte_map(descriptor, 0);
        if (map == nullptr) {
            state.SkipWithError("no byte map");
            break;
        }
        uint64_t value = 0;
        for (const std::string &key : kKeys) {
            ++value;
            if (c_map_set(map, key.data(), key.size(), &value) != BYTE_MAP_OK) {
                state.SkipWithError("c_map_set failed");
                break;
            }
        }
        if (state.error_occurred()) {
            lumic::release_byte_map(map);
            break;
        }
        uint64_t sum = 0;
        for (const std::string &key : kKeys) {
            sum += *static_cast<const uint64_t *>(lumic::byte_map_lookup(map, key.data(), key.size()));
        }
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        lumic::release_byte_map(map);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(byte_map_set_lookup<false>)->Name("byte_map_set_lookup")->Unit(benchmark::kMillisecond);
BENCHMARK(byte_map_set_lookup<true>)->Name("byte_map_set_lookup_c_heap")->Unit(benchmark::kMillisecond);

void unordered_map_set_lookup(benchmark::State &state) {
    for (auto _ : state) {
        auto *map_owner = new std::unordered_map<std::string, uint64_t>;
        auto &map = *map_owner;
        uint64_t value = 0;
        for (const std::string &key : kKeys) {
            map[key] = ++value;
        }
        uint64_t sum = 0;
        for (const std::string &key : kKeys) {
            sum += map.find(key)->second;
        }
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        delete map_owner;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(unordered_map_set_lookup)->Unit(benchmark::kMillisecond);

void print_ratios(const vantorra::benchmarks::RatioReporter &times) {
    if (times.time("unordered_map_set_lookup") == 0) {
        return;
    }
    std::printf("\nByte map set + lookup of %zu keys over std::unordered_map:\n", kKeyCount);
    for (const char *name : {"byte_map_set_lookup", "byte_map_set_lookup_c_heap"}) {
        if (times.time(name) != 0) {
            std::printf("  %-28s %.2f\n", name, times.ratio(name, "unordered_map_set_lookup"));
        }
    }
    std::printf("Goal (default descriptor) <= 1.5\n");
}

}  // namespace

int main(int argc, char **argv) { return vantorra::benchmarks::run_and_print(argc, argv, print_ratios); }
