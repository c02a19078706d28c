"""Cost of the market-data service per record.

Throughput: MDS(record) on transaction records of 10 tickers (already
subscribed) with 0, 1 and 8 enabled monitors, against a plain Python loop
that keeps a dict of last prices per ticker and calls the same monitors
(testing `enabled` first, as the manager does). Each monitor only counts
its calls, so with monitors the difference is the dispatch, not the
monitors' work. Goal with no monitor: at least 5× faster.

Scaling: MDS(record) with 1,000 and 100,000 subscribed tickers against the
same with 10, 1,000 records of tickers drawn evenly from the table. The
sampled records are made after the table is filled, as the 10-ticker ones
are, so reading them costs the same and the ratio is the table's alone.
Goal: flat (at most 1.5 for 100,000).

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING):
    .venv/bin/python benchmarks/bench_feedhub.py
"""
import contextlib

import benchkit
from vantorra.base.datumcore.execrec import TransactionData
from vantorra.engine import feedhub

FASTER_GOAL = benchkit.faster(5)
FLAT_GOAL = benchkit.at_most(1.5)
TS = 1_700_000_000.0
SAMPLE = 1000


class Quiet:
    def info(self, text):
        pass

    def error(self, text):
        pass


class Counter(feedhub.MarketDataMonitor):
    def __init__(self, name):
        super().__init__(name)
        self.count = 0

    def __call__(self, market_data, **kwargs):
        self.count += 1

    def clear(self):
        self.count = 0

    @property
    def value(self):
        return {self.name: self.count}


def records(tickers, count=SAMPLE, step=1):
    """`count` records of the tickers T0..T<tickers - 1>, every `step`th one."""
    return [TransactionData(f"T{i * step % tickers}", TS + i, 10.0 + i % 7, 1.0, 2) for i in range(count)]


def python_loop(monitors):
    """The peer: last prices in a dict, then every enabled monitor."""
    last_price = {}

    def feed(record):
        last_price[record.ticker] = record.price
        for monitor in monitors:
            if monitor.enabled:
                monitor(record)

    return feed


@contextlib.contextmanager
def quiet_service():
    """MDS with a silent LOGGER, cleared before and after."""
    logger = feedhub.LOGGER
    feedhub.LOGGER = Quiet()
    feedhub.MDS.clear()
    try:
        yield feedhub.MDS
    finally:
        feedhub.MDS.clear()
        feedhub.LOGGER = logger


def throughput_rows():
    rows = []
    with quiet_service() as mds:
        sample = [(record,) for record in records(10)]
        for count in (0, 1, 8):
            mds.clear()
            monitors = [Counter(f"m{i}") for i in range(count)]
            for monitor in monitors:
                mds.add_monitor(monitor)
            for (record,) in sample[:10]:
                mds(record)  # every ticker subscribed before timing
            rows.append(benchkit.compared(
                f"MDS(record) vs a Python dict-and-monitors loop, {count} monitor{'s' * (count != 1)}, 10 tickers",
                mds, sample, python_loop(monitors), sample, FASTER_GOAL if count == 0 else None))
    return rows


def scaling_rows():
    """1,000 and 100,000 subscribed tickers against 10, one sampled record per
    ticker step; the goal is on the largest table."""
    rows = []
    with quiet_service():
        small = feedhub.MarketDataService()
        for record in records(10, 10):
            small(record)
        small_sample = [(record,) for record in records(10)]
        for tickers in (1_000, 100_000):
            large = feedhub.MarketDataService()
            for record in records(tickers, tickers):
                large(record)
            large_sample = [(record,) for record in records(tickers, step=tickers // SAMPLE)]
            rows.append(benchkit.compared(f"MDS(record), {tickers:,} subscribed tickers vs 10", large, large_sample,
                                          small, small_sample, FLAT_GOAL if tickers == 100_000 else None))
            large.clear()
    return rows


def rows():
    return [*throughput_rows(), *scaling_rows()]


if __name__ == "__main__":
    benchkit.print_table(rows())
