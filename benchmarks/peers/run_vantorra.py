"""This system: the simulated exchange DirOvezeEx registered on the Orvane
event engine, the strategy as Python handlers on the engine's topics.

Every quote is a TickDataLite published with put on its market-data topic;
drain() delivers the queue to the exchange's watcher at each strategy step
(every EVERY quotes), then the strategy cancels and launches through the
exchange; the order updates reach its on_order handler through the engine,
a fill within the drain that matched it. Zero slippage, zero fees.

Fill rule (the lite-tick rule): a resting buy fills once a quote's ask is at
or below its limit, at the ask clamped to the limit, so its fill prices can
be below the peers' (see fill_price_sum).

Run with the project's virtual environment after a build (the build's
staging tree, build/release/python, is put on sys.path).
"""
import pathlib
import sys
import time

import workload as wl

# benchkit puts the build's staging tree (VANTORRA_STAGING) first on sys.path.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import benchkit  # noqa: E402,F401

from orvane.capi.runcore import Orvane  # noqa: E402
from vantorra.backtest.crossdesk import DirOvezeEx  # noqa: E402
from vantorra.base.datumcore import execrec  # noqa: E402
from vantorra.base.datumcore.orderkit import TradeInstruction  # noqa: E402
from vantorra.base.datumcore.quotebook import TickDataLite  # noqa: E402
from vantorra.engine.topicloom import TOPIC  # noqa: E402

TICKER = "BENCH.XSIM"
LONG = execrec.TransactionDirection.DIRECTION_LONG
FILLED, CANCELLED = 7, 9


def lite_ticks(quotes, chunk=65536):
    """The quotes as TickDataLite (last price: the mid), made a chunk at a time
    to keep few temporaries alive; prices as ticks / 100, the nearest doubles
    to the cents."""
    ticks = []
    for first in range(0, len(quotes["ts"]), chunk):
        part = slice(first, first + chunk)
        bid, ask = quotes["bid"][part] / 100, quotes["ask"][part] / 100
        columns = ((quotes["ts"][part] / 1e9).tolist(), bid.tolist(),
                   quotes["bid_size"][part].astype(float).tolist(), ask.tolist(),
                   quotes["ask_size"][part].astype(float).tolist(), ((bid + ask) / 2).tolist())
        ticks += [TickDataLite(ticker=TICKER, timestamp=ts, bid_price=bid_price,
                               bid_volume=bid_size, ask_price=ask_price, ask_volume=ask_size,
                               last_price=mid)
                  for ts, bid_price, bid_size, ask_price, ask_size, mid in zip(*columns)]
    return ticks


class BuyBelow:
    """The strategy: its handlers count what the exchange reports."""

    def __init__(self, exchange):
        self.exchange = exchange
        self.working = {}                # order id -> (order, quote index sent)
        self.orders = self.fills = self.cancels = 0
        self.fill_price_sum = 0.0

    def on_order(self, order, **kwargs):
        state = order.order_state_int
        if state == FILLED:
            self.working.pop(order.order_id, None)
            self.fills += 1
            self.fill_price_sum += order.filled_notional / order.filled_volume
        elif state == CANCELLED:
            self.cancels += 1

    def step(self, i, tick):
        for order_id, (order, sent) in list(self.working.items()):
            if wl.is_stale(sent, i):
                del self.working[order_id]
                self.exchange.cancel_order(order=order)
        if len(self.working) < wl.MAX_WORKING:
            self.orders += 1
            limit = round(tick.bid_price - wl.TICK, 2)   # the same double as a quote's price
            order = TradeInstruction(TICKER, tick.timestamp, LONG, 1, limit, order_id=self.orders)
            self.working[self.orders] = (order, i)
            self.exchange.launch_order(order)


def run(ticks):
    engine = Orvane(capacity=65536)
    exchange = DirOvezeEx(TICKER, orvane=engine, topic_set=TOPIC, seed=1, slippery_rate=0,
                          fee_rate=0)
    exchange.register()
    strategy = BuyBelow(exchange)
    engine.register_handler(TOPIC.on_order, strategy.on_order)
    topic = TOPIC.push(ticks[0])
    put, drain, step, every = engine.put, engine.drain, strategy.step, wl.EVERY
    start = time.perf_counter()
    first = 0
    for i in range(every, len(ticks), every):
        for tick in ticks[first:i + 1]:     # the step's own quote is matched first
            put(topic, market_data=tick)
        drain()
        step(i, ticks[i])
        first = i + 1
    for tick in ticks[first:]:
        put(topic, market_data=tick)
    drain()
    seconds = time.perf_counter() - start
    if engine.dropped:
        raise SystemExit(f"the engine dropped {engine.dropped} messages")
    exchange.unregister()
    return seconds, strategy


def main():
    quotes = wl.load()
    ticks = lite_ticks(quotes)
    seconds, strategy = run(ticks)
    wl.report("this system (DirOvezeEx on Orvane)", seconds, len(ticks), strategy.orders,
              strategy.fills, strategy.cancels, strategy.fill_price_sum)


if __name__ == "__main__":
    main()
