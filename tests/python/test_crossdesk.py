"""vantorra.backtest.crossdesk and its DirOvezeEx without the C engine: the
module's load, the configuration, attributes and properties, the price
functions, launches, cancels and fills published through a recording engine,
the callback against replaced dictionaries, and the object's lifetime."""
import copy
import ctypes
import gc
import importlib
import logging
import math
import pickle
import random
import sys
import types
import weakref

import pytest

from support import execute_into_fresh_module, run_python

import vantorra.backtest
from vantorra.backtest import crossdesk as cd
from vantorra.base.datumcore import execrec, orderkit
from vantorra.engine import topicloom
from vantorra.exchange_profile import venuecal
from orvane.capi import runcore

DirOvezeEx = cd.DirOvezeEx
TradeInstruction, TransactionData = orderkit.TradeInstruction, execrec.TransactionData
LONG, SHORT = execrec.TransactionDirection.DIRECTION_LONG, execrec.TransactionDirection.DIRECTION_SHORT
TS = 1700000000.5
SEED_1_TRADE_ID = "5dc4014f62cffa4a5da807e59168da02"
ORDER_TYPE_OFFSET = 228  # order_type_int in the instruction record


def order(order_id=1, side=LONG, volume=10, limit=100.0, cls=TradeInstruction):
    return cls("AAPL", TS, side, volume, limit, order_id=order_id)


def tx(price, volume=1, side=SHORT, ts=TS + 1):
    return TransactionData("AAPL", ts, price, volume, side)


def set_order_type(o, value):
    ctypes.c_uint32.from_address(o.data_addr + ORDER_TYPE_OFFSET).value = value


class FakeEngine:
    """Any engine that is not an Orvane: handlers and puts are recorded."""

    def __init__(self):
        self.handlers = []
        self.puts = []

    def register_handler(self, topic, handler):
        self.handlers.append((topic, handler))

    def unregister_handler(self, topic, handler):
        self.handlers.remove((topic, handler))

    def put(self, topic, **kwargs):
        self.puts.append((topic, kwargs))
        return True


@pytest.fixture
def engine():
    return FakeEngine()


@pytest.fixture
def desk(engine):
    return DirOvezeEx("AAPL", engine, seed=1)


@pytest.fixture
def log_lines():
    """(level name, message) of every line LOGGER writes during the test."""
    lines = []

    class Recorder(logging.Handler):
        def emit(self, record):
            lines.append((record.levelname, record.getMessage()))

    handler, level = Recorder(), cd.LOGGER.level
    cd.LOGGER.addHandler(handler)
    cd.LOGGER.setLevel(logging.INFO)
    yield lines
    cd.LOGGER.removeHandler(handler)
    cd.LOGGER.setLevel(level)


# ---- the module

METHOD_DOCS = {
    "register": "DirOvezeEx.register(self, topic_set=None, orvane=None)",
    "unregister": "DirOvezeEx.unregister(self)",
    "launch_order": "DirOvezeEx.launch_order(self, TradeInstruction order, **kwargs)",
    "cancel_order": "DirOvezeEx.cancel_order(self, TradeInstruction order=None, order_id=None, **kwargs)",
    "eod": "DirOvezeEx.eod(self)",
    "clear": "DirOvezeEx.clear(self)",
    "on_order": "DirOvezeEx.on_order(self, order, **kwargs)",
    "on_report": "DirOvezeEx.on_report(self, report, **kwargs)",
    "best_price": "DirOvezeEx.best_price(*price, side)",
    "worst_price": "DirOvezeEx.worst_price(*price, side)",
}


def test_module_attributes_and_method_faces():
    assert cd.py_random is random and cd.LOGGER is vantorra.backtest.LOGGER and cd.__test__ == {}
    assert "vantorra.engine.topicloom" in sys.modules and not hasattr(cd, "__capi__")
    for name, doc in METHOD_DOCS.items():
        method = getattr(DirOvezeEx, name)
        assert (method.__doc__, method.__qualname__) == (doc, "DirOvezeEx." + name)
    assert isinstance(DirOvezeEx.__dict__["best_price"], staticmethod)
    assert isinstance(DirOvezeEx.__dict__["__vtable__"], types.CapsuleType)
    assert DirOvezeEx.best_price(1.0, 2.0, side=types.SimpleNamespace(sign=1)) == 1.0
    assert repr(DirOvezeEx("A", FakeEngine())).startswith("<vantorra.backtest.crossdesk.DirOvezeEx object at ")


def test_second_initialisation_is_refused():
    with pytest.raises(ImportError) as error:
        execute_into_fresh_module(cd)
    assert str(error.value) == "Module 'crossdesk' has already been imported. Re-initialisation is not supported."
    assert importlib.import_module("vantorra.backtest.crossdesk") is cd


@pytest.mark.parametrize("setup, expected", [
    ("import vantorra.backtest as package; del package.LOGGER",
     ["ImportError", "cannot import name LOGGER"]),
    ("""
        import types
        fake = types.ModuleType("vantorra.engine.topicloom")
        fake.TopicSet = type("TopicSet", (), {})
        sys.modules["vantorra.engine.topicloom"] = fake
     """,
     ["ValueError", "vantorra.engine.topicloom.TopicSet size changed, may indicate binary incompatibility."]),
    ("from lumic.bytemap import keygrid; del keygrid.__capi__['NO_DEFAULT']",
     ["ImportError", "lumic.bytemap.keygrid does not export expected C variable NO_DEFAULT"]),
])
def test_load_failures(setup, expected):
    result = run_python("import sys, traceback\n" + "\n".join(line.strip() for line in setup.splitlines()) + """
try:
    import vantorra.backtest.crossdesk
except Exception as error:
    print(type(error).__name__)
    print(error)
    print("init vantorra.backtest.crossdesk" in "".join(traceback.format_exception(error)))
""")
    assert result.returncode == 0, result.stderr
    kind, message, traced = result.stdout.splitlines()
    assert [kind, message[:len(expected[1])]] == expected and traced == "True"


def test_pickling_is_refused(desk):
    for attempt in (lambda: pickle.dumps(desk), lambda: copy.copy(desk), lambda: desk.__setstate__(None)):
        with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
            attempt()


# ---- configuration, attributes and properties

DEFAULT_CONFIG = {"fee_rate": 0.0, "instant_fill": False, "lag": {"ts": 0.0, "n_transaction": 0},
                  "hit": {"prob": 1.0, "slippery": 0.0001}, "incremental_order_volume": False}


class Floaty:
    def __float__(self):
        return 0.25


class Inty:
    def __int__(self):
        return 5


@pytest.mark.parametrize("kwargs, expected", [
    ({}, DEFAULT_CONFIG),
    ({"fee_rate": 1, "instant_fill": 1, "lag_ts": 2, "lag_n_transaction": 3, "hit_prob": 0.5, "slippery_rate": 0,
      "incremental_order_volume": "y", "bogus": 9},
     {"fee_rate": 1.0, "instant_fill": True, "lag": {"ts": 2.0, "n_transaction": 3},
      "hit": {"prob": 0.5, "slippery": 0.0}, "incremental_order_volume": True}),
    ({"fee_rate": Floaty(), "lag_n_transaction": Inty(), "instant_fill": [], "hit_prob": float("nan")},
     {**DEFAULT_CONFIG, "fee_rate": 0.25, "lag": {"ts": 0.0, "n_transaction": 5}, "hit": {"prob": "nan",
                                                                                           "slippery": 0.0001}}),
])
def test_matching_config(kwargs, expected):
    config = DirOvezeEx("A", **kwargs).matching_config
    if isinstance(expected["hit"]["prob"], str):
        assert math.isnan(config["hit"].pop("prob"))
        expected = {**expected, "hit": {"slippery": 0.0001}}
    assert config == expected
    assert list(config) == list(DEFAULT_CONFIG) and list(config["lag"]) == ["ts", "n_transaction"]
    assert [type(value) for value in config.values()] == [float, bool, dict, dict, bool]


def test_defaults():
    desk = DirOvezeEx("A")
    assert (desk.ticker, desk.last_price, desk.timestamp, desk.last_transaction_count) == ("A", None, 0.0, 0)
    assert desk.orvane is topicloom.ORVANE and desk.topic_set is topicloom.TOPIC
    assert (desk.working, desk.history) == ({}, {}) and desk.working is not desk.history
    assert DirOvezeEx(None, seed=3).ticker is None
    desk.timestamp = TS
    assert desk.market_time == venuecal.PROFILE.timestamp_to_datetime(TS)


@pytest.mark.parametrize("make, error, text", [
    (lambda: DirOvezeEx(5), TypeError, "Argument 'ticker' has incorrect type"),
    (lambda: DirOvezeEx(type("S", (str,), {})("A")), TypeError, "Argument 'ticker' has incorrect type"),
    (lambda: DirOvezeEx(), TypeError, "positional argument"),
    (lambda: DirOvezeEx("A", 1, 2, 3, 4), TypeError, "positional argument"),
    (lambda: DirOvezeEx("A", seed=-1), OverflowError, None),
    (lambda: DirOvezeEx("A", seed=2**64), OverflowError, None),
    (lambda: DirOvezeEx("A", lag_n_transaction=2**64), OverflowError, None),
    (lambda: DirOvezeEx("A", lag_n_transaction=-1), OverflowError, None),
    (lambda: DirOvezeEx("A", seed="x"), ValueError, "invalid literal"),
    (lambda: DirOvezeEx("A", fee_rate="x"), TypeError, None),
])
def test_constructor_errors(make, error, text):
    with pytest.raises(error, match=text):
        make()


@pytest.mark.parametrize("name, value, error", [
    ("ticker", 5, "Expected str, got int"),
    ("working", [], "Expected dict, got list"),
    ("history", (), "Expected dict, got tuple"),
    ("timestamp", "x", "must be real number"),
    ("last_transaction_count", -1, "negative"),
    ("last_transaction_count", 2**64, "too large"),
    ("seed", -1, "negative"),
])
def test_attribute_errors(desk, name, value, error):
    with pytest.raises((TypeError, OverflowError), match=error):
        setattr(desk, name, value)


def test_attributes_set_and_delete(desk):
    for name in ("ticker", "orvane", "topic_set", "working", "history", "random"):
        delattr(desk, name)
        assert getattr(desk, name) is None
    for name, value in (("orvane", 5), ("topic_set", "t"), ("random", []), ("working", {}), ("ticker", "B")):
        setattr(desk, name, value)
        assert getattr(desk, name) is value
    for name in ("timestamp", "last_price", "last_transaction_count", "seed"):
        with pytest.raises(NotImplementedError, match="^__del__$"):
            delattr(desk, name)
    for name in ("matching_config", "market_time"):
        with pytest.raises(AttributeError):
            setattr(desk, name, None)
    desk.timestamp, desk.last_price, desk.last_transaction_count = 5, 12, 7
    assert (desk.timestamp, desk.last_price, desk.last_transaction_count) == (5.0, 12.0, 7)
    desk.last_price = None
    assert desk.last_price is None


def test_seed_property(desk, engine):
    desk.seed = 7
    assert desk.seed == 7 and desk.random.random() == random.Random(7).random()
    desk.seed = Inty()
    assert desk.seed == 5
    random.seed(123)
    desk.seed = None
    assert desk.seed == random.Random(123).getrandbits(64)
    assert DirOvezeEx("A", seed=0).seed == 0 and DirOvezeEx("A", seed=0).random.random() == random.Random(0).random()
    trade_ids = []
    for number in (1, 2):
        desk.seed = 1
        o = order(order_id=number)
        desk.launch_order(o)
        desk(market_data=tx(99.0, 10))
        trade_ids.append([trade_id.hex for trade_id in o.trades])
    assert trade_ids == [[SEED_1_TRADE_ID]] * 2


# ---- price functions

P = (1.0, None, float("nan"), 3.0)


def side(sign):
    return types.SimpleNamespace(sign=sign)


@pytest.mark.parametrize("prices, sign, best, worst", [
    (P, 1, 1.0, 3.0),
    (P, -1, 3.0, 1.0),
    (P, 2, 1.0, 3.0),
    ((2.0,), 0, 2.0, 2.0),
    ((float("inf"), 5, "4.5", -float("inf")), 1, 4.5, 5.0),
    ((None, 2.0), 0, 2.0, 2.0),
])
def test_price_functions(prices, sign, best, worst):
    assert DirOvezeEx.best_price(*prices, side=side(sign)) == best
    assert DirOvezeEx.worst_price(*prices, side=side(sign)) == worst


@pytest.mark.parametrize("call, error, text", [
    (lambda f: f(1.0, 2.0, side=side(0)), ValueError, r"^Invalid side namespace\(sign=0\)!$"),
    (lambda f: f(side=side(1)), ValueError, "^No valid prices provided$"),
    (lambda f: f(float("inf"), None, side=side(1)), ValueError, "^No valid prices provided$"),
    (lambda f: f(1.0), TypeError, "needs keyword-only argument side"),
    (lambda f: f(1.0, side=side(1), other=2), TypeError, "unexpected keyword argument 'other'"),
    (lambda f: f(1.0, side=object()), AttributeError, "sign"),
    (lambda f: f(1.0, side=side(300)), OverflowError, None),
    (lambda f: f(1.0, side=side(-2**70)), OverflowError, "^value too large to convert to int8_t$"),
    (lambda f: f("x", side=side(1)), ValueError, "could not convert"),
])
def test_price_function_errors(call, error, text):
    for function in (DirOvezeEx.best_price, DirOvezeEx.worst_price):
        with pytest.raises(error, match=text):
            call(function)


# ---- launch, cancel, __call__

def test_launch_with_a_nan_limit_warns_and_stamps_the_count(desk, log_lines):
    for price in (10.0, 11.0, 12.0):
        desk(market_data=tx(price, side=LONG))
    assert desk.last_transaction_count == 3
    market = order(limit=float("nan"))
    text = f"order {market} does not have a valid limit price!"  # before the launch changes its state
    desk.launch_order(market, extra=1)
    assert log_lines == [("WARNING", text)]
    assert market.transaction_count_at_placement == 3 and desk.working == {1: market}


class Untyped(TradeInstruction):
    """An order whose type cannot be read."""

    @property
    def order_type_int(self):
        raise LookupError("order type read")


def test_order_type_is_read_only_for_a_nan_limit(desk):
    finite = order(cls=Untyped)
    desk.launch_order(finite)
    assert desk.working == {1: finite}
    with pytest.raises(LookupError, match="^order type read$"):
        desk.launch_order(order(order_id=2, limit=float("nan"), cls=Untyped))
    assert list(desk.working) == [1]


def test_lowered_transaction_count_keeps_the_lag(engine):
    desk = DirOvezeEx("AAPL", engine, lag_n_transaction=2)
    for _ in range(2):
        desk(market_data=tx(150.0, side=LONG))
    o = order()
    desk.launch_order(o)
    assert o.transaction_count_at_placement == 2
    desk.last_transaction_count = 0
    states = []
    for _ in range(4):  # counts 1 to 4: the lag of 2 has passed at 4
        desk(market_data=tx(99.0, 10))
        states.append(o.order_state_int)
    assert states == [5, 5, 5, 7]


def test_launch_refusals(desk):
    first = order(order_id=1)
    desk.launch_order(first)
    with pytest.raises(ValueError, match=r"^Invalid instruction .* OrderId already in working or history$"):
        desk.launch_order(order(order_id=1))
    desk(market_data=tx(99.0, 10))
    assert desk.history == {1: first} and desk.working == {}
    with pytest.raises(ValueError, match="OrderId already in working or history"):
        desk.launch_order(first)  # filled, now in history
    with pytest.raises(TypeError, match="^Argument 'order' has incorrect type"):
        desk.launch_order(None)
    with pytest.raises(TypeError, match="^Argument 'order' has incorrect type"):
        desk.launch_order(tx(1.0))
    other = order(order_id=5)
    dtype = ctypes.c_uint32.from_address(other.data_addr)
    dtype.value = 50
    try:
        with pytest.raises(ValueError, match="^Invalid instruction"):
            desk.launch_order(other)
    finally:
        dtype.value = 51
    assert desk.working == {}


def test_cancel_messages(desk, log_lines):
    with pytest.raises(ValueError, match="^Must assign a order or order_id to cancel order$"):
        desk.cancel_order()
    desk(market_data=tx(99.0, side=LONG, ts=TS))
    stamp = desk.market_time.strftime("%Y-%m-%d %H:%M:%S")
    working = order(order_id=3, side=SHORT, limit=200.0)
    desk.launch_order(working)
    desk.cancel_order(order_id=9)
    desk.cancel_order(order(order_id=8))
    desk.cancel_order(order(order_id=99), order_id=3, extra=1)  # the identifier wins
    desk.cancel_order(order_id=3)
    assert log_lines == [("INFO", f"[{stamp}] failed to cancel 9 order!"),
                         ("INFO", f"[{stamp}] failed to cancel 8 order!"),
                         ("INFO", f"[{stamp}] Sim-canceled SHORT AAPL order!"),
                         ("INFO", f"[{stamp}] failed to cancel 3 order!")]
    assert desk.history == {3: working} and working.order_state_int == 9
    with pytest.raises(TypeError, match="^Argument 'order' has incorrect type"):
        desk.cancel_order(5)


def test_handler_entry(desk):
    desk(market_data=tx(12.5, 1, LONG, 2000))
    assert (desk.timestamp, desk.last_price) == (2000.0, 12.5)
    launched, cancel, other = order(order_id=1), order(order_id=1), order(order_id=2)
    desk(order=launched, ignored=5)
    assert desk.working == {1: launched}
    set_order_type(cancel, 1)
    desk(order=cancel)
    assert desk.working == {} and desk.history == {1: launched}
    set_order_type(other, 3)
    with pytest.raises(ValueError, match=r"^Invalid order <TradeInstruction"):
        desk(order=other)
    with pytest.raises(TypeError, match="positional"):
        desk(1)
    with pytest.raises(TypeError, match="^Argument 'market_data' has incorrect type"):
        desk(market_data=types.SimpleNamespace(data_addr=0))
    desk(order=None, market_data=None)


def test_handler_entry_calls_overrides():
    calls = []

    class Desk(DirOvezeEx):
        def launch_order(self, order):
            calls.append(("launch", order))

        def cancel_order(self, order):
            calls.append(("cancel", order))

    desk, launched, cancel = Desk("AAPL", FakeEngine()), order(), order()
    set_order_type(cancel, 1)
    desk(order=launched)
    desk(order=cancel)
    assert calls == [("launch", launched), ("cancel", cancel)] and type(desk).__name__ == "Desk"


# ---- publishing through a Python engine

def test_unbound_fill_publishes_report_then_order(desk, engine):
    o = order(volume=10)
    desk.launch_order(o)
    desk(market_data=tx(99.0, 4))
    (_, launched), (report_topic, first), (order_topic, updated) = engine.puts
    assert launched == {"order": o} and updated == {"order": o}
    report = first["report"]
    assert list(first) == ["report"] and report_topic == topicloom.TOPIC.on_report
    assert order_topic == topicloom.TOPIC.on_order
    assert o.trades == {report.trade_id: report} and report.trade_id.hex == SEED_1_TRADE_ID
    assert (report.price, report.volume, o.order_state_int, desk.working) == (99.0099, 4.0, 6, {1: o})
    desk(market_data=tx(98.0, 10))
    assert (report.price, report.volume) == (99.0099, 4.0)  # an owning copy
    assert len(o.trades) == 2 and desk.history == {1: o} and desk.working == {}
    assert [list(kwargs) for _, kwargs in engine.puts] == [["order"], ["report"], ["order"], ["report"], ["order"]]


def test_publishing_keywords(desk, engine):
    desk.on_order("o", extra=1)
    desk.on_report("r", extra=1)
    assert engine.puts == [(topicloom.TOPIC.on_order, {"order": "o"}),
                           (topicloom.TOPIC.on_report, {"report": "r", "extra": 1})]
    with pytest.raises(TypeError, match="got multiple values for keyword argument 'topic'"):
        desk.on_report("r", topic=1)
    with pytest.raises(TypeError):
        desk.on_report("r", report=1)
    with pytest.raises(TypeError):
        desk.on_order()


def test_publishing_reads_put_before_the_topic(engine):
    reads = []

    class Engine(FakeEngine):
        def __getattribute__(self, name):
            if name == "put":
                reads.append(name)
            return super().__getattribute__(name)

    class Topics:
        on_order = property(lambda self: reads.append("on_order") or "order topic")
        on_report = property(lambda self: reads.append("on_report") or "report topic")

    desk = DirOvezeEx("AAPL", Engine(), Topics())
    desk.on_order("o")
    desk.on_report("r")
    assert reads == ["put", "on_order", "put", "on_report"]
    assert desk.orvane.puts == [("order topic", {"order": "o"}), ("report topic", {"report": "r"})]


def test_end_of_day_unbound(desk, engine):
    first, second = order(order_id=1), order(order_id=2)
    desk.launch_order(first)
    desk.launch_order(second)
    engine.puts.clear()
    desk.eod()
    assert list(desk.history.items()) == [(2, second), (1, first)] and desk.working == {}
    assert [kwargs["order"] for _, kwargs in engine.puts] == [second, first]
    desk.eod()
    assert len(engine.puts) == 2


def test_clear_resets_and_reseeds(desk):
    desk.launch_order(order(order_id=1))
    desk(market_data=tx(150.0, side=LONG))
    desk.random.random()
    desk.clear()
    assert (desk.working, desk.history, desk.last_price, desk.timestamp) == ({}, {}, None, 0.0)
    assert desk.random.random() == random.Random(1).random()
    desk.working = None
    with pytest.raises(AttributeError):
        desk.clear()


def test_clear_reads_each_dictionary_as_it_clears_it(desk):
    replacement = {"order": 1}

    class ReplacesHistory:
        def __del__(self):
            desk.history = replacement  # frees the history clear() has not reached yet

    desk.working[0] = ReplacesHistory()
    desk.clear()
    assert desk.working == {} and desk.history is replacement and replacement == {}


def python_path_handlers(desk):
    topics = topicloom.TOPIC
    return [(topics.launch_order(ticker="AAPL"), desk.launch_order),
            (topics.cancel_order(ticker="AAPL"), desk.cancel_order),
            (topics.realtime(ticker="AAPL"), desk)]


def test_python_path_register_and_unregister(desk, engine):
    desk.register()
    assert engine.handlers == python_path_handlers(desk)
    desk.unregister()
    assert engine.handlers == []
    other = FakeEngine()
    desk.register(orvane=other)
    assert desk.orvane is other and len(other.handlers) == 3
    with pytest.raises(AttributeError):
        desk.register(orvane=object())


def test_an_engine_posing_as_an_orvane_takes_the_python_path():
    handlers = []

    class Posing:  # smaller than an Orvane: its memory must never be read as one
        __slots__ = ()
        __class__ = runcore.Orvane

        def register_handler(self, topic, handler):
            handlers.append((topic, handler))

    desk = DirOvezeEx("AAPL", Posing())
    assert isinstance(desk.orvane, runcore.Orvane)
    desk.register()
    assert handlers == python_path_handlers(desk)


def test_c_path_refuses_what_is_not_a_topic_set():
    engine = runcore.Orvane()
    desk = DirOvezeEx("AAPL", engine)
    for topic_set in (object(), types.SimpleNamespace(launch_order=None)):
        with pytest.raises(TypeError, match="^Argument 'topic_set' has incorrect type"):
            desk.register(topic_set=topic_set)
    desk.unregister()  # never bound: nothing to undo


# ---- the callback against replaced state, lifetime

@pytest.mark.parametrize("replace", [
    lambda desk: setattr(desk, "working", None),
    lambda desk: setattr(desk, "history", None),
    lambda desk: setattr(desk, "working", {}),  # the order's key is gone when it fills
])
def test_callback_with_replaced_dictionaries(replace, engine):
    desk = DirOvezeEx("AAPL", engine)
    o = order()
    desk.launch_order(o)
    replace(desk)
    desk(market_data=tx(99.0, 4))
    desk(market_data=tx(99.0, 10))
    desk.eod()
    assert o.order_state_int == 7 and not sys.exc_info()[0]


def test_launch_with_working_set_to_none(engine):
    desk = DirOvezeEx("AAPL", engine)
    desk.working = None
    with pytest.raises(TypeError):
        desk.launch_order(order())
    desk.history = None
    desk.working = {}
    with pytest.raises(TypeError):
        desk.launch_order(order())


class WeakDesk(DirOvezeEx):
    """A Python subclass: weak references allowed."""


def test_handler_dropping_the_last_reference_during_a_callback():
    holder = {}
    seen = []

    class DroppingEngine(FakeEngine):
        def put(self, topic, **kwargs):
            seen.append(list(kwargs))
            holder.clear()  # the last reference to the desk
            return True

    holder["desk"] = WeakDesk("AAPL", DroppingEngine())
    probe = weakref.ref(holder["desk"])
    o = order()
    holder["desk"].launch_order(o)  # the put of the launch drops the holder's reference
    assert probe() is None and seen == [["order"]]
    assert o.order_state_int == 5


def test_python_path_desk_is_collected_after_unregister(engine):
    finalized = []
    desk = WeakDesk("AAPL", engine)
    weakref.finalize(desk, finalized.append, True)
    desk.register()
    desk.launch_order(order())
    desk.unregister()
    del desk
    gc.collect()
    assert finalized == [True] and engine.handlers == []


def test_garbage_cycle_through_the_engine_is_collected():
    desk = WeakDesk("AAPL", FakeEngine())
    desk.orvane.handlers.append(desk)  # desk -> engine -> desk
    probe = weakref.ref(desk)
    del desk
    gc.collect()
    assert probe() is None


def test_bound_desk_in_a_cycle_through_the_engine_is_collected():
    engine = runcore.Orvane()
    desk = WeakDesk("AAPL", engine, topicloom.TOPIC)
    desk.register()  # desk -> binding -> engine
    engine.register_handler(topic=topicloom.TOPIC.on_report, handler=desk)  # engine -> hook -> desk
    probe = weakref.ref(desk)
    del desk, engine
    gc.collect()
    assert probe() is None


def test_pending_exception_survives_release():
    released = []

    class Order(TradeInstruction):
        def __del__(self):
            released.append(sum(range(3)))  # Python code runs with the error pending

    def raise_with_a_desk():
        desk = DirOvezeEx("AAPL", FakeEngine())
        desk.launch_order(order(cls=Order))
        desk.working = {}  # only the matcher holds the order now
        raise KeyError("kept")

    with pytest.raises(KeyError, match="kept"):
        raise_with_a_desk()
    gc.collect()
    assert released == [3]


def test_clear_keeps_the_c_binding():
    engine = runcore.Orvane()
    desk = DirOvezeEx("AAPL", engine, topicloom.TOPIC, seed=1)
    desk.register()
    launch_topic = topicloom.TOPIC.launch_order(ticker="AAPL")
    first = order(order_id=1)
    assert engine.put(launch_topic, order=first)
    engine.drain()
    assert desk.working == {1: first}
    desk(market_data=tx(150.0, side=LONG))
    desk.clear()
    assert (desk.working, desk.history, desk.last_price) == ({}, {}, None)
    second = order(order_id=2)
    assert engine.put(launch_topic, order=second)
    assert engine.put(topicloom.TOPIC.push(tx(99.0, 10)), market_data=tx(99.0, 10))
    engine.drain()
    assert second.order_state_int == 7 and desk.history == {2: second}
    desk.unregister()
    assert engine.put(launch_topic, order=order(order_id=3))
    engine.drain()
    assert desk.working == {}
