// The matcher's cost per record: c_matcher_on_market_data over transactions
// that fill none of 1, 10 or 100 working orders, and over full ticks whose
// 10-level ask book fills one order every time; against a bare loop that
// only reads each record's price. The goal: under 20 ns per record with 10
// working orders, and a cost linear in the working orders.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "backtest/matcher/matcher.h"
#include "benchmarks/support/ratio_reporter.h"

namespace {

constexpr size_t kRecords = 1024;  // cycled, so the loop reads memory as a feed would
constexpr int64_t kWorkingCounts[] = {1, 10, 100};

// Reference counting as cheap as the interpreter's.
void count_up(void *object) noexcept { ++*static_cast<long *>(object); }
void count_down(void *object) noexcept { --*static_cast<long *>(object); }

struct Fixture {
    long owner_refs = 1;
    matcher *m = nullptr;
    std::vector<md_instruction *> orders;
    std::vector<md_variant *> records;

    Fixture() {
        matcher_config config{};
        config.hit_prob = 1.0;
        config.slippery_rate = 1e-4;
        config.seed = 1;
        matcher_host host{};
        host.owner = &owner_refs;
        host.retain = count_up;
        host.release = count_down;
        m = c_matcher_create(&config, &host, nullptr, nullptr);
    }
    ~Fixture() {
        c_matcher_free(m);
        c_ap_free(m);
        for (md_instruction *o : orders) c_ap_free(o);
        for (md_variant *r : records) {
            if (r->meta.dtype == DTYPE_TICK) c_ap_free(r->tick.ask);
            c_ap_free(r);
        }
    }

    static md_variant *record(uint32_t dtype, double ts) {
        auto *r = static_cast<md_variant *>(c_ap_request(c_md_record_size(dtype), nullptr));
        r->meta.dtype = static_cast<md_data_type>(dtype);
        r->meta.ticker = "AAPL";
        r->meta.timestamp = ts;
        return r;
    }

    void launch(uint64_t oid, double volume, double limit) {
        auto *o = &record(DTYPE_INSTRUCTION, 1000.0)->instruction;
        o->side = DIRECTION_LONG;
        o->volume = volume;
        o->limit_price = limit;
        o->multiplier = 1.0;
        o->order_state = 4;
        o->order_id.id_type = MD_ID_UINT64;
        std::memcpy(o->order_id.data, &oid, sizeof oid);
        orders.push_back(o);
        c_matcher_launch_order(m, o, nullptr);
    }
};

// Sells between 100 and 101 against buys at 90: every order is looked at,
// none fills.
void fill_transactions(Fixture &f) {
    for (size_t i = 0; i < kRecords; ++i) {
        md_variant *r = Fixture::record(DTYPE_TRANSACTION, 1001.0 + static_cast<double>(i));
        r->transaction.price = 100.0 + static_cast<double>(i % 100) / 100.0;
        r->transaction.volume = 1.0;
        r->transaction.side = DIRECTION_SHORT;
        f.records.push_back(r);
    }
}

void on_market_data_no_fill(benchmark::State &state) {
    Fixture f;
    for (int64_t i = 0; i < state.range(0); ++i) f.launch(static_cast<uint64_t>(i + 1), 10.0, 90.0);
    fill_transactions(f);
    size_t i = 0;
    for (auto _ : state) {
        c_matcher_on_market_data(f.m, f.records[i]);
        i = (i + 1) % kRecords;
    }
    benchmark::DoNotOptimize(f.m->last_price);
}

void bare_price_read(benchmark::State &state) {
    Fixture f;
    fill_transactions(f);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c_md_record_price(f.records[i]));
        i = (i + 1) % kRecords;
    }
}

// A market buy that never completes takes all 10 ask levels of every tick:
// one fill (book walk, report, trade id, session date-time) per record.
void fill_against_book(benchmark::State &state) {
    Fixture f;
    f.launch(1, 1e300, __builtin_nan(""));
    for (size_t i = 0; i < kRecords; ++i) {
        md_variant *r = Fixture::record(DTYPE_TICK, 1001.0 + static_cast<double>(i));
        auto *book = static_cast<md_orderbook *>(c_ap_request(11 * sizeof(md_orderbook_level), nullptr));
        book->capacity = 10;
        book->size = 10;
        book->direction = DIRECTION_SHORT;
        for (int level = 0; level < 10; ++level) {
            book->levels[level] = {100.0 + 0.01 * level, 1.0 + level, 1};
        }
        r->tick.ask = book;
        r->tick.last_price = 100.0;
        f.records.push_back(r);
    }
    size_t i = 0;
    for (auto _ : state) {
        c_matcher_on_market_data(f.m, f.records[i]);
        i = (i + 1) % kRecords;
    }
    if (f.m->report.volume != 55.0) state.SkipWithError("the ticks did not fill");
}

BENCHMARK(on_market_data_no_fill)->ArgsProduct({{std::begin(kWorkingCounts), std::end(kWorkingCounts)}});
BENCHMARK(bare_price_read);
BENCHMARK(fill_against_book);

void print_ratios(const vantorra::benchmarks::RatioReporter &times) {
    std::printf("\nPer record, and over the bare price read:\n");
    for (int64_t n : kWorkingCounts) {
        const std::string name = "on_market_data_no_fill/" + std::to_string(n);
        std::printf("  %3lld working orders, no fill: %6.1f ns (%.1fx)\n", static_cast<long long>(n), times.time(name),
                    times.ratio(name, "bare_price_read"));
    }
    const double ten = times.time("on_market_data_no_fill/10");
    std::printf("  one fill against 10 levels:  %6.1f ns\n", times.time("fill_against_book"));
    std::printf("Under 20 ns with 10 working orders: %s; 100 orders cost %.1fx 10 orders\n",
                ten > 0 && ten < 20 ? "yes" : "no",
                times.ratio("on_market_data_no_fill/100", "on_market_data_no_fill/10"));
}

}  // namespace

int main(int argc, char **argv) { return vantorra::benchmarks::run_and_print(argc, argv, print_ratios); }
