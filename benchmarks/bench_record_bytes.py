"""Cost of publishing a trade report as its byte form and rebuilding it:
c_md_serialize of the record plus MarketData.from_bytes of the image,
against pickle.dumps plus pickle.loads of a plain Python object with the
same fields (ticker, timestamp, market time, price, volume, side,
multiplier, notional, fee, order id, 16 trade-id bytes). The record is a
type-50 MarketData made through c_init_buffer (the TradeReport class lives
in orderkit); the writer is reached through the test build's probe module,
so the row is left out where that module is not built. Goal: at most 0.5.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING):
    .venv/bin/python benchmarks/bench_record_bytes.py
"""
import ctypes
import datetime as dt
import pickle
import struct
import sys

import benchkit
from vantorra.base.datumcore import datumcore

GOAL = benchkit.at_most(0.5)
TS = 1704155400.25
CALLS = 200


class Report:
    """The peer: the report's fields as a plain object."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def report_record(probe):
    """An owning type-50 record with every field set; its address."""
    record = probe.wrap(probe.make_record(50, "AAPL", TS), 1)
    address = record.data_addr
    ctypes.memmove(address + 72, struct.pack("<ddII ddd", 101.5, 300.0, 2, 0, 10.0, 304500.0, 1.25), 48)
    ctypes.memmove(address + 120, struct.pack("<IQ", 3, 123456789), 12)  # order id: an unsigned 64-bit number
    ctypes.memmove(address + 256, struct.pack("<I", 7) + bytes(range(16)), 20)  # trade id: 16 random bytes
    return record


def rows():
    try:
        from vantorra_testing import datumcore_probe as probe
    except ImportError:
        print("bench_record_bytes: the probe module is not built; its row is left out", file=sys.stderr)
        return []
    record = report_record(probe)
    peer = Report(ticker="AAPL", timestamp=TS, market_time=dt.datetime(2024, 1, 2, 8, 30, 0, 250000),
                  price=101.5, volume=300.0, side=2, multiplier=10.0, notional=304500.0, fee=1.25,
                  order_id=123456789, trade_id=bytes(range(16)))
    serialize, from_bytes = probe.serialize, datumcore.MarketData.from_bytes
    dumps, loads, protocol = pickle.dumps, pickle.loads, pickle.HIGHEST_PROTOCOL
    return [benchkit.compared(
        "report: c_md_serialize + MarketData.from_bytes vs pickle.dumps + pickle.loads of the same fields",
        lambda address: from_bytes(serialize(address)), [(record.data_addr,)] * CALLS,
        lambda obj: loads(dumps(obj, protocol)), [(peer,)] * CALLS, GOAL)]


if __name__ == "__main__":
    benchkit.print_table(rows())
