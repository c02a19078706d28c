"""NautilusTrader's BacktestEngine with the strategy as a Python Strategy whose
on_quote_tick is called per quote. With --no-strategy the engine replays the
same quotes through its simulated venue with no strategy at all.

The venue: L1 book from the quotes, cash account, zero fees (the test
equity's), no latency model, the default fill model. Fill rule (the engine's
own): a resting buy fills once the ask is at or below its price, at its price.
"""
import sys
import time

import numpy as np

from nautilus_trader.backtest.config import BacktestEngineConfig
from nautilus_trader.backtest.engine import BacktestEngine
from nautilus_trader.config import LoggingConfig, StrategyConfig
from nautilus_trader.model.currencies import USD
from nautilus_trader.model.data import QuoteTick
from nautilus_trader.model.enums import AccountType, OmsType, OrderSide
from nautilus_trader.model.identifiers import InstrumentId, TraderId, Venue
from nautilus_trader.model.objects import FIXED_SCALAR, Money, Price, Quantity
from nautilus_trader.test_kit.providers import TestInstrumentProvider
from nautilus_trader.trading.strategy import Strategy

import workload as wl

TICK_RAW = int(FIXED_SCALAR) // 100      # 0.01 as a raw price


class BuyBelowConfig(StrategyConfig, frozen=True):
    instrument_id: InstrumentId


class BuyBelow(Strategy):
    def __init__(self, config):
        super().__init__(config)
        self.index = -1
        self.working = {}                # client order id -> (order, quote index sent)
        self.orders = self.fills = self.cancels = 0
        self.fill_price_sum = 0.0
        self.one = Quantity.from_int(1)

    def on_start(self):
        self.subscribe_quote_ticks(self.config.instrument_id)

    def on_quote_tick(self, tick):
        self.index = i = self.index + 1
        if not wl.is_action(i):
            return
        for order_id, (order, sent) in list(self.working.items()):
            if wl.is_stale(sent, i):
                del self.working[order_id]
                self.cancel_order(order)
        if len(self.working) < wl.MAX_WORKING:
            limit = Price.from_raw(tick.bid_price.raw - TICK_RAW, 2)
            order = self.order_factory.limit(self.config.instrument_id, OrderSide.BUY, self.one,
                                             limit)
            self.working[order.client_order_id] = (order, i)
            self.orders += 1
            self.submit_order(order)

    def on_order_filled(self, event):
        self.working.pop(event.client_order_id, None)
        self.fills += 1
        self.fill_price_sum += event.last_px.as_double()

    def on_order_canceled(self, event):
        self.cancels += 1


def quote_ticks(instrument, quotes):
    ts = quotes["ts"].astype(np.uint64)
    return QuoteTick.from_raw_arrays_to_list(
        instrument.id, instrument.price_precision, instrument.size_precision,
        quotes["bid"] * wl.TICK, quotes["ask"] * wl.TICK,
        quotes["bid_size"].astype(np.float64), quotes["ask_size"].astype(np.float64), ts, ts)


def main():
    with_strategy = "--no-strategy" not in sys.argv[1:]
    quotes = wl.load()
    instrument = TestInstrumentProvider.equity(symbol="BENCH", venue="XSIM")
    engine = BacktestEngine(BacktestEngineConfig(trader_id=TraderId("BENCH-001"),
                                                 logging=LoggingConfig(log_level="ERROR"),
                                                 run_analysis=False))
    engine.add_venue(venue=Venue("XSIM"), oms_type=OmsType.NETTING,
                     account_type=AccountType.CASH,
                     starting_balances=[Money(1_000_000_000, USD)])
    engine.add_instrument(instrument)
    engine.add_data(quote_ticks(instrument, quotes))
    strategy = BuyBelow(BuyBelowConfig(instrument_id=instrument.id))
    if with_strategy:
        engine.add_strategy(strategy)
    start = time.perf_counter()
    engine.run()
    loop = time.perf_counter() - start
    name = "NautilusTrader, Python strategy per quote" if with_strategy \
        else "NautilusTrader, engine alone"
    wl.report(name, loop, len(quotes["ts"]), strategy.orders, strategy.fills, strategy.cancels,
              strategy.fill_price_sum)
    engine.dispose()


if __name__ == "__main__":
    main()
