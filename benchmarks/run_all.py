"""Runs every benchmark and prints one table: the Python benchmarks of this
folder, then the C++ record, allocator, matcher and byte-map benchmarks of the same build tree
as the staging tree the Python ones import (build/release, or the parent of
VANTORRA_STAGING), whose Google Benchmark results are read from JSON and
turned into the same rows.

    .venv/bin/python benchmarks/run_all.py

scripts/run-benchmarks builds the release tree first and runs this.
"""
import json
import subprocess
import sys
import tempfile

import benchkit
import bench_barsmith
import bench_feedhub
import bench_profile_queries
import bench_quotebook
import bench_record_bytes
import bench_session_datetime
import bench_session_time
import bench_topics
import bench_unix_to_datetime

PYTHON_BENCHMARKS = (bench_unix_to_datetime, bench_session_datetime, bench_session_time, bench_profile_queries,
                     bench_topics, bench_record_bytes, bench_barsmith, bench_quotebook, bench_feedhub)

# Google Benchmark runs each case in short repetitions shuffled among the
# others, so that a busy machine slows every case alike, and each program
# runs in several processes: calloc's speed depends on where the heap's
# chunks lie, which differs from one start of the interpreter to the next
# (from 26 to 85 ns for 152 bytes). Every case counts its best repetition of
# all, so calloc is measured at its best; the ratio is of those best times.
GOOGLE_BENCHMARK_FLAGS = ("--benchmark_min_time=0.03", "--benchmark_repetitions=4",
                          "--benchmark_enable_random_interleaving=true")
PROCESSES = 8

RECORD_GOAL = benchkit.at_most(2.0)
FREE_LIST_GOAL = benchkit.at_most(1.0)
MATCHER_GOAL = benchkit.under_microseconds(0.02)  # per record, 10 working orders
BYTE_MAP_GOAL = benchkit.at_most(1.5)


def run_google_benchmark(binary):
    """{run name: best CPU seconds per iteration}, or None when the program is missing or fails."""
    if not binary.is_file():
        print(f"run_all: {binary} is not built (Google Benchmark missing?); its rows are left out", file=sys.stderr)
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    best = {}
    for _ in range(PROCESSES):
        # The programs print their own table on stdout; the figures come from the JSON file.
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            done = subprocess.run([str(binary), *GOOGLE_BENCHMARK_FLAGS, f"--benchmark_out={out.name}",
                                   "--benchmark_out_format=json"], capture_output=True, text=True)
            if done.returncode != 0:
                print(f"run_all: {binary.name} failed ({done.returncode}):\n{done.stdout}{done.stderr}",
                      file=sys.stderr)
                return None
            with open(out.name) as written:
                results = json.load(written)
        for run in results["benchmarks"]:
            if run.get("run_type") == "iteration" and not run.get("error_occurred"):
                seconds = run["cpu_time"] * scale[run["time_unit"]]
                best[run["run_name"]] = min(seconds, best.get(run["run_name"], float("inf")))
    return best


def record_rows(build):
    best = run_google_benchmark(build / "benchmarks" / "md_records" / "bench_md_records")
    if best is None:
        return []
    rows = []
    for stream, label in (("same_day", "same-day ts"), ("random", "random ts")):
        for name, where in (("init_buffer_c_heap", "C heap"), ("init_buffer_heap", "heap allocator")):
            rows.append(benchkit.Row(f"c_init_buffer + c_ap_free, {where} vs calloc + free (152 B), {label}",
                                     best[f"{name}/{stream}"], best["calloc_free"], RECORD_GOAL))
    for depth in (10, 20):
        rows.append(benchkit.Row(f"c_orderbook_sort vs qsort, {depth} levels",
                                 best[f"book_sort/{depth}"], best[f"qsort_levels/{depth}"]))
    return rows


def allocator_rows(build):
    best = run_google_benchmark(build / "benchmarks" / "allocator" / "bench_allocator")
    if best is None:
        return []
    rows = []
    for size in (64, 1024):
        for name in ("heap_unlocked", "heap_locked", "shm_unlocked", "shm_locked"):
            rows.append(benchkit.Row(f"allocator {name} request + free vs calloc + free, {size} B",
                                     best[f"{name}/{size}"], best[f"calloc_free/{size}"],
                                     FREE_LIST_GOAL if name == "heap_unlocked" else None))
    return rows


def matcher_rows(build):
    best = run_google_benchmark(build / "benchmarks" / "matcher" / "bench_matcher")
    if best is None:
        return []
    rows = [benchkit.Row(f"c_matcher_on_market_data, {count} working orders, no fill vs a bare price read",
                         best[f"on_market_data_no_fill/{count}"], best["bare_price_read"],
                         MATCHER_GOAL if count == 10 else None)
            for count in (1, 10, 100)]
    rows.append(benchkit.Row("c_matcher_on_market_data, one fill against a 10-level book",
                             best["fill_against_book"]))
    return rows


def byte_map_rows(build):
    best = run_google_benchmark(build / "benchmarks" / "byte_map" / "bench_byte_map")
    if best is None:
        return []
    peer = best["unordered_map_set_lookup"]
    return [
        benchkit.Row("byte map c_map_set + lookup vs std::unordered_map, 100,000 short keys, lumic default descriptor",
                     best["byte_map_set_lookup"], peer, BYTE_MAP_GOAL),
        benchkit.Row("byte map c_map_set + lookup vs std::unordered_map, 100,000 short keys, C heap",
                     best["byte_map_set_lookup_c_heap"], peer),
    ]


def main():
    build = benchkit.STAGING.resolve().parent
    rows = []
    for module in PYTHON_BENCHMARKS:
        print(f"run_all: {module.__name__}", file=sys.stderr, flush=True)
        rows += module.rows()
    print("run_all: bench_md_records, bench_allocator, bench_matcher, bench_byte_map", file=sys.stderr, flush=True)
    rows += record_rows(build)
    rows += allocator_rows(build)
    rows += matcher_rows(build)
    rows += byte_map_rows(build)
    benchkit.print_table(rows)


if __name__ == "__main__":
    main()
