"""TickDataLite and TickData: constructors and their keyword errors, depth
keyword parsing, lite views and copies with their ownership, the record
constructors datumcore calls, and the refusals of objects without a record
or books."""
import copy
import ctypes
import gc
import math
import pickle
import struct
import sys

import pytest

from vantorra.base.datumcore import datumcore
from vantorra.base.datumcore import quotebook as q
from vantorra_testing import datumcore_probe as probe
from support import book_owner, failing_allocator, table_entry

MarketData = datumcore.MarketData
TickData, TickDataLite, OrderBook = q.TickData, q.TickDataLite, q.OrderBook
TS = 1700000000.0
LITE = dict(ticker="X", timestamp=TS, last_price=10.0, bid_price=9.9, bid_volume=5.0, ask_price=10.1, ask_volume=7.0)
FULL = dict(ticker="X", timestamp=TS, last_price=10.0)
LITE_FIELDS = ["bid_price", "bid_volume", "ask_price", "ask_volume", "last_price", "open_price", "prev_close",
               "total_traded_volume", "total_traded_notional", "total_trade_count"]


def owner_of(obj):
    return ctypes.c_int32.from_address(id(obj) + 40).value


def book_pointers(tick):
    return tuple(ctypes.c_void_p.from_address(tick.data_addr + offset).value for offset in (184, 192))


def same(a, b):
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("cls, keywords", [(TickDataLite, LITE), (TickData, FULL)], ids=["lite", "full"])
class TestConstructorArguments:
    def test_defaults_and_extras(self, cls, keywords):
        tick = cls(**keywords)
        assert math.isnan(tick.open_price) and math.isnan(tick.prev_close)
        assert tick.total_traded_volume == 0.0 == tick.total_traded_notional and tick.total_trade_count == 0
        assert tick.__dict__ == {} and owner_of(tick) == 1
        extra = cls(**keywords, foo=1, mid_price=99)
        assert extra.foo == 1 and extra.__dict__["mid_price"] == 99 and same(extra.mid_price, tick.mid_price)

    @pytest.mark.parametrize("change, error, text", [
        (lambda k: ((k.pop("ticker"),), k), TypeError,
         r"^__init__\(\) takes exactly 0 positional arguments \(1 given\)$"),
        (lambda k: ((), {n: v for n, v in k.items() if n != "timestamp"}), TypeError,
         "^__init__\\(\\) needs keyword-only argument timestamp$"),
        (lambda k: ((), dict(k, ticker=type("S", (str,), {})("X"))), TypeError,
         r"^Argument 'ticker' has incorrect type \(expected str, got S\)$"),
        (lambda k: ((), dict(k, ticker=5)), TypeError, r"^Argument 'ticker' has incorrect type \(expected str, got int\)$"),
        (lambda k: ((), dict(k, ticker=None)), TypeError, None),
        (lambda k: ((), dict(k, total_trade_count=-1)), OverflowError, "^can't convert negative value to uint64_t$"),
        (lambda k: ((), dict(k, last_price="a")), TypeError, None),
    ], ids=["positional", "missing", "str subclass", "int ticker", "None ticker", "negative count", "text price"])
    def test_argument_errors(self, cls, keywords, change, error, text):
        args, kwargs = change(dict(keywords))
        with pytest.raises(error, match=text):
            cls(*args, **kwargs)

    def test_conversions(self, cls, keywords):
        tick = cls(**dict(keywords, last_price=10, total_trade_count=2 ** 64 - 1))
        assert tick.last_price == 10.0 and tick.total_trade_count == 2 ** 64 - 1

    def test_without_a_record(self, cls, keywords):
        bare = cls.__new__(cls)
        assert repr(bare) == f"<{cls.__name__}>(Uninitialized)"
        calls = [lambda: bare.bid_price, lambda: bare.mid_price, lambda: bare.total_trade_count, lambda: copy.copy(bare)]
        if cls is TickData:
            assert bare.bid is None and bare.ask is None
            calls += [bare.lite, lambda: bare.lite(copy=False), lambda: bare.parse({}), lambda: bare.best_ask_price]
        for call in calls:
            with pytest.raises(ValueError, match=f"^{cls.__name__} has no record$"):
                call()

    def test_repr_and_pickling(self, cls, keywords):
        tick = cls(**dict(keywords, bid_price_1=9.9, ask_price_1=10.1) if cls is TickData else keywords)
        stamp = tick.market_time.strftime("%Y-%m-%d %H:%M:%S")
        assert repr(tick) == f"<{cls.__name__}>([{stamp}] X, bid=9.9, ask=10.1)"
        with pytest.raises(TypeError, match="^self.header cannot be converted to a Python object for pickling$"):
            pickle.dumps(tick)


def test_lite_record_bytes_and_level_one_values():
    tick = TickDataLite(**LITE)
    body = struct.unpack("<9dQ", ctypes.string_at(tick.data_addr + 72, 80))
    assert all(map(same, body, (9.9, 5.0, 10.1, 7.0, 10.0, math.nan, math.nan, 0.0, 0.0, 0)))
    assert ctypes.c_uint32.from_address(tick.data_addr).value == 31
    assert tick.mid_price == 10.0 and abs(tick.spread - 0.2) < 1e-12
    nan_bid = TickDataLite(**dict(LITE, bid_price=float("nan")))
    assert math.isnan(nan_bid.mid_price) and math.isnan(nan_bid.spread)

    class Sub(TickDataLite):
        pass

    assert Sub.__basicsize__ >= 56 and type(copy.copy(Sub(**LITE))) is TickDataLite


# Depth keywords: the bid book's levels in book order, the ask book's size,
# and what became instance attributes.
DEPTH_CASES = {
    "level one": (dict(bid_price_1=9.9, bid_volume_1=5, ask_price_1=10.1, ask_volume_1=7),
                  [(9.9, 5.0, 1)], 1, {}),
    "two levels sorted": (dict(bid_price_1=10, bid_price_2=12), [(12.0, 0.0, 1), (10.0, 0.0, 1)], 0, {}),
    "a gap is an empty level": (dict(bid_price_1=10, bid_price_3=11),
                                [(11.0, 0.0, 1), (10.0, 0.0, 1), (0.0, 0.0, 0)], 0, {}),
    "zero orders count as one": (dict(bid_orders_1=0), [(0.0, 0.0, 1)], 0, {}),
    "order count": (dict(bid_orders_1=5, ask_volume_2=1.5), [(0.0, 0.0, 5)], 2, {}),
    "last level": (dict(bid_price_10=7), [(7.0, 0.0, 1)] + [(0.0, 0.0, 0)] * 9, 0, {}),
    "attributes": (dict(bid_price_x=1, bid_price=2, bid_n_orders_1=3, mid_price_1=4, bid_price_11=5, parse=6,
                        bid_price_=7),
                   [], 0, dict(bid_price_x=1, bid_price=2, bid_n_orders_1=3, mid_price_1=4, bid_price_11=5, parse=6,
                               bid_price_=7)),
    "unicode digit": ({"bid_price_\u0661": 3.0}, [(3.0, 0.0, 1)], 0, {}),
}


@pytest.mark.parametrize("keywords, bid, ask_size, attributes", DEPTH_CASES.values(), ids=list(DEPTH_CASES))
def test_depth_keywords(keywords, bid, ask_size, attributes):
    tick = TickData(**FULL, **keywords)
    assert list(tick.bid) == bid and len(tick.ask) == ask_size and tick.__dict__ == attributes
    assert tick.bid.sorted is True and tick.ask.sorted is True
    assert same(tick.bid_price, float(keywords.get("bid_price_1", math.nan)))
    assert tick.best_bid_price == tick.bid.to_numpy()["price"][0]  # level 0 as stored


@pytest.mark.parametrize("key, error, text", [
    ("bid_price_0", OverflowError, "^can't convert negative value to size_t$"),
    ("mid_price_0", OverflowError, "^can't convert negative value to size_t$"),
    ("bid_price_" + "9" * 30, OverflowError, "^value too large to convert to size_t$"),
    ("bid_price_\u00b2", ValueError, None),  # passes isdigit, fails int()
    ("bid_orders_1", OverflowError, "^can't convert negative value to uint64_t$"),
])
def test_depth_keyword_errors(key, error, text):
    with pytest.raises(error, match=text):
        TickData(**FULL, **{key: -1 if "orders" in key else 1.0})


def test_parse_again_and_partial_failure():
    tick = TickData(**FULL, bid_price_1=9.9, bid_volume_1=5)
    tick.parse({"bid_price_2": 20.0})
    assert tick.bid.at_level(0) == (20.0, 0.0, 1) and tick.bid.at_level(1) == (9.9, 5.0, 1)
    assert tick.bid.sorted is True and tick.bid_price == 9.9  # parsing leaves level one alone
    with pytest.raises(TypeError):
        tick.parse({"bid_price_3": 5.0, "bid_price_4": object()})
    assert tick.bid.sorted is False and struct.unpack_from("<d", tick.bid.to_bytes(), 24 + 48)[0] == 5.0


class Growing:
    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target["added"] = 1
        return 1.0


@pytest.mark.parametrize("argument, error, text", [
    ("x", TypeError, r"^Argument 'kwargs' has incorrect type \(expected dict, got str\)$"),
    (None, AttributeError, "^'NoneType' object has no attribute 'items'$"),
    ({1: 2}, TypeError, None),
    ("growing", RuntimeError, "^dictionary changed size during iteration$"),
])
def test_parse_argument_errors(argument, error, text):
    tick = TickData(**FULL)
    if argument == "growing":
        argument = {}
        argument["bid_price_1"] = Growing(argument)
    with pytest.raises(error, match=text):
        tick.parse(argument)


def test_a_subclass_parse_runs_from_the_constructor():
    class T(TickData):
        def parse(self, kw):
            self.got = dict(kw)

    tick = T(**FULL, bid_price_1=2.0)
    assert tick.got == {"bid_price_1": 2.0} and len(tick.bid) == 0 and tick.bid_price == 2.0
    TickData.parse(tick, {"bid_price_1": 3.0})
    assert len(tick.bid) == 1
    # An instance attribute named parse is data, not a replacement of the method.
    shadowed = TickData(**FULL, parse=6)
    assert shadowed.parse == 6
    shadowed.__init__(**FULL, bid_price_1=4.0)
    assert shadowed.bid.at_level(0) == (4.0, 0.0, 1)


def test_lite_copies_and_views():
    tick = TickData(**FULL, bid_price_1=9.9, ask_price_1=10.1, total_trade_count=3)
    lite = tick.lite()
    assert type(lite) is TickDataLite and owner_of(lite) == 1 and lite.data_addr != tick.data_addr
    assert ctypes.c_uint32.from_address(lite.data_addr).value == 31
    assert all(same(getattr(lite, name), getattr(tick, name)) for name in LITE_FIELDS)
    view = tick.lite(copy=False)
    assert view.data_addr == tick.data_addr and owner_of(view) == 0
    assert ctypes.c_uint32.from_address(view.data_addr).value == 32 and view.bid_price == 9.9
    # The view keeps its source, and so the record, alive.
    before = sys.getrefcount(tick)
    another = tick.lite(False)
    assert sys.getrefcount(tick) == before + 1
    del another
    assert sys.getrefcount(tick) == before
    orphan = TickData(**FULL, bid_price_1=1.0).lite(copy=False)
    gc.collect()
    assert orphan.bid_price == 1.0


def test_lite_from_c_runs_a_subclass_replacement():
    lite = table_entry(TickData, 6, ctypes.py_object, ctypes.py_object, ctypes.c_int)

    class T(TickData):
        def lite(self, copy=True):
            return self.answer

    tick = T(**FULL)
    for answer in (None, TickDataLite(**LITE)):
        tick.answer = answer
        assert lite(tick, 1) is answer
    tick.answer = 5
    with pytest.raises(TypeError, match="^Expected TickDataLite, got int$"):
        lite(tick, 1)
    assert type(lite(TickData(**FULL), 0)) is TickDataLite


def test_copies_own_their_books():
    class Sub(TickData):
        pass

    tick = Sub(**FULL, bid_price_1=9.9, ask_price_2=10.5)
    duplicate = copy.copy(tick)
    assert type(duplicate) is TickData and owner_of(duplicate) == 1
    assert duplicate.bid.to_bytes() == tick.bid.to_bytes() and duplicate.ask.to_bytes() == tick.ask.to_bytes()
    assert set(book_pointers(duplicate)).isdisjoint(book_pointers(tick))
    assert book_owner(duplicate.bid) == 1
    duplicate.parse({"bid_price_1": 1.0})
    assert tick.bid.at_level(0) == (9.9, 0.0, 1)
    # MarketData's own copy of a tick gives it books of its own as well.
    plain = MarketData.__copy__(tick)
    assert type(plain) is TickData and set(book_pointers(plain)).isdisjoint(book_pointers(tick))
    assert plain.bid.to_bytes()[:48] == tick.bid.to_bytes()[:48]
    del duplicate, plain
    gc.collect()
    assert tick.bid.at_level(0) == (9.9, 0.0, 1)


def test_books_outlive_the_tick_and_cycles_are_collected():
    book = TickData(**FULL, bid_price_1=9.9).bid
    gc.collect()
    assert book.at_level(0) == (9.9, 0.0, 1)
    tick = TickData(**FULL)
    assert TickData.__basicsize__ == 72 and gc.is_tracked(tick)
    assert ctypes.c_void_p.from_address(id(tick) + 56).value == id(tick.bid)
    assert ctypes.c_void_p.from_address(id(tick) + 64).value == id(tick.ask)
    held = tick.bid
    before = sys.getrefcount(held)
    tick.parse({"me": tick})
    view = tick.lite(copy=False)
    tick.parse({"view": view})  # tick -> dict -> view -> tick
    del tick, view
    gc.collect()
    assert sys.getrefcount(held) == before - 1


def test_a_second_init_keeps_the_old_record_for_its_views():
    tick = TickData(**FULL, bid_price_1=9.9)
    view = tick.lite(copy=False)
    old_bid = tick.bid
    tick.__init__(**dict(FULL, last_price=11.0), bid_price_1=1.0)
    assert tick.bid is not old_bid and tick.bid.at_level(0) == (1.0, 0.0, 1) and tick.last_price == 11.0
    assert view.bid_price == 9.9 and view.last_price == 10.0


def tick_image(bid_part, ask_part, body=bytes(112)):
    head = bytes([32]) + struct.pack("<d", TS) + bytes(48) + struct.pack("<I", 1) + b"X\0"
    return head + body + bid_part + ask_part


def book_part(levels, capacity=10, direction=2):
    return struct.pack("<BQQBB", 1, capacity, len(levels), direction, 1) + b"".join(
        struct.pack("<ddQ", *level) for level in levels)


def test_book_views_outlive_a_tick_that_owns_its_record():
    source = TickData(**FULL, bid_price_1=9.9, ask_price_1=10.1, ask_price_2=10.2)
    image = probe.serialize(source.data_addr)
    bid_levels, ask_levels = [(9.9, 0.0, 1)], [(10.1, 0.0, 1), (10.2, 0.0, 1)]
    # The tick's record, with its books inside, goes when the tick dies or
    # (kept until then) when __init__ gives it a new one.
    makers = {
        "from_bytes": lambda: MarketData.from_bytes(image),
        "MarketData copy": lambda: MarketData.__copy__(MarketData.from_bytes(image)),
    }
    for name, make in makers.items():
        tick = make()
        bid, ask = tick.bid, tick.ask
        assert book_owner(bid) == book_owner(ask) == 0, name
        del tick
        gc.collect()
        assert (list(bid), list(ask), book_owner(bid), book_owner(ask)) == (bid_levels, ask_levels, 1, 1), name
        tick = make()
        old = tick.bid
        tick.__init__(**FULL, bid_price_1=1.0)
        del tick
        gc.collect()
        assert (list(old), book_owner(old)) == (bid_levels, 1), name
    # The view takes the book over from the record rather than copying it:
    # no memory is needed, and an array exported from the book stays valid.
    tick = MarketData.from_bytes(image)
    bid = tick.bid
    levels = bid.to_numpy()
    with failing_allocator():
        del tick
        gc.collect()
    assert (list(bid), book_owner(bid)) == (bid_levels, 1)
    assert tuple(levels[0]) == bid_levels[0]


class Reinit:
    """A value, or with `key=True` a str key, whose conversion or hash calls
    the tick's __init__ again (once armed)."""

    def __init__(self, tick, result):
        self.tick, self.result, self.armed = tick, result, True

    def fire(self):
        if self.armed:
            self.armed = False
            self.tick.__init__(**FULL)
        return self.result

    def __float__(self):
        return self.fire()

    def __index__(self):
        return self.fire()


class ReinitKey(str):
    def __hash__(self):
        if getattr(self, "reinit", None) is not None:
            self.reinit.fire()
        return str.__hash__(self)


def test_parse_writes_into_the_books_a_reentered_init_made():
    cases = {"bid_price_1": (5.0, (5.0, 0.0, 1)), "bid_volume_1": (6.0, (0.0, 6.0, 1)), "bid_orders_1": (3, (0.0, 0.0, 3))}
    for name, (result, level) in cases.items():
        tick = TickData(**FULL, bid_price_2=8.0, ask_price_1=10.1)
        tick.parse({name: Reinit(tick, result), "ask_price_1": 10.2})
        assert (list(tick.bid), list(tick.ask)) == ([level], [(10.2, 0.0, 1)]), name
    tick = TickData(**FULL)
    key = ReinitKey("note")
    arguments = {key: 1, "bid_price_1": 9.0}
    key.reinit = Reinit(tick, None)
    tick.parse(arguments)
    assert tick.note == 1 and list(tick.bid) == [(9.0, 0.0, 1)]


def test_hooks_wrap_records_made_elsewhere():
    source = TickDataLite(**LITE)
    lite = MarketData.from_bytes(probe.serialize(source.data_addr))
    assert type(lite) is TickDataLite and owner_of(lite) == 1
    assert all(same(getattr(lite, n), getattr(source, n)) for n in LITE_FIELDS)
    tick = MarketData.from_bytes(tick_image(book_part([(12.0, 1.0, 1), (11.0, 2.0, 1)]), b"\0"))
    assert type(tick) is TickData and type(tick.bid) is OrderBook and len(tick.bid) == 2
    assert book_owner(tick.bid) == 0  # a view of the record's book
    assert repr(tick.ask) == "<OrderBook>(Uninitialized)"
    made = probe.wrap(probe.make_record(32, "X", TS), 0)
    assert type(made) is TickData and owner_of(made) == 0


def test_null_books_are_refused():
    record = probe.make_record(32, "X", TS)
    try:
        tick = probe.wrap(record, 0)
        for call in (lambda: tick.best_bid_price, lambda: tick.best_ask_volume, lambda: tick.parse({}),
                     lambda: copy.copy(tick)):
            with pytest.raises(ValueError, match="^TickData record has no bid book$"):
                call()
        assert tick.lite().last_price == 0.0  # the lite fields need no book
        del tick
    finally:
        probe.free_record(record)


def test_full_tick_byte_form_round_trip():
    tick = TickData(**FULL, bid_price_1=9.9, bid_volume_1=5, bid_price_2=9.8, ask_price_1=10.1, total_bid_volume=3.0)
    rebuilt = MarketData.from_bytes(probe.serialize(tick.data_addr))
    assert type(rebuilt) is TickData and list(rebuilt.bid) == list(tick.bid) and list(rebuilt.ask) == list(tick.ask)
    assert all(same(getattr(rebuilt, n), getattr(tick, n)) for n in LITE_FIELDS + ["total_bid_volume"])
    assert set(book_pointers(rebuilt)).isdisjoint(book_pointers(tick))


def test_allocation_failures_raise_memory_error():
    tick, book = TickData(**FULL, bid_price_1=1.0), OrderBook(direction=2)
    book_text = "^Failed to allocate memory for OrderBook$"
    with failing_allocator():
        for call, text in [(lambda: OrderBook(direction=2), book_text),
                           (lambda: OrderBook.from_bytes(book.to_bytes()), book_text),
                           (lambda: copy.copy(tick), "^Failed to allocate 200 bytes for a TickData record$"),
                           (tick.lite, "^Failed to allocate 152 bytes for a TickDataLite record$"),
                           (lambda: TickData(**FULL), "^Failed to allocate 200 bytes for a TickData record$")]:
            with pytest.raises(MemoryError, match=text):
                call()
    assert copy.copy(tick).bid.at_level(0) == (1.0, 0.0, 1)


def test_a_constructor_failing_after_its_record_keeps_nothing():
    # Books too large to exist fail after the record was made.
    with datumcore.BookConfigContext(2 ** 63):
        with pytest.raises(MemoryError, match="^Failed to allocate memory for OrderBook$"):
            TickData(**FULL)
        tick = TickData.__new__(TickData)
        with pytest.raises(MemoryError):
            tick.__init__(**FULL)
    assert repr(tick) == "<TickData>(Uninitialized)" and tick.bid is None
