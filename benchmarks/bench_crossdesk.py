"""One trading day through the simulated exchange.

A seeded generator makes one CN trading day of lite ticks for one ticker
(2024-01-02, 09:30-11:30 and 13:00-15:00, a random walk of one-cent steps
with a one-cent spread; 1,000,000 records). A strategy written in Python
keeps ten working orders, five buys a few cents below the last price and
five sells above it, and places a new one on its side whenever one fills.

- C path: a DirOvezeEx bound to the stand-in engine (`runcore.Orvane`). Each
  record is published with `put` on its real-time topic and delivered by
  `drain()` (every 1,000 records) to the matcher's C watcher; reports and
  order updates come back as messages to the strategy's Python handlers.
- Python path: the same DirOvezeEx on a small event bus written in Python
  (`register_handler`, `put` dispatching at once), which calls its bound
  methods and `__call__`; reports and orders go through `put`.

Printed: records and fills per second of each path, and the C path's cost
per record over the bare matcher's (`c_matcher_on_market_data` with ten
working orders, from the matcher benchmark program of the same build).
Goal: at most 3.

Run from the checkout after building:
    .venv/bin/python benchmarks/bench_crossdesk.py [records]
"""
import gc
import random
import re
import sys
import time

import benchkit
from vantorra.backtest.crossdesk import DirOvezeEx
from vantorra.base.datumcore import execrec, orderkit
from vantorra.base.datumcore.quotebook import TickDataLite
from vantorra.engine.topicloom import TOPIC
from orvane.capi import runcore

RECORDS = 1_000_000
SEED = 20240102
TICKER = "600000.SH"
MORNING = (1704159000.0, 1704166200.0)    # 09:30-11:30 at UTC+8
AFTERNOON = (1704171600.0, 1704178800.0)  # 13:00-15:00
WORKING = 10
BATCH = 1000
CENT = 0.01
COST_GOAL = benchkit.at_most(3.0)
LONG, SHORT = execrec.TransactionDirection.DIRECTION_LONG, execrec.TransactionDirection.DIRECTION_SHORT


def trading_day(count=RECORDS, seed=SEED):
    """`count` lite ticks spread evenly over the two sessions."""
    rng = random.Random(seed)
    session = (MORNING[1] - MORNING[0]) + (AFTERNOON[1] - AFTERNOON[0])
    step = session / count
    cents = 1000  # 10.00
    ticks = []
    for i in range(count):
        offset = i * step
        ts = MORNING[0] + offset if offset < MORNING[1] - MORNING[0] else AFTERNOON[0] + offset - (MORNING[1] - MORNING[0])
        cents += rng.choice((-1, 0, 0, 1))
        cents = max(cents, 100)
        last = cents * CENT
        ticks.append(TickDataLite(ticker=TICKER, timestamp=ts, last_price=last, bid_price=last - CENT,
                                  bid_volume=float(rng.randrange(1, 50) * 100), ask_price=last,
                                  ask_volume=float(rng.randrange(1, 50) * 100)))
    return ticks


class KeepTen:
    """Ten working orders: a filled buy is replaced by a buy two to four
    cents below the last price, a filled sell by a sell as far above."""

    def __init__(self, exchange):
        self.exchange = exchange
        self.rng = random.Random(SEED + 1)
        self.next_id = 0
        self.fills = 0
        self.filled_orders = 0

    def place(self, side, ts):
        last = self.exchange.last_price or 10.0
        distance = self.rng.randrange(2, 5) * CENT
        limit = last - distance if side is LONG else last + distance
        self.next_id += 1
        self.exchange.launch_order(orderkit.TradeInstruction(TICKER, ts, side, 100, round(limit, 2),
                                                             order_id=self.next_id))

    def open(self, ts):
        for i in range(WORKING):
            self.place(LONG if i % 2 == 0 else SHORT, ts)

    def on_report(self, report, **kwargs):
        self.fills += 1

    def on_order(self, order, **kwargs):
        if order.order_state_int == 7:
            self.filled_orders += 1
            self.place(LONG if order.side.sign > 0 else SHORT, self.exchange.timestamp)


class PythonBus:
    """An event bus in Python: handlers by topic text, patterns as regular
    expressions, each `put` delivered at once."""

    def __init__(self):
        self.exact = {}
        self.patterns = []
        self.resolved = {}

    def register_handler(self, topic, handler):
        text = str(topic)
        if "{" in text:
            regex = re.compile(re.sub(r"\\{[^.]*\\}", r"[^.]+", re.escape(text)))
            self.patterns.append((regex, handler))
        else:
            self.exact.setdefault(text, []).append(handler)
        self.resolved.clear()

    def unregister_handler(self, topic, handler):
        text = str(topic)
        self.exact[text] = [h for h in self.exact.get(text, []) if h != handler]
        self.patterns = [(r, h) for r, h in self.patterns if h != handler]
        self.resolved.clear()

    def put(self, topic, **kwargs):
        text = str(topic)
        handlers = self.resolved.get(text)
        if handlers is None:
            handlers = self.exact.get(text, []) + [h for r, h in self.patterns if r.fullmatch(text)]
            self.resolved[text] = handlers
        kwargs["topic"] = topic
        for handler in handlers:
            handler(**kwargs)


def run_c_path(ticks):
    engine = runcore.Orvane(capacity=1 << 16)
    exchange = DirOvezeEx(TICKER, orvane=engine, topic_set=TOPIC, seed=1)
    exchange.register()
    strategy = KeepTen(exchange)
    engine.register_handler(TOPIC.on_report, strategy.on_report)
    engine.register_handler(TOPIC.on_order, strategy.on_order)
    topic = TOPIC.push(ticks[0])
    put, drain = engine.put, engine.drain
    start = time.perf_counter()
    strategy.open(ticks[0].timestamp)
    for first in range(0, len(ticks), BATCH):
        for tick in ticks[first:first + BATCH]:
            put(topic, market_data=tick)
        drain()
    drain()
    seconds = time.perf_counter() - start
    lost = engine.dropped
    exchange.unregister()
    return seconds, strategy.fills, lost


def run_python_path(ticks):
    bus = PythonBus()
    exchange = DirOvezeEx(TICKER, orvane=bus, topic_set=TOPIC, seed=1)
    exchange.register()
    strategy = KeepTen(exchange)
    bus.register_handler(TOPIC.on_report, strategy.on_report)
    bus.register_handler(TOPIC.on_order, strategy.on_order)
    topic = TOPIC.push(ticks[0])
    put = bus.put
    start = time.perf_counter()
    strategy.open(ticks[0].timestamp)
    for tick in ticks:
        put(topic, market_data=tick)
    seconds = time.perf_counter() - start
    exchange.unregister()
    return seconds, strategy.fills, 0


def bare_matcher_seconds():
    """Best seconds per record of the bare matcher with ten working orders, or None."""
    build = benchkit.STAGING.resolve().parent
    best = benchkit.run_google_benchmark(build / "benchmarks" / "matcher" / "bench_matcher",
                                         "on_market_data_no_fill/10$")
    return None if best is None else best["on_market_data_no_fill/10"]


def measured(count=RECORDS):
    ticks = trading_day(count)
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        return ticks, {"C path": run_c_path(ticks), "Python path": run_python_path(ticks)}
    finally:
        if gc_was_enabled:
            gc.enable()


def rows(count=RECORDS):
    ticks, results = measured(count)
    bare = bare_matcher_seconds()
    report = []
    for name, (seconds, fills, lost) in results.items():
        per_record = seconds / len(ticks)
        print(f"bench_crossdesk: {name}: {len(ticks) / seconds:,.0f} records/s, {fills / seconds:,.0f} fills/s "
              f"({fills:,} fills, {lost:,} messages dropped, {seconds:.2f} s)", file=sys.stderr)
        report.append(benchkit.Row(f"one CN day of lite ticks through a bound DirOvezeEx, {name}, per record"
                                   + (" vs the bare matcher (10 working orders)" if name == "C path" else ""),
                                   per_record, bare if name == "C path" else None,
                                   COST_GOAL if name == "C path" else None))
    return report


if __name__ == "__main__":
    benchkit.print_table(rows(int(sys.argv[1]) if len(sys.argv) > 1 else RECORDS))
