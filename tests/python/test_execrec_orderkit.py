"""The record classes of execrec (TransactionData, OrderData, TradeData, the
side values) and orderkit (TradeInstruction, TradeReport) as the matcher and
the simulated exchange read them: sizes and record bytes, constructors, the
record-constructor hooks, sides, identifiers, empty reports, copies and
garbage collection."""
import copy
import ctypes
import gc
import math
import pickle
import struct
import uuid
import weakref

import pytest

from support import run_python

from vantorra.base.datumcore import datumcore, execrec, orderkit
from vantorra_testing import datumcore_probe as probe
from vantorra_testing import runtime_probe

TS = 1700000000.5
D, OFFSET = execrec.TransactionDirection, execrec.TransactionOffset
LONG, SHORT = D.DIRECTION_LONG, D.DIRECTION_SHORT
TransactionData, OrderData, TradeData = execrec.TransactionData, execrec.OrderData, execrec.TradeData
TradeInstruction, TradeReport = orderkit.TradeInstruction, orderkit.TradeReport
ID_SIZE = 136
RECORD_SIZES = {20: 184, 30: 120, 50: 392, 51: 296}  # bytes of a record, by type


def read(address, offset, kind):
    return kind.from_address(address + offset).value


def owner_of(obj):
    return ctypes.c_int32.from_address(id(obj) + 40).value


def header_of(obj):
    return ctypes.c_void_p.from_address(id(obj) + 48).value


def long_id_at(address):
    return ctypes.string_at(address, ID_SIZE)


def make_long_id(id_type, data):
    return struct.pack("<I", id_type) + data.ljust(128, b"\0") + bytes(4)


def order(side=LONG, volume=10, limit=100.0, **kwargs):
    return TradeInstruction("AAPL", TS, side, volume, limit, **kwargs)


@pytest.mark.parametrize("module, cls, size", [
    ("execrec", TransactionData, 56), ("execrec", OrderData, 56), ("execrec", TradeData, 56),
    ("orderkit", TradeInstruction, 64), ("orderkit", TradeReport, 56)])
def test_classes_pass_the_importers_checks(module, cls, size):
    full_module = "vantorra.base.datumcore." + module
    assert runtime_probe.import_type(full_module, cls.__name__, size, "exact", True) is cls
    assert issubclass(cls, datumcore.MarketData) and cls.__module__ == full_module


@pytest.mark.parametrize("cls, dtype", [(TransactionData, 20), (OrderData, 30), (TradeData, 20)])
def test_trade_records(cls, dtype):
    size = RECORD_SIZES[dtype]
    obj = cls("AAPL", TS, 99.5, 3, LONG | OFFSET.OFFSET_ORDER)
    address = obj.data_addr
    assert (obj.ticker, obj.timestamp, obj.price, obj.volume, obj.side) == ("AAPL", TS, 99.5, 3.0, 6)
    assert (read(address, 0, ctypes.c_uint32), read(address, 72, ctypes.c_double),
            read(address, 80, ctypes.c_double), read(address, 88, ctypes.c_uint32)) == (dtype, 99.5, 3.0, 6)
    assert ctypes.string_at(address + 92, size - 92) == bytes(size - 92)
    assert owner_of(obj) == 1 and ctypes.c_void_p.from_address(id(obj) + 32).value == address
    for name in ("price", "volume", "side"):
        with pytest.raises(AttributeError):
            setattr(obj, name, 1)


def test_instruction_record_and_attributes():
    o = order(SHORT, 7, 101.25, multiplier=10.0, order_id=42)
    address = o.data_addr
    assert read(address, 0, ctypes.c_uint32) == 51
    expected = {  # attribute: (value, record offset, ctypes kind)
        "limit_price": (101.25, 72, ctypes.c_double), "volume": (7.0, 80, ctypes.c_double),
        "side": (0, 88, ctypes.c_uint32), "order_type_int": (10, 228, ctypes.c_uint32),
        "multiplier": (10.0, 232, ctypes.c_double), "order_state_int": (4, 240, ctypes.c_uint32),
        "filled_volume": (0.0, 248, ctypes.c_double), "filled_notional": (0.0, 256, ctypes.c_double),
        "fee": (0.0, 264, ctypes.c_double),
    }
    for name, (value, offset, kind) in expected.items():
        assert getattr(o, name) == value == read(address, offset, kind), name
    for name, offset in (("placed_ts", 272), ("canceled_ts", 280), ("filled_ts", 288)):
        assert math.isnan(getattr(o, name)) and math.isnan(read(address, offset, ctypes.c_double)), name
    assert (o.ticker, o.timestamp, o.order_id, o.order_state, o.trades) == ("AAPL", TS, 42, 4, {})
    assert o.side.name == "SHORT" and o.side.sign == -1
    assert ctypes.py_object.from_address(id(o) + 56).value is o.trades
    assert str(o) == "<TradeInstruction AAPL SHORT 7.0 @ 101.25 id=42 state=4>"
    market = TradeInstruction("AAPL", TS, LONG, 2, order_id="m-1")
    assert math.isnan(market.limit_price) and market.multiplier == 1.0
    assert str(market) == "<TradeInstruction AAPL LONG 2.0 @ market id=m-1 state=4>"


def test_settable_attributes_of_an_instruction():
    o = order()
    assert o.transaction_count_at_placement == 0
    o.transaction_count_at_placement = 12
    assert o.transaction_count_at_placement == 12 and order().transaction_count_at_placement == 0
    o.order_state = 7
    assert o.order_state_int == 7 == read(o.data_addr, 240, ctypes.c_uint32)
    with pytest.raises(OverflowError):
        o.order_state = -1
    with pytest.raises(TypeError):
        del o.order_state
    with pytest.raises(AttributeError):
        o.order_state_int = 5
    with pytest.raises(AttributeError):
        o.trades = {}


@pytest.mark.parametrize("make, error, text", [
    (lambda: TransactionData("A", TS, 1.0, 1.0), TypeError, "side"),
    (lambda: TransactionData(None, TS, 1.0, 1.0, 2), TypeError, "str"),
    (lambda: OrderData("A", TS, "1", 1.0, 2), TypeError, "real number"),
    (lambda: TradeData("A", TS, 1.0, 1.0, 2.0), TypeError, "side must be"),
    (lambda: TransactionData("A", TS, 1.0, 1.0, -1), OverflowError, "negative"),
    (lambda: TransactionData("A", TS, 1.0, 1.0, 2**32), OverflowError, "too large"),
    (lambda: TradeInstruction("A", TS, LONG), TypeError, "volume"),
    (lambda: order(order_id=-1), OverflowError, "negative"),
    (lambda: order(order_id=2**64), OverflowError, "too large"),
    (lambda: order(order_id="x" * 128), ValueError, "at most 127"),
    (lambda: order(order_id="\u00e9" * 64), ValueError, "at most 127"),
    (lambda: order(order_id="a\0b"), ValueError, "NUL"),
    (lambda: order(order_id=1.0), TypeError, "order_id must be an int, a str or None, not float"),
    (lambda: order(side="LONG"), TypeError, "side must be"),
    (lambda: execrec.TransactionSide(2**32), OverflowError, "too large"),
])
def test_constructor_argument_errors(make, error, text):
    with pytest.raises(error, match=text):
        make()


@pytest.mark.parametrize("dtype, cls", [(20, TransactionData), (30, OrderData), (50, TradeReport),
                                        (51, TradeInstruction)])
@pytest.mark.parametrize("owner", [0, 1])
def test_hooks_wrap_records_as_their_class(dtype, cls, owner):
    address = probe.make_record(dtype, "AAPL", TS)
    obj = probe.wrap(address, owner)
    assert type(obj) is cls and obj.data_addr == address and owner_of(obj) == owner
    assert (obj.ticker, obj.timestamp) == ("AAPL", TS)
    if cls is TradeInstruction:
        assert obj.trades == {} and ctypes.c_void_p.from_address(id(obj) + 56).value
    assert type(copy.copy(obj)) is cls
    del obj
    if not owner:
        probe.free_record(address)


SIDE_WORDS = [  # word, name, sign
    (0, "SHORT", -1), (1, "UNKNOWN", 0), (2, "LONG", 1), (3, "UNKNOWN", 0), (4, "SHORT", -1), (6, "LONG", 1),
    (7, "UNKNOWN", 0), (0xFFFFFFFE, "LONG", 1), (0xFFFFFFFF, "UNKNOWN", 0),
]


def test_every_side_word_has_a_name_and_sign():
    obj = TransactionData("AAPL", TS, 1.0, 1.0, 0)
    for word, name, sign in SIDE_WORDS:
        ctypes.c_uint32.from_address(obj.data_addr + 88).value = word
        side = obj.side
        assert (type(side), side, side.name, side.sign) == (execrec.TransactionSide, word, name, sign)
    assert [(m.name, m.sign) for m in D] == [("DIRECTION_SHORT", -1), ("DIRECTION_UNKNOWN", 0),
                                             ("DIRECTION_LONG", 1)]


def test_direction_or_offset_gives_a_side():
    side = D(2) | OFFSET.OFFSET_ORDER
    assert type(side) is execrec.TransactionSide and issubclass(execrec.TransactionSide, int)
    assert side == 2 | int(OFFSET.OFFSET_ORDER) and (side.name, side.sign) == ("LONG", 1)
    assert (SHORT | OFFSET.OFFSET_ORDER).name == "SHORT" and (SHORT | 0) == 0
    assert execrec.TransactionSide(side) == side and pickle.loads(pickle.dumps(side)) == side
    with pytest.raises(TypeError):
        LONG | "x"
    with pytest.raises(TypeError):
        LONG | 1.0
    # Every accepted form of side= stores the same word.
    for value in (side, D.DIRECTION_LONG | OFFSET.OFFSET_ORDER, 6):
        assert order(side=value).side == 6
    assert order(side=LONG).side == 2 and order(side=LONG).side.name == "LONG"


def test_order_ids():
    assert read(order(order_id=7).data_addr, 92, ctypes.c_uint32) == 3
    assert read(order(order_id="abc").data_addr, 92, ctypes.c_uint32) == 5
    assert order(order_id=2**64 - 1).order_id == 2**64 - 1 and order(order_id="é" * 63).order_id == "é" * 63
    fresh = [order() for _ in range(3)]
    assert {read(o.data_addr, 92, ctypes.c_uint32) for o in fresh} == {1}
    assert all(type(o.order_id) is int for o in fresh) and len({o.order_id for o in fresh}) == 3
    for o in (order(order_id=7), order(order_id="abc"), fresh[0]):
        # The matcher's callback keys orders by c_get_long_id of the stored bytes.
        key = probe.long_id(long_id_at(o.data_addr + 92))
        assert key == o.order_id and hash(key) == hash(o.order_id)
        assert {o.order_id: o}[key] is o


def report_record(trade_id, order_id, owner=1):
    """A type-50 record with the fields written as the matcher writes them."""
    address = probe.make_record(50, "AAPL", TS)
    struct.pack_into("<ddI4xddd", (ctypes.c_char * 48).from_address(address + 72), 0,
                     100.5, 2.0, 6, 10.0, 2010.0, 0.5)
    ctypes.memmove(address + 120, order_id, ID_SIZE)
    ctypes.memmove(address + 256, trade_id, ID_SIZE)
    return address


def test_report_attributes_and_trade_id():
    o = order(order_id=9)
    tid = bytes.fromhex("5dc4014f62cffa4a5da807e59168da02")
    report = probe.wrap(report_record(make_long_id(7, tid), long_id_at(o.data_addr + 92)), 1)
    assert type(report) is TradeReport
    assert (report.price, report.volume, report.side, report.multiplier, report.notional, report.fee) == (
        100.5, 2.0, 6, 10.0, 2010.0, 0.5)
    assert report.side.name == "LONG" and report.order_id == o.order_id == 9
    assert report.trade_id == uuid.UUID(bytes=tid) and report.trade_id.hex == tid.hex()
    assert report.trade_id == probe.long_id(make_long_id(7, tid)) and hash(report.trade_id) == hash(uuid.UUID(bytes=tid))
    with pytest.raises(AttributeError):
        report.price = 1.0


def test_empty_report_allocates_nothing():
    report = TradeReport.__new__(TradeReport)
    assert (header_of(report), owner_of(report)) == (None, 0)
    for name in ("price", "volume", "side", "multiplier", "notional", "fee", "order_id", "trade_id", "ticker",
                 "timestamp", "data_addr"):
        with pytest.raises(ValueError, match="^TradeReport has no record$"):
            getattr(report, name)
    with pytest.raises(ValueError, match="TradeReport has no record"):
        copy.copy(report)
    del report  # releases nothing


def test_report_view_written_by_position():
    # What the exchange does with the matcher's scratch report: an empty
    # report pointed at a record it does not own, then an owning copy.
    address = report_record(make_long_id(7, bytes(range(16))), make_long_id(3, struct.pack("<Q", 5)))
    view = TradeReport.__new__(TradeReport)
    ctypes.c_void_p.from_address(id(view) + 48).value = address
    saved = view.trade_id
    owned = copy.copy(view)
    del view  # owner 0: the record stays
    assert (type(owned), owner_of(owned), owned.trade_id, owned.order_id) == (TradeReport, 1, saved, 5)
    assert owned.data_addr != address and probe.wrap(address, 1).price == owned.price


@pytest.mark.parametrize("make", [
    lambda: TransactionData("AAPL", TS, 99.5, 3, 2),
    lambda: OrderData("AAPL", TS, 99.5, 3, 0),
    lambda: TradeData("AAPL", TS, 99.5, 3, 6),
    lambda: order(order_id="c-1"),
    lambda: probe.wrap(report_record(make_long_id(7, b"t" * 16), make_long_id(5, b"c-1")), 1),
], ids=["TransactionData", "OrderData", "TradeData", "TradeInstruction", "TradeReport"])
def test_copies_are_owning_objects_of_the_same_class(make):
    original = make()
    if isinstance(original, TradeInstruction):
        original.trades["t"] = "report"
    duplicate = copy.copy(original)
    assert type(duplicate) is type(original) and owner_of(duplicate) == 1
    assert duplicate.data_addr != original.data_addr
    size = RECORD_SIZES[read(original.data_addr, 0, ctypes.c_uint32)]
    assert ctypes.string_at(duplicate.data_addr + 24, size - 24) == ctypes.string_at(original.data_addr + 24, size - 24)
    if isinstance(original, TradeInstruction):
        assert duplicate.trades == {} and original.trades == {"t": "report"}
        assert str(duplicate) == str(original)
    del original
    assert duplicate.ticker == "AAPL"


def test_instruction_in_a_cycle_through_its_trades_is_collected():
    class Report:
        pass

    o = order()
    report = Report()
    report.order = o
    o.trades["t"] = report  # o -> trades -> report -> o
    o.me = o                # and through the instance dict
    alive = weakref.ref(report)
    del o, report
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("make", [
    lambda: TransactionData("A", TS, 1.0, 1.0, 2), lambda: OrderData("A", TS, 1.0, 1.0, 2),
    lambda: TradeData("A", TS, 1.0, 1.0, 2), lambda: order(), lambda: TradeReport.__new__(TradeReport)])
def test_pickling_is_refused(make):
    with pytest.raises(TypeError, match="pickling"):
        pickle.dumps(make())


@pytest.mark.parametrize("make", [
    lambda: TransactionData("AAPL", TS, 99.5, 3, 2),
    lambda: OrderData("AAPL", TS, 99.5, 3, 0),
    lambda: order(order_id="c-1"),
    lambda: probe.wrap(report_record(make_long_id(7, b"t" * 16), make_long_id(5, b"c-1")), 1),
], ids=["TransactionData", "OrderData", "TradeInstruction", "TradeReport"])
def test_byte_form_round_trip_gives_the_record_class(make):
    # How reports travel to the event engine: written in the byte form and
    # rebuilt by MarketData.from_bytes through the record constructor.
    original = make()
    rebuilt = datumcore.MarketData.from_bytes(probe.serialize(original.data_addr))
    assert type(rebuilt) is type(original) and owner_of(rebuilt) == 1
    size = RECORD_SIZES[read(original.data_addr, 0, ctypes.c_uint32)]
    assert ctypes.string_at(rebuilt.data_addr + 24, size - 24) == ctypes.string_at(original.data_addr + 24, size - 24)
    if isinstance(original, TradeInstruction):
        assert rebuilt.trades == {} and rebuilt.order_id == original.order_id == "c-1"
    if isinstance(original, TradeReport):
        assert (rebuilt.trade_id, rebuilt.order_id) == (original.trade_id, "c-1")


def test_running_out_of_memory_anywhere_in_rebuilding_or_printing_an_instruction():
    # Each run fails exactly one allocation, the first one, then the second,
    # and so on, until a run fails none. Every run must end in MemoryError or
    # the full result: a failed record constructor leaves the record to
    # from_bytes (which releases it once), and str stops at its first failure.
    pytest.importorskip("_testcapi")
    result = run_python("""
        import _testcapi
        from vantorra.base.datumcore import datumcore, execrec, orderkit
        from vantorra_testing import datumcore_probe as probe

        instruction = orderkit.TradeInstruction("AAPL", 1700000000.5, execrec.TransactionDirection.DIRECTION_LONG,
                                                10, 100.0, order_id="c-1")
        image = probe.serialize(instruction.data_addr)

        def rebuild():
            rebuilt = datumcore.MarketData.from_bytes(image)
            return probe.serialize(rebuilt.data_addr)

        operations = {"from_bytes": rebuild, "str": lambda: str(instruction)}
        for name, operation in operations.items():
            expected = operation()  # also makes what the first call caches
            failures = 0
            for start in range(1000):
                spare_dicts = [{} for _ in range(100)]  # empties the free list: new dicts are allocated
                _testcapi.set_nomemory(start, start + 1)
                try:
                    outcome = operation()
                except MemoryError:
                    outcome = MemoryError
                finally:
                    _testcapi.remove_mem_hooks()
                del spare_dicts
                if outcome is MemoryError:
                    failures += 1
                elif outcome == expected:
                    break
                else:
                    raise AssertionError(f"{name}: {outcome!r} with allocation {start} failing")
            print(name, failures, start)
    """)
    assert result.returncode == 0, result.stderr
    runs = {name: (int(failures), int(start)) for name, failures, start in map(str.split, result.stdout.splitlines())}
    assert runs.keys() == {"from_bytes", "str"}
    assert all(failures > 0 and start < 999 for failures, start in runs.values()), runs
