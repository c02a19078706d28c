// Making and releasing a lite-tick record through datumcore's c_init_buffer
// and c_ap_free (C heap and the unlocked heap allocator) against calloc/free
// of the same 152 bytes, and sorting a 10- and a 20-level bid book with
// c_orderbook_sort against qsort of the same levels, with the ratios printed
// at the end. The record path includes what c_init_buffer does besides the
// allocation: the ticker lookup and the session date-time of the timestamp,
// on two streams of timestamps: quarter seconds within one day, and random
// microseconds over 1990 to 2039. Goal: a record costs at most twice
// calloc/free.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "abi/datumcore_objects.h"
#include "allocator_protocol/allocator_protocol.h"
#include "base/datumcore/order_book_buffer.h"
#include "benchmarks/support/ratio_reporter.h"

namespace {

constexpr int64_t kBookDepths[] = {10, 20};
constexpr size_t kStreamLength = 1024;
static_assert((kStreamLength & (kStreamLength - 1)) == 0, "the timed loops wrap with a mask");

// 2024-01-02 00:30:00.25 UTC onwards, 37.5 s apart: all on one day.
std::vector<double> same_day_timestamps() {
    std::vector<double> stamps;
    for (size_t i = 0; i < kStreamLength; ++i) {
        stamps.push_back(1704155400.25 + 37.5 * static_cast<double>(i));
    }
    return stamps;
}

// Whole microseconds from 1990-01-01 to 2040-01-01 UTC, a fixed seed.
std::vector<double> random_timestamps() {
    std::mt19937_64 engine(20240108);
    std::uniform_int_distribution<int64_t> seconds(631152000, 2208988799);
    std::uniform_int_distribution<int64_t> microseconds(0, 999999);
    std::vector<double> stamps;
    for (size_t i = 0; i < kStreamLength; ++i) {
        stamps.push_back(static_cast<double>(seconds(engine)) + static_cast<double>(microseconds(engine)) / 1e6);
    }
    return stamps;
}

const std::vector<double> kSameDay = same_day_timestamps();
const std::vector<double> kRandom = random_timestamps();

c_init_buffer_func g_init_buffer = nullptr;
PyObject *g_heap_context = nullptr;  // MDConfigContext("heap")

void *capsule_pointer(const char *module_name, const char *name) {
    PyObject *module = PyImport_ImportModule(module_name);
    PyObject *table = module != nullptr ? PyObject_GetAttrString(module, "__capi__") : nullptr;
    PyObject *capsule = table != nullptr ? PyDict_GetItemString(table, name) : nullptr;
    void *pointer = capsule != nullptr ? PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)) : nullptr;
    Py_XDECREF(table);
    Py_XDECREF(module);
    return pointer;
}

// Starts the interpreter on the build's staging tree and takes c_init_buffer
// and a heap-allocator context from the modules. False when they cannot load.
bool load_modules() {
    Py_Initialize();
    const std::string setup = std::string("import sys; sys.path.insert(0, '") + VANTORRA_STAGING_DIR + "')";
    if (PyRun_SimpleString(setup.c_str()) != 0) {
        return false;
    }
    g_init_buffer = reinterpret_cast<c_init_buffer_func>(capsule_pointer("vantorra.base.datumcore.datumcore",
                                                                         "c_init_buffer"));
    PyObject *memplex = PyImport_ImportModule("vantorra.base.datumcore.memplex");
    if (memplex != nullptr) {
        g_heap_context = PyObject_CallMethod(memplex, "MDConfigContext", "s", "heap");
        Py_DECREF(memplex);
    }
    if (g_init_buffer == nullptr || g_heap_context == nullptr) {
        PyErr_Print();
        return false;
    }
    return true;
}

void calloc_free(benchmark::State &state) {
    for (auto _ : state) {
        void *record = std::calloc(1, sizeof(md_tick_lite));
        benchmark::DoNotOptimize(record);
        std::free(record);
    }
}

void init_buffer_free(benchmark::State &state, bool heap, const std::vector<double> *timestamps) {
    if (heap && PyObject_CallMethod(g_heap_context, "__enter__", nullptr) == nullptr) {
        state.SkipWithError("the heap context could not be entered");
        return;
    }
    const double *stamps = timestamps->data();
    c_ap_free(g_init_buffer(DTYPE_TICK_LITE, "X", stamps[0]));  // the timed loop runs on a warm path
    size_t next = 0;
    for (auto _ : state) {
        md_variant *record = g_init_buffer(DTYPE_TICK_LITE, "X", stamps[next++ & (kStreamLength - 1)]);
        benchmark::DoNotOptimize(record);
        c_ap_free(record);
    }
    if (heap) {
        Py_XDECREF(PyObject_CallMethod(g_heap_context, "__exit__", "OOO", Py_None, Py_None, Py_None));
    }
}

// Distinct prices in a fixed shuffled order, every level in use.
std::vector<md_orderbook_level> unsorted_levels(size_t depth) {
    std::vector<md_orderbook_level> levels;
    for (size_t i = 0; i < depth; ++i) {
        levels.push_back({100.0 + static_cast<double>(i) * 0.01, 1.0 + static_cast<double>(i), 1 + i % 3});
    }
    std::shuffle(levels.begin(), levels.end(), std::mt19937(42));
    return levels;
}

void qsort_levels(benchmark::State &state) {
    const std::vector<md_orderbook_level> source = unsorted_levels(static_cast<size_t>(state.range(0)));
    std::vector<md_orderbook_level> levels(source.size());
    for (auto _ : state) {
        std::memcpy(levels.data(), source.data(), source.size() * sizeof(md_orderbook_level));
        std::qsort(levels.data(), levels.size(), sizeof(md_orderbook_level), c_orderbook_cmp_desc);
        benchmark::ClobberMemory();
    }
}

void book_sort(benchmark::State &state) {
    const std::vector<md_orderbook_level> source = unsorted_levels(static_cast<size_t>(state.range(0)));
    md_orderbook *book = vantorra::order_book::allocate(source.size(), nullptr, DIRECTION_LONG, false);
    if (book == nullptr) {
        state.SkipWithError("no memory for the book");
        return;
    }
    book->size = source.size();
    for (auto _ : state) {
        std::memcpy(book->levels, source.data(), source.size() * sizeof(md_orderbook_level));
        book->sorted = 0;
        c_orderbook_sort(book);
        benchmark::ClobberMemory();
    }
    c_ap_free(book);
}

void print_ratio(const vantorra::benchmarks::RatioReporter &times, const std::string &label, const std::string &name,
                 const std::string &base) {
    if (const double ratio = times.ratio(name, base); ratio > 0) {
        std::printf("  %-52s %.2f\n", label.c_str(), ratio);
    }
}

void print_ratios(const vantorra::benchmarks::RatioReporter &times) {
    std::printf("\nRecord made and released, relative to calloc/free of 152 bytes (goal: at most 2.0):\n");
    for (const char *stream : {"same_day", "random"}) {
        const std::string suffix = std::string("/") + stream;
        print_ratio(times, "c_init_buffer + c_ap_free, C heap, " + std::string(stream), "init_buffer_c_heap" + suffix,
                    "calloc_free");
        print_ratio(times, "c_init_buffer + c_ap_free, heap allocator, " + std::string(stream),
                    "init_buffer_heap" + suffix, "calloc_free");
    }
    std::printf("Book sorted, relative to qsort of the same levels:\n");
    for (int64_t depth : kBookDepths) {
        const std::string suffix = "/" + std::to_string(depth);
        print_ratio(times, "c_orderbook_sort, " + std::to_string(depth) + " levels", "book_sort" + suffix,
                    "qsort_levels" + suffix);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!load_modules()) {
        std::fprintf(stderr, "bench_md_records: the modules in %s could not be loaded\n", VANTORRA_STAGING_DIR);
        return 1;
    }
    benchmark::RegisterBenchmark("calloc_free", calloc_free);
    for (const auto &[stream, timestamps] : {std::pair{"same_day", &kSameDay}, std::pair{"random", &kRandom}}) {
        const std::string suffix = std::string("/") + stream;
        benchmark::RegisterBenchmark(("init_buffer_c_heap" + suffix).c_str(), init_buffer_free, false, timestamps);
        benchmark::RegisterBenchmark(("init_buffer_heap" + suffix).c_str(), init_buffer_free, true, timestamps);
    }
    for (int64_t depth : kBookDepths) {
        benchmark::RegisterBenchmark("qsort_levels", qsort_levels)->Arg(depth);
        benchmark::RegisterBenchmark("book_sort", book_sort)->Arg(depth);
    }
    const int status = vantorra::benchmarks::run_and_print(argc, argv, print_ratios);
    Py_XDECREF(g_heap_context);
    return status;
}
