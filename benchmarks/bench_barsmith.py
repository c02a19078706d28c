"""Cost per call of the candlestick bars against their nearest peers:

    BarData(...) with every keyword, then reading its five prices (open,
    high, low, close, vwap), against the same with a plain Python class
    with __slots__ (vwap a property that computes it the same way);
    goal: at most the peer's cost.

    bar_start_time of one-minute bars with the CN profile active, against
    exchange_calendars' XSHG minute_to_session on UTC pandas.Timestamps of
    the same instants (the calendar's own question about an instant: which
    session it belongs to); goal: at least 100 times faster.

The bars end on the minute inside the XSHG sessions of 2024, so every
instant is a trading minute for both sides.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING) or with the package installed:
    .venv/bin/python benchmarks/bench_barsmith.py
"""
import datetime as dt
import math
import operator
import random

import benchkit
import exchange_calendars
import pandas as pd
from vantorra.base.datumcore.barsmith import BarData
from vantorra.exchange_profile import venuecal

CASES = 200
FIRST, LAST = dt.date(2024, 1, 1), dt.date(2024, 12, 31)


class SlotsBar:
    """The peer: the same fields, kept in slots."""
    __slots__ = ("ticker", "timestamp", "high_price", "low_price", "open_price", "close_price", "volume",
                 "notional", "trade_count", "start_timestamp", "bar_span")

    def __init__(self, *, ticker, timestamp, high_price, low_price, open_price, close_price, volume=0.0,
                 notional=0.0, trade_count=0, start_timestamp=0.0, bar_span=None):
        self.ticker = ticker
        self.timestamp = timestamp
        self.high_price = high_price
        self.low_price = low_price
        self.open_price = open_price
        self.close_price = close_price
        self.volume = volume
        self.notional = notional
        self.trade_count = trade_count
        self.start_timestamp = start_timestamp
        self.bar_span = bar_span

    @property
    def vwap(self):
        return self.notional / self.volume if self.volume > 0 else math.nan


def build_and_read(cls):
    """cls(**fields) and its five prices, as one call per field set."""
    def run(ticker, timestamp, high, low, open_, close, volume, notional, count):
        bar = cls(ticker=ticker, timestamp=timestamp, high_price=high, low_price=low, open_price=open_,
                  close_price=close, volume=volume, notional=notional, trade_count=count,
                  start_timestamp=timestamp - 60.0, bar_span=60.0)
        return bar.open_price, bar.high_price, bar.low_price, bar.close_price, bar.vwap
    return run


def minute_ends(rng, sessions):
    """Ends of one-minute bars inside the morning or afternoon session (UTC+8)."""
    ends = []
    for _ in range(CASES):
        opening, minutes = rng.choice(((dt.time(9, 30), 120), (dt.time(13, 0), 117)))
        start = dt.datetime.combine(rng.choice(sessions), opening, tzinfo=benchkit.PLUS8)
        ends.append((start + dt.timedelta(minutes=rng.randrange(1, minutes))).timestamp())
    return ends


def rows():
    rng = random.Random(20240105)
    fields = []
    for i in range(CASES):
        low = rng.uniform(5.0, 50.0)
        high = low + rng.uniform(0.0, 2.0)
        volume = float(rng.randrange(1, 10_000))
        fields.append((f"T{i % 20:02d}", 1704441600.0 + 60.0 * i, high, low, rng.uniform(low, high),
                       rng.uniform(low, high), volume, volume * (low + high) / 2, rng.randrange(1, 500)))
    result = [benchkit.compared("BarData(...) + five prices vs a __slots__ class",
                                build_and_read(BarData), fields, build_and_read(SlotsBar), fields,
                                benchkit.at_most(1.0))]

    calendar = exchange_calendars.get_calendar("XSHG", start=FIRST.isoformat(), end=LAST.isoformat())
    sessions = [ts.date() for ts in calendar.sessions]
    ends = minute_ends(rng, sessions)
    bars = [(BarData(ticker="X", timestamp=end, high_price=1.0, low_price=1.0, open_price=1.0, close_price=1.0,
                     bar_span=60.0),) for end in ends]
    starts = [(pd.Timestamp(end - 60.0, unit="s", tz="UTC"),) for end in ends]
    with benchkit.active(venuecal.PROFILE_CN):
        result.append(benchkit.compared("bar_start_time (CN) vs XSHG minute_to_session, one-minute bars",
                                        operator.attrgetter("bar_start_time"), bars,
                                        calendar.minute_to_session, starts, benchkit.faster(100)))
    return result


if __name__ == "__main__":
    benchkit.print_table(rows())
