"""Ticks and order books of quotebook against the plain Python or NumPy way
of holding the same data:
- TickData built from 10 levels of depth keywords (bid_price_1 .. ask_volume_10)
  against numpy.array of the same Python values into the equivalent
  structured array (timestamp, last price and two 10-level books); goal: at
  most 1.0;
- OrderBook.to_numpy() (a zero-copy view of the levels) against
  numpy.frombuffer of a bytes object of the same size; goal: at most 1.5;
- TickData.lite() (an owning level-one copy) against copy.copy of a
  five-field dataclass; goal: at most 1.0.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING):
    .venv/bin/python benchmarks/bench_quotebook.py
"""
import copy
import dataclasses
import functools

import benchkit
import numpy as np
from vantorra.base.datumcore import quotebook

CALLS = 200
TS = 1704155400.25
DEPTH = 10
LEVEL = [("price", np.float64), ("volume", np.float64), ("n_orders", np.uint64)]
TICK = [("timestamp", np.float64), ("last_price", np.float64), ("bid", LEVEL, (DEPTH,)), ("ask", LEVEL, (DEPTH,))]


@dataclasses.dataclass
class Quote:
    """The peer of a lite tick: five level-one fields."""
    bid_price: float
    bid_volume: float
    ask_price: float
    ask_volume: float
    last_price: float


def depth():
    """Ten levels a side: ([(price, volume, orders)] bid, ask)."""
    bid = [(100.0 - 0.01 * i, 10.0 + i, 1) for i in range(DEPTH)]
    ask = [(100.01 + 0.01 * i, 20.0 + i, 1) for i in range(DEPTH)]
    return bid, ask


def rows():
    bid, ask = depth()
    keywords = dict(ticker="AAPL", timestamp=TS, last_price=100.0)
    for side, levels in (("bid", bid), ("ask", ask)):
        for number, (price, volume, _) in enumerate(levels, 1):
            keywords[f"{side}_price_{number}"] = price
            keywords[f"{side}_volume_{number}"] = volume
    build_tick = functools.partial(quotebook.TickData, **keywords)
    build_array = functools.partial(np.array, [(TS, 100.0, bid, ask)], dtype=TICK)
    book = build_tick().bid
    same_size = bytes(len(book.to_bytes()) - 24)
    tick = build_tick()
    quote = Quote(99.99, 10.0, 100.01, 20.0, 100.0)
    return [
        benchkit.compared("TickData(10 levels of depth keywords) vs numpy.array of the same values, structured",
                          build_tick, [()] * CALLS, build_array, [()] * CALLS, benchkit.at_most(1.0)),
        benchkit.compared("OrderBook.to_numpy() vs numpy.frombuffer(bytes of the same size)",
                          book.to_numpy, [()] * CALLS, np.frombuffer, [(same_size,)] * CALLS, benchkit.at_most(1.5)),
        benchkit.compared("TickData.lite() vs copy.copy of a 5-field dataclass",
                          tick.lite, [()] * CALLS, copy.copy, [(quote,)] * CALLS, benchkit.at_most(1.0)),
    ]


if __name__ == "__main__":
    benchkit.print_table(rows())
