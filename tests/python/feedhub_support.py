"""What the feedhub tests share: a recorder standing in for LOGGER, records
of every type made in C (with a price at the type's price position and, for
a full tick, books of its own), and a complete monitor that records what it
is fed."""
import ctypes
import struct

from vantorra.engine import feedhub
from vantorra_testing import datumcore_probe as probe

TS = 1_700_000_000.0
# Where the price rule reads each type's price; types without one are absent.
PRICE_AT = {20: 72, 30: 72, 50: 72, 51: 72, 31: 104, 32: 104, 40: 104}


class RecLog:
    """LOGGER's stand-in: keeps (level, text) of every line."""

    def __init__(self):
        self.lines = []

    def info(self, text):
        self.lines.append(("info", text))

    def error(self, text):
        self.lines.append(("error", text))


def write_double(address, offset, value):
    ctypes.c_double.from_address(address + offset).value = value


def read_double(address, offset):
    return ctypes.c_double.from_address(address + offset).value


def levels(*rows):
    """Book levels as bytes: rows of (price, volume, n_orders)."""
    return b"".join(struct.pack("<ddQ", *row) for row in rows)


def make_record(dtype=40, ticker="AAPL", ts=TS, price=None, books=None):
    """An owning record object of `dtype` (through MarketData's record
    constructor); `books` = (bid levels, ask levels) for a full tick."""
    address = probe.make_record(dtype, ticker, ts)
    if price is not None:
        write_double(address, PRICE_AT[dtype], price)
    if books is not None:
        probe.attach_books(address, *books)
    return probe.wrap(address, 1)


class Rec(feedhub.MarketDataMonitor):
    """Keeps every object it is fed (so its views are kept views) and what
    each showed when it arrived."""

    def __init__(self, name="rec", monitor_id=None, keep=True, value=None):
        super().__init__(name, monitor_id)
        self.keep = keep
        self.seen = []  # (type name, timestamp, id of the object)
        self.kept = []
        self._value = value if value is not None else {}

    def __call__(self, market_data, **kwargs):
        self.seen.append((type(market_data).__name__, None if market_data is None else market_data.timestamp,
                          id(market_data)))
        if self.keep:
            self.kept.append(market_data)

    def clear(self):
        self.seen.clear()

    @property
    def value(self):
        return self._value
