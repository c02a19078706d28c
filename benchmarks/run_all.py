"""Runs every benchmark and prints one table: the Python benchmarks of this
folder, then the C++ record, allocator, matcher and byte-map benchmarks of the same build tree
as the staging tree the Python ones import (build/release, or the parent of
VANTORRA_STAGING), whose Google Benchmark results are read from JSON and
turned into the same rows.

    .venv/bin/python benchmarks/run_all.py

scripts/run-benchmarks builds the release tree first and runs this.
"""
import sys

import benchkit
import bench_barsmith
import bench_crossdesk
import bench_feedhub
import bench_profile_queries
import bench_quotebook
import bench_record_bytes
import bench_session_datetime
import bench_session_time
import bench_topics
import bench_unix_to_datetime

PYTHON_BENCHMARKS = (bench_unix_to_datetime, bench_session_datetime, bench_session_time, bench_profile_queries,
                     bench_topics, bench_record_bytes, bench_barsmith, bench_quotebook, bench_feedhub, bench_crossdesk)

RECORD_GOAL = benchkit.at_most(2.0)
FREE_LIST_GOAL = benchkit.at_most(1.0)
MATCHER_GOAL = benchkit.under_microseconds(0.02)  # per record, 10 working orders
BYTE_MAP_GOAL = benchkit.at_most(1.5)


def record_rows(build):
    best = benchkit.run_google_benchmark(build / "benchmarks" / "md_records" / "bench_md_records")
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
    best = benchkit.run_google_benchmark(build / "benchmarks" / "allocator" / "bench_allocator")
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
    best = benchkit.run_google_benchmark(build / "benchmarks" / "matcher" / "bench_matcher")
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
    best = benchkit.run_google_benchmark(build / "benchmarks" / "byte_map" / "bench_byte_map")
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
