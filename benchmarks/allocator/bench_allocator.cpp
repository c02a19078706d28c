// Request and release of 64-byte and 1 KiB blocks through the heap
// allocator's free lists (locked and unlocked) and the shared-memory
// allocator, against calloc/free of the same sizes, with the ratios printed
// at the end. The goal: the unlocked free-list path costs no more than
// calloc/free.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "allocator_protocol/allocator_protocol.h"
#include "benchmarks/support/ratio_reporter.h"
#include "platform/lumic/lumic_core.h"

namespace {

// Times a paired request and release for each allocator path and block size, then divides by the
// calloc/free time. One template serves the four descriptors, which come from a single shared set.
// Registration and the final table both walk this size list, and the table finds its times by the
// registered case names, so the two must agree.
constexpr size_t kSizes[] = {64, 1024};

// Members are initialised in declaration order, so each allocator must stand above the descriptors
// made from it, and ctx above shm.
struct Allocators {
    heap_allocator *heap = lumic::create_heap_allocator(lumic::kDefaultPageSize, lumic::kMaxPageSize,
                                                        lumic::kPageAlignment);
    shm_allocator_ctx *ctx = lumic::create_shm_context("vtbench", lumic::kDefaultPageSize, lumic::kMaxPageSize,
                                                       lumic::kPageAlignment);
    shm_allocator *shm = lumic::create_shm_allocator(ctx);
    allocator_protocol *heap_unlocked = lumic::create_heap_descriptor(heap, false);
    allocator_protocol *heap_locked = lumic::create_heap_descriptor(heap, true);
    allocator_protocol *shm_unlocked = lumic::create_shm_descriptor(shm, false);
    allocator_protocol *shm_locked = lumic::create_shm_descriptor(shm, true);
};

// Built on the first call, which the protocol cases make before their timed loop, and shared by
// later runs.
Allocators &allocators() {
    static Allocators instance;  // pages are unlinked at exit
    return instance;
}

void calloc_free(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = calloc(1, size);
        // Makes the pointer count as used; otherwise the compiler could drop the calloc/free pair.
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

template <allocator_protocol *Allocators::*descriptor>
void protocol_request_free(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    allocator_protocol *ap = allocators().*descriptor;
    // The reporter leaves a skipped run out of its times, so its ratio reads 0 and print_ratios
    // drops the row.
    if (ap == nullptr) {
        state.SkipWithError("allocator could not be made");
        return;
    }
    c_ap_free(c_ap_request(size, ap));  // the timed loop runs on the free list
    for (auto _ : state) {
        void *p = c_ap_request(size, ap);
        benchmark::DoNotOptimize(p);
        c_ap_free(p);
    }
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    for (size_t size : kSizes) {
        benchmark->Arg(static_cast<int64_t>(size));
    }
}

BENCHMARK(calloc_free)->Apply(sizes);
BENCHMARK(protocol_request_free<&Allocators::heap_unlocked>)->Name("heap_unlocked")->Apply(sizes);
BENCHMARK(protocol_request_free<&Allocators::heap_locked>)->Name("heap_locked")->Apply(sizes);
BENCHMARK(protocol_request_free<&Allocators::shm_unlocked>)->Name("shm_unlocked")->Apply(sizes);
BENCHMARK(protocol_request_free<&Allocators::shm_locked>)->Name("shm_locked")->Apply(sizes);

void print_ratios(const vantorra::benchmarks::RatioReporter &times) {
    std::printf("\nTime relative to calloc/free of the same size:\n");
    bool goal_met = true;
    for (size_t size : kSizes) {
        // Google Benchmark appends the argument to the case name, so 64 compares
        // "heap_unlocked/64" with "calloc_free/64".
        const std::string suffix = "/" + std::to_string(size);
        for (const char *name : {"heap_unlocked", "heap_locked", "shm_unlocked", "shm_locked"}) {
            const double ratio = times.ratio(name + suffix, "calloc_free" + suffix);
            if (ratio == 0) {
                continue;
            }
            std::printf("  %-14s %5zu bytes: %.2f\n", name, size, ratio);
            // 30 ns against 25 ns gives 1.20 and misses the goal; exactly 1.0 meets it. One size
            // above 1.0 is enough for a "no".
            if (std::string(name) == "heap_unlocked" && ratio > 1.0) {
                goal_met = false;
            }
        }
    }
    std::printf("Unlocked free-list path no dearer than calloc/free: %s\n", goal_met ? "yes" : "no");
}

}  // namespace

// A missed goal changes only the printed line; the exit status is still 0.
int main(int argc, char **argv) { return vantorra::benchmarks::run_and_print(argc, argv, print_ratios); }
