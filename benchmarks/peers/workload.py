"""The work every runner does, in one place: the seeded quotes, the strategy's
constants, and the one JSON line each runner prints.

The quotes: one instrument, QUOTES L1 quotes 1 ms apart, a random-walk mid
and a spread of 1 to 3 ticks (tick 0.01). They are made once, with a fixed
seed, into data/quotes-<count>.npz, and every runner reads that file, so
every system sees the same numbers. Prices are kept as integer ticks; a
runner that needs decimal prices takes ticks / 100.

The strategy, the same in every system: on every EVERY-th quote (quote index
i > 0, i % EVERY == 0), after the venue has matched that quote, cancel the
working orders older than MAX_AGE quotes (sent at an index below i - MAX_AGE), then, if fewer than
MAX_WORKING are working, send a limit buy of 1 one tick below the bid.
Zero latency, zero fees.

Pure Python and NumPy: imported by the runners in both virtual environments.
"""
import json
import os
import pathlib
import resource
import sys
import time

import numpy as np

QUOTES = 1_000_000
SEED = 20240102
TICK = 0.01
START_NS = 1_704_153_600_000_000_000   # 2024-01-02 00:00 UTC
STEP_NS = 1_000_000                    # 1 ms between quotes
FIRST_BID_TICKS = 10_000               # 100.00
MID_STEP_TICKS = 0.2                   # standard deviation of the mid's step

EVERY = 1_000
MAX_AGE = 5_000
MAX_WORKING = 10

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"


def quote_count():
    """QUOTES, or PEERS_QUOTES from the environment for a short run."""
    return int(os.environ.get("PEERS_QUOTES", QUOTES))


def make(count, seed=SEED):
    """The quotes as a dict of arrays: ts (ns), bid/ask (ticks), bid_size/ask_size."""
    rng = np.random.default_rng(seed)
    mid = FIRST_BID_TICKS + 1.0 + np.cumsum(rng.normal(0.0, MID_STEP_TICKS, count))
    spread = rng.integers(1, 4, count)
    bid = np.rint(mid - spread / 2.0).astype(np.int64)
    return {
        "ts": START_NS + STEP_NS * np.arange(count, dtype=np.int64),
        "bid": bid,
        "ask": bid + spread,
        "bid_size": rng.integers(1, 100, count),
        "ask_size": rng.integers(1, 100, count),
    }


def path(count=None):
    return DATA / f"quotes-{count or quote_count()}.npz"


def load(count=None):
    """The quotes of path(count), made and written first if missing."""
    count = count or quote_count()
    file = path(count)
    if not file.exists():
        DATA.mkdir(exist_ok=True)
        tmp = file.with_suffix(".tmp.npz")
        np.savez(tmp, **make(count))
        tmp.replace(file)
    with np.load(file) as arrays:
        return {name: arrays[name] for name in arrays.files}


def is_action(index):
    return index > 0 and index % EVERY == 0


def is_stale(sent_index, index):
    return sent_index < index - MAX_AGE


def process_seconds():
    """Seconds since this process started (the kernel's start time, 10 ms steps)."""
    with open("/proc/self/stat") as stat:
        start_ticks = int(stat.read().rsplit(")", 1)[1].split()[19])
    return time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / os.sysconf("SC_CLK_TCK")


def report(system, loop_seconds, quotes, orders, fills, cancels, fill_price_sum, less_s=0.0,
           **extra):
    """Prints the runner's one JSON line; call it as soon as the result is there.
    less_s: seconds of this process that do not belong to this result (an
    earlier run in the same process)."""
    total = process_seconds() - less_s
    line = {
        "system": system,
        "python": sys.version.split()[0],
        "quotes": quotes,
        "loop_s": round(loop_seconds, 4),
        "total_s": round(total, 4),
        "loop_qps": round(quotes / loop_seconds),
        "total_qps": round(quotes / total),
        "orders": orders,
        "fills": fills,
        "cancels": cancels,
        "fill_price_sum": round(fill_price_sum, 2),
        "peak_rss_mb": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1),
    }
    line.update(extra)
    print(json.dumps(line), flush=True)


if __name__ == "__main__":
    quotes = load()
    print(f"{path()}: {len(quotes['ts'])} quotes, bid {quotes['bid'].min()}..{quotes['bid'].max()} ticks")
