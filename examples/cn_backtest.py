"""A one-day backtest on the CN profile: buy a fixed quantity of one stock in
equal slices across the continuous trading time.

The day's market data is generated here (a seeded random walk), not taken
from any exchange. Each record goes through the market-data service MDS,
whose monitor keeps the day's volume-weighted price and the price series,
and is then published on an Orvane event engine, where a simulated exchange
(DirOvezeEx) matches it against the working orders. The strategy launches
and cancels its orders as engine messages too, and reads the fills from the
trade reports the exchange publishes.

    python examples/cn_backtest.py --quantity 100000 --slices 20

prints a short table and writes a chart of the day's price with the fills.
"""
import argparse
import os
import random
import sys
import time
from dataclasses import dataclass
from datetime import date, datetime

from orvane.capi.runcore import Orvane
from vantorra.backtest.crossdesk import DirOvezeEx
from vantorra.base.datumcore.execrec import TransactionData, TransactionDirection
from vantorra.base.datumcore.orderkit import TradeInstruction
from vantorra.base.datumcore.quotebook import TickDataLite
from vantorra.engine.feedhub import MDS, MarketDataMonitor
from vantorra.engine.topicloom import TOPIC
from vantorra.exchange_profile import venuecal

TICKER = "600000.SH"
TRADING_DAY = date(2024, 1, 8)  # a Monday the CN calendar trades
OPEN_PRICE = 10.00
PRICE_STEP = 0.01  # the exchange's tick size in CNY
DAILY_MOVE_TICKS = 20  # the random walk's standard deviation over the day, in ticks
FEE_RATE = 0.0003
SLIPPERY_RATE = 0.0001
DRAIN_EVERY = 256  # records between engine drains; the queue holds far more
CHART_GAP_SECONDS = 120.0
BUY, SELL = TransactionDirection.DIRECTION_LONG, TransactionDirection.DIRECTION_SHORT


# -- the generated day ----------------------------------------------------------


def generate_day(profile, n_records, seed):
    """Yields about `n_records` records of one CN trading day in time order:
    indicative quotes in the opening call auction and one uncrossing trade,
    then trades and quotes of a random walk through the morning and the
    afternoon sessions (none in the lunch break), then the closing auction
    the same way as the opening one."""
    rng = random.Random(seed)
    midnight = datetime.combine(TRADING_DAY, datetime.min.time(), tzinfo=profile.time_zone).timestamp()
    opening, closing = profile.open_call_auction, profile.close_call_auction
    lunch = profile.session_breaks[0]
    n_auction_quotes = max(2, n_records // 100)
    n_steps = max(1, (n_records - 2 * n_auction_quotes - 2) // 2)  # a trade and a quote per step
    # The chance of a one-tick move per step: the day's last price lies
    # about DAILY_MOVE_TICKS ticks from the first whatever the record count.
    move = min(0.5, DAILY_MOVE_TICKS**2 / n_steps)

    # The continuous sessions as (start, end) seconds of the day.
    sessions = [(profile.session_start.ts, lunch.break_start_ts), (lunch.break_end_ts, closing.auction_start.ts)]
    continuous_seconds = sum(end - start for start, end in sessions)

    def continuous_clock(fraction):
        """The time of day a fraction of the continuous trading time in."""
        elapsed = fraction * continuous_seconds
        for start, end in sessions:
            if elapsed < end - start:
                return start + elapsed
            elapsed -= end - start
        return sessions[-1][1]

    def lots():
        return 100 * rng.randint(1, 50)

    def quote(ts, bid, ask):
        return TickDataLite(ticker=TICKER, timestamp=midnight + ts, last_price=price, bid_price=bid,
                            bid_volume=lots(), ask_price=ask, ask_volume=lots())

    def walk():
        nonlocal price
        if rng.random() < move:
            price = round(price + PRICE_STEP * rng.choice((-1, 1)), 2)

    def auction(start, uncross):
        for i in range(n_auction_quotes):
            walk()
            yield quote(start + (uncross - start) * i / n_auction_quotes, price, price)  # the indicative price
        # The uncrossing trade: about a hundredth of the continuous volume.
        yield TransactionData(TICKER, midnight + uncross, price, lots() * max(1, n_steps // 100),
                              TransactionDirection.DIRECTION_UNKNOWN)

    price = OPEN_PRICE
    yield from auction(opening.auction_start.ts, opening.uncross.ts)
    for step in range(n_steps):
        ts = continuous_clock((step + rng.random()) / n_steps)
        walk()
        bid, ask = round(price - PRICE_STEP, 2), price
        side = rng.choice((BUY, SELL))
        yield TransactionData(TICKER, midnight + ts, ask if side is BUY else bid, lots(), side)
        yield quote(ts, bid, ask)
    yield from auction(closing.auction_start.ts, closing.uncross.ts)


# -- the monitor ----------------------------------------------------------------


class DayMonitor(MarketDataMonitor):
    """Keeps the day's volume-weighted trade price and the trade prices for
    the chart."""

    def __init__(self):
        super().__init__("day", "day")
        self.clear()

    def __call__(self, market_data, **kwargs):
        if isinstance(market_data, TransactionData):
            self.notional += market_data.price * market_data.volume
            self.volume += market_data.volume
            self.times.append(market_data.timestamp)
            self.prices.append(market_data.price)

    def clear(self):
        self.notional, self.volume = 0.0, 0.0
        self.times, self.prices = [], []

    @property
    def value(self):
        return {"vwap": self.notional / self.volume if self.volume else float("nan")}


# -- the strategy ---------------------------------------------------------------


class SlicedBuyer:
    """Buys `quantity` in `slices` equal limit orders spaced evenly over the
    continuous trading time. Each slice is priced at the ask and whatever of
    the previous slice is still working is cancelled before it; nothing is
    left working outside the continuous sessions."""

    def __init__(self, engine, exchange, profile, quantity, slices):
        self.engine, self.exchange, self.profile = engine, exchange, profile
        self.slice_volume = quantity / slices
        self.slices = slices
        # Trading time in the profile's break-adjusted seconds, from the
        # session start to the closing auction.
        self.trading_seconds = profile.break_adjusted(profile.close_call_auction.auction_start.ts)
        self.orders = []
        self.resting = None  # the last slice, until it is cancelled
        self.fills = []
        engine.register_handler(topic=TOPIC.on_report, handler=self.on_report)

    def on_report(self, report, **kwargs):
        self.fills.append(report)  # a TradeReport: order_id, timestamp, price, volume, fee

    def on_quote(self, tick):
        """Called with each quote before it reaches the exchange."""
        if venuecal.SessionTime.from_timestamp(tick.timestamp).session_phase != venuecal.SessionPhase.CONTINUOUS:
            self.cancel_rest()
            return
        launched = len(self.orders)
        if launched < self.slices and (
                self.profile.timestamp_to_seconds(tick.timestamp) >= launched * self.trading_seconds / self.slices):
            self.cancel_rest()
            self.launch(tick)

    def launch(self, tick):
        order = TradeInstruction(TICKER, tick.timestamp, BUY, self.slice_volume, tick.ask_price,
                                 order_id=len(self.orders) + 1)
        self.orders.append(order)
        self.resting = order
        self.engine.put(TOPIC.launch_order(ticker=TICKER), order=order)

    def cancel_rest(self):
        """Cancels the last slice if the exchange still works it."""
        order, self.resting = self.resting, None
        if order is None:
            return
        self.engine.drain()  # lets the exchange see every record before the quote at hand
        if order.order_id in self.exchange.working:
            self.engine.put(TOPIC.cancel_order(ticker=TICKER), order=order)


# -- the run --------------------------------------------------------------------


@dataclass
class Backtest:
    orders: list
    fills: list
    vwap: float
    records: int
    wall_seconds: float
    times: list  # of the day's trades, for the chart
    prices: list


def run_backtest(quantity, slices, n_records, seed):
    """Runs the day with the CN profile active and returns what happened."""
    started = time.perf_counter()
    venuecal.PROFILE_CN.activate()
    profile = venuecal.PROFILE
    engine = Orvane(capacity=4096)
    exchange = DirOvezeEx(TICKER, orvane=engine, topic_set=TOPIC, seed=seed, fee_rate=FEE_RATE,
                          slippery_rate=SLIPPERY_RATE)
    exchange.register()  # the exchange now takes market data, launches and cancels from the engine
    buyer = SlicedBuyer(engine, exchange, profile, quantity, slices)
    monitor = DayMonitor()
    MDS.add_monitor(monitor)
    try:
        count = 0
        for record in generate_day(profile, n_records, seed):
            if isinstance(record, TickDataLite):
                buyer.on_quote(record)
            MDS.on_market_data(record)
            engine.put(TOPIC.push(record), market_data=record)
            count += 1
            if count % DRAIN_EVERY == 0:
                engine.drain()
        engine.drain()
        exchange.eod()  # cancels what is still working
        engine.drain()
    finally:
        MDS.pop_monitor(monitor)
        exchange.unregister()
    return Backtest(buyer.orders, buyer.fills, monitor.value["vwap"], count, time.perf_counter() - started,
                    monitor.times, monitor.prices)


def summary(result):
    """The table the run prints."""
    filled = sum(fill.volume for fill in result.fills)
    average = sum(fill.price * fill.volume for fill in result.fills) / filled if filled else float("nan")
    rows = [
        ("orders", f"{len(result.orders)}"),
        ("fills", f"{len(result.fills)}"),
        ("filled quantity", f"{filled:.0f} of {sum(order.volume for order in result.orders):.0f}"),
        ("average fill price", f"{average:.4f}"),
        ("day's VWAP", f"{result.vwap:.4f}"),
        ("fill - VWAP", f"{(average - result.vwap) * 1e4 / result.vwap:+.1f} bp"),
        ("fees", f"{sum(fill.fee for fill in result.fills):.2f}"),
        ("wall time", f"{result.wall_seconds:.2f} s for {result.records} records"),
    ]
    return "\n".join(f"  {name:<20}{value}" for name, value in rows)


def write_chart(result, path):
    """Writes the PNG chart; False when matplotlib is not installed."""
    try:
        import matplotlib
    except ImportError:
        return False
    matplotlib.use("Agg")
    from matplotlib import pyplot

    def clock(timestamps):
        return [venuecal.PROFILE_CN.timestamp_to_datetime(ts).replace(tzinfo=None) for ts in timestamps]

    # A gap in the line where trading paused (the lunch break, the auctions).
    times, prices = [], []
    for ts, price in zip(result.times, result.prices):
        if times and ts - times[-1] > CHART_GAP_SECONDS:
            times.append(ts)
            prices.append(float("nan"))
        times.append(ts)
        prices.append(price)
    figure, axes = pyplot.subplots(figsize=(10, 4.5))
    axes.plot(clock(times), prices, linewidth=0.6, color="tab:blue", label="trade price")
    axes.scatter(clock([fill.timestamp for fill in result.fills]), [fill.price for fill in result.fills],
                 s=14, color="tab:red", zorder=3, label="our fills")
    axes.axhline(result.vwap, color="grey", linestyle="--", linewidth=0.8, label="day's VWAP")
    axes.set_title(f"{TICKER} on {TRADING_DAY}: generated data, not a real market")
    axes.set_ylabel("price (CNY)")
    axes.xaxis.set_major_formatter(matplotlib.dates.DateFormatter("%H:%M"))
    axes.legend(loc="best")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)
    return True


def positive_int(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be a positive whole number, got {value}")
    return value


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Backtest a sliced buy over one generated CN trading day.")
    parser.add_argument("--quantity", type=positive_int, default=100_000, help="shares to buy (default 100000)")
    parser.add_argument("--slices", type=positive_int, default=20, help="number of equal slices (default 20)")
    parser.add_argument("--records", type=positive_int, default=200_000,
                        help="records in the generated day; fewer make a shortened day (default 200000)")
    parser.add_argument("--chart", default="cn_backtest.png",
                        help="where the PNG chart goes (default ./cn_backtest.png)")
    parser.add_argument("--seed", type=int, default=7, help="seed of the generator and the exchange (default 7)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    result = run_backtest(args.quantity, args.slices, args.records, args.seed)
    print(f"Generated data: {result.records} records of {TICKER} on {TRADING_DAY} "
          f"from a random walk (seed {args.seed}).")
    print(f"Buying {args.quantity} in {args.slices} equal slices across the continuous sessions:")
    print(summary(result))
    if write_chart(result, args.chart):
        print(f"Chart: {os.path.abspath(args.chart)}")
    else:
        print("No chart: matplotlib is not installed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
