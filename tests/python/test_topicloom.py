"""TopicSet and the topicloom module: the topics, push from records of every
type with its cache, parse of concrete real-time topics, the refusals of bad
input (no user pattern ever compiled), C method table dispatch, and what
loading publishes."""
import ctypes
import gc
import importlib
import pickle
import re
import sys

import pytest

from support import execute_into_fresh_module, run_python

from orvane.capi import runcore
from orvane.capi.themelet import Topic
from vantorra.base.datumcore import datumcore
from vantorra.engine import topicloom
from vantorra.engine.topicloom import TopicSet
from vantorra_testing import datumcore_probe as records
from vantorra_testing import runtime_probe
from vantorra_testing import topics_probe as probe

FIELDS = ["on_order", "on_report", "eod", "eod_done", "bod", "bod_done", "launch_order", "cancel_order", "realtime"]
TEXTS = ["on_order", "on_report", "eod", "eod_done", "bod", "bod_done",
         "launch_order.{ticker}", "cancel_order.{ticker}", "realtime.{ticker}.{dtype}"]
# Every record type code with the name its topics end with.
DTYPES = [(0, "GenericMarketData"), (1, "InternalData"), (10, "GenericMarketData"), (20, "TransactionData"),
          (30, "OrderData"), (31, "TickDataLite"), (32, "TickData"), (40, "BarData"), (50, "TradeReport"),
          (51, "TradeInstruction")]
TS = 1_700_000_000.0


def record(dtype=40, ticker="AAPL"):
    return records.wrap(records.make_record(dtype, ticker, TS), 1)


@pytest.fixture
def ts():
    return TopicSet()


def test_topics_and_layout(ts):
    assert [str(getattr(ts, name)) for name in FIELDS] == TEXTS
    assert all(type(getattr(ts, name)) is Topic for name in FIELDS)
    assert ts.push_topic_map == {}
    assert TopicSet.__basicsize__ == 112
    # crossdesk reads the topics by position: on_order at 32 ... realtime at 96
    assert [ctypes.cast(id(ts) + 32 + 8 * i, ctypes.POINTER(ctypes.py_object))[0] for i in range(10)] == \
        [getattr(ts, name) for name in FIELDS] + [ts.push_topic_map]
    assert TopicSet.push.__doc__ == "TopicSet.push(self, MarketData market_data) -> Topic"
    assert TopicSet.parse.__doc__ == "TopicSet.parse(self, Topic topic) -> dict"
    assert TopicSet.on_order.__doc__ is None


def test_construction_ignores_arguments_fields_are_read_only(ts):
    other = TopicSet(1, 2, x=3)
    assert str(other.realtime) == "realtime.{ticker}.{dtype}"
    for name in FIELDS + ["push_topic_map"]:
        with pytest.raises(AttributeError):
            setattr(ts, name, 1)
    ts.foo = 1
    assert ts.__dict__ == {"foo": 1}
    with pytest.raises(TypeError, match=re.escape("no default __reduce__ due to non-trivial __cinit__")):
        pickle.dumps(ts)
    with pytest.raises(TypeError, match=re.escape("no default __reduce__ due to non-trivial __cinit__")):
        ts.__setstate__({})


@pytest.mark.parametrize("dtype, name", DTYPES)
def test_push_every_record_type(ts, dtype, name):
    md = record(dtype, "AAPL")
    topic = ts.push(md)
    assert str(topic) == f"realtime.AAPL.{name}" and topic.is_exact
    assert ts.push(record(dtype, "AAPL")) is topic
    assert ts.push_topic_map == {"AAPL": {dtype: topic}}
    assert ts.parse(topic) == {"ticker": "AAPL", "dtype": name}


def test_push_cache_per_ticker_and_type(ts):
    bar = ts.push(record(40))
    ts.push(record(32))
    ts.push(record(31))
    ts.push(record(31, "MSFT"))
    assert set(ts.push_topic_map) == {"AAPL", "MSFT"}
    assert set(ts.push_topic_map["AAPL"]) == {40, 32, 31}
    assert ts.push_topic_map["AAPL"][40] is bar
    assert ts.push(market_data=record(40)) is bar


def test_dotted_and_long_tickers_round_trip(ts):
    assert ts.parse(ts.push(record(40, "600000.SH")))["ticker"] == "600000.SH"
    long_ticker = "L" * 600
    topic = ts.push(record(32, long_ticker))
    assert str(topic) == f"realtime.{long_ticker}.TickData"
    assert ts.parse(topic) == {"ticker": long_ticker, "dtype": "TickData"}
    assert ts.parse(Topic("realtime." + "é" * 300 + ".TickData")) == {"ticker": "é" * 300, "dtype": "TickData"}


# (topic text, parse result or ValueError text)
PARSES = [
    ("realtime.X.TickData", {"ticker": "X", "dtype": "TickData"}),
    ("quote.X.TickData", "Topic quote.X.TickData not match with realtime.{ticker}.{dtype}"),
    ("realtime.X.TickData.y", "Topic realtime.X.TickData.y not match with realtime.{ticker}.{dtype}"),
    ("realtime.X", "Topic realtime.X not match with realtime.{ticker}.{dtype}"),
    ("realtime", "Topic realtime not match with realtime.{ticker}.{dtype}"),
    ("realtime.{ticker}.TickData", "Topic realtime.{ticker}.TickData is not an exact topic."),
    ("realtime.{ticker}.{dtype}", "Topic realtime.{ticker}.{dtype} is not an exact topic."),
    ("realtime.{t:a|b}.X", "Topic realtime.{t:a|b}.X is not an exact topic."),
    ("{p:~^r}.X.Y", "Topic {p:~^r}.X.Y is not an exact topic."),
    ("realtime.{t:~(a+)+$}.X", "Topic realtime.{t:~(a+)+$}.X is not an exact topic."),
]


@pytest.mark.parametrize("text, expected", PARSES)
def test_parse_table(ts, text, expected):
    if isinstance(expected, dict):
        assert ts.parse(Topic(text)) == expected
        assert ts.parse(topic=Topic(text)) == expected
    else:
        with pytest.raises(ValueError) as error:
            ts.parse(Topic(text))
        assert str(error.value) == expected


def test_parse_of_the_template_itself(ts):
    with pytest.raises(ValueError, match=re.escape("Topic realtime.{ticker}.{dtype} is not an exact topic.")):
        ts.parse(ts.realtime)
    # an exact topic whose text equals the template's: one node, no fields
    assert ts.parse(ts.realtime(ticker="{ticker}", dtype="{dtype}")) == {}


def test_no_user_pattern_is_compiled(ts, monkeypatch):
    calls = []
    compile_ = re.compile
    monkeypatch.setattr(re, "compile", lambda pattern, *a: calls.append(pattern) or compile_(pattern, *a))
    probe.match(Topic(r"{p:~\d}"), Topic("a1"))  # the counter sees the matcher's compiles
    assert calls == [r"\d"]
    calls.clear()
    errors = []
    for text in ("{p:~^r}.X.Y", "realtime.{t:~(a+)+$}.X", "realtime.X.{d:~Tick}"):
        try:
            ts.parse(Topic(text))
        except ValueError as error:
            errors.append(str(error))
    assert calls == []
    assert errors == [f"Topic {text} is not an exact topic." for text in
                      ("{p:~^r}.X.Y", "realtime.{t:~(a+)+$}.X", "realtime.X.{d:~Tick}")]


def test_argument_errors(ts):
    with pytest.raises(TypeError) as error:
        ts.push(5)
    assert str(error.value) == ("Argument 'market_data' has incorrect type "
                                "(expected vantorra.base.datumcore.datumcore.MarketData, got int)")
    with pytest.raises(TypeError) as error:
        ts.push()
    assert str(error.value) == "push() takes exactly 1 positional argument (0 given)"
    with pytest.raises(TypeError, match="Argument 'market_data' has incorrect type .* got NoneType"):
        ts.push(None)
    with pytest.raises(TypeError, match="Argument 'topic' has incorrect type"):
        ts.parse("realtime.X.Y")
    with pytest.raises(TypeError, match="Argument 'topic' has incorrect type .* got NoneType"):
        ts.parse(None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        ts.parse(x=1)


def test_records_without_record_or_ticker(ts):
    with pytest.raises(ValueError, match="has no record"):
        ts.push(datumcore.MarketData.__new__(datumcore.MarketData))
    with pytest.raises(ValueError, match="record has no ticker"):
        ts.push(records.wrap(records.make_record(40, None, TS), 1))
    # a ticker that is not UTF-8
    md = record(40, "X")
    raw = ctypes.create_string_buffer(b"\xff\xfe")
    ticker_field = ctypes.c_void_p.from_address(md.data_addr + 8)
    saved = ticker_field.value
    ticker_field.value = ctypes.addressof(raw)
    try:
        with pytest.raises(UnicodeDecodeError):
            ts.push(md)
    finally:
        ticker_field.value = saved
    assert ts.push_topic_map == {}


def test_allocation_failure_is_not_an_empty_result(ts):
    # The match nodes come through the template's header: make its requests
    # fail (a locked shared-memory block without a context) and back.
    header = ctypes.c_void_p.from_address(id(ts.realtime) + 24).value - 96
    flags = (ctypes.c_uint8 * 3).from_address(header + 32)
    saved = bytes(flags)
    flags[0], flags[1], flags[2] = 1, 1, 0
    try:
        with pytest.raises(MemoryError):
            ts.parse(Topic("realtime.X.TickData"))
    finally:
        flags[0], flags[1], flags[2] = saved
    assert ts.parse(Topic("realtime.X.TickData")) == {"ticker": "X", "dtype": "TickData"}


def test_corrupted_cache(ts):
    ts.push_topic_map["AAPL"] = 5
    with pytest.raises(TypeError, match="Expected dict, got int"):
        ts.push(record(40))
    ts.push_topic_map["AAPL"] = {40: "x"}
    with pytest.raises(TypeError, match="Expected Topic, got str"):
        ts.push(record(40))
    ts.push_topic_map["AAPL"] = {40: None}
    assert ts.push(record(40)) is None


def test_cleared_set_refuses_instead_of_reading(ts):
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype, get_slot.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_int]
    clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(TopicSet, 51))  # Py_tp_clear
    topic = ts.push(record(40))
    assert clear(ts) == 0
    assert [getattr(ts, name) for name in FIELDS + ["push_topic_map"]] == [None] * 10
    with pytest.raises(TypeError, match="Expected dict, got NoneType"):
        ts.push(record(40))
    with pytest.raises(TypeError, match="Expected Topic, got NoneType"):
        ts.parse(topic)
    gc.collect()


def test_table_entries_run_a_subclass_replacement():
    class Replaced(TopicSet):
        def push(self, market_data):
            return self.answer

        def parse(self, topic):
            return self.answer

    ts = Replaced()
    ts.answer = Topic("x")
    assert probe.table_push(ts, record(40)) is ts.answer
    ts.answer = 5
    with pytest.raises(TypeError, match="Expected Topic, got int"):
        probe.table_push(ts, record(40))
    with pytest.raises(TypeError, match="Expected dict, got int"):
        probe.table_parse(ts, Topic("realtime.X.Y"))
    ts.answer = None
    assert probe.table_parse(ts, Topic("realtime.X.Y")) is None
    # calls from Python to the class's own method go to its own code
    assert TopicSet.parse(ts, Topic("realtime.X.Y")) == {"ticker": "X", "dtype": "Y"}
    assert str(probe.table_push(TopicSet(), record(40))) == "realtime.AAPL.BarData"


def test_module_objects_and_capsules():
    assert isinstance(topicloom.TOPIC, TopicSet)
    assert type(topicloom.ORVANE) is runcore.OrvaneEx and topicloom.ORVANE.active is False
    assert list(topicloom.__capi__) == ["TOPIC", "ORVANE"]
    table = TopicSet.__dict__["__vtable__"]
    assert table is not None
    topic = topicloom.TOPIC.realtime.format(ticker="A", dtype="TickData")
    assert topicloom.TOPIC.parse(topic) == {"ticker": "A", "dtype": "TickData"}

    def exported(name, declaration):
        address = runtime_probe.import_capsule(topicloom.__name__, name, declaration, "variable")
        return ctypes.cast(address, ctypes.POINTER(ctypes.py_object))[0]

    topic_set, engine = topicloom.TOPIC, topicloom.ORVANE
    try:
        topicloom.TOPIC = topicloom.ORVANE = None
        assert exported("TOPIC", "struct TopicSetObject *") is topic_set
        assert exported("ORVANE", "struct OrvaneExObject *") is engine
    finally:
        topicloom.TOPIC, topicloom.ORVANE = topic_set, engine


@pytest.mark.parametrize("base, args", [
    (Topic, ("a.{b}",)), (TopicSet, ()), (runcore.Orvane, ()), (runcore.OrvaneEx, ()),
], ids=["Topic", "TopicSet", "Orvane", "OrvaneEx"])
def test_python_subclass_instances_keep_their_type_alive(base, args):
    # A static base's release must leave the subclass's type reference to the
    # subclass's own release: taken twice, the class is freed while in use.
    sub = type("Sub", (base,), {})
    before = sys.getrefcount(sub)
    for _ in range(5):
        sub(*args)
    gc.collect()
    assert sys.getrefcount(sub) == before


def test_second_initialisation_is_refused():
    with pytest.raises(ImportError) as error:
        execute_into_fresh_module(topicloom)
    assert str(error.value) == "Module 'topicloom' has already been imported. Re-initialisation is not supported."
    assert importlib.import_module("vantorra.engine.topicloom") is topicloom


def test_fresh_load_order():
    result = run_python("""
        import sys
        from vantorra.engine import topicloom
        assert list(vars(topicloom)).index("ORVANE") < list(vars(topicloom)).index("TOPIC")
        assert "orvane.capi.runcore" in sys.modules and "vantorra.exchange_profile.venuecal" in sys.modules
        print(type(topicloom.TOPIC).__name__, type(topicloom.ORVANE).__name__)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["TopicSet", "OrvaneEx"]


@pytest.mark.parametrize("name, error", [
    ("BoundByteSet", "AttributeError module 'lumic.bytemap.keygrid' has no attribute 'BoundByteSet'"),
    ("NO_DEFAULT", "ImportError lumic.bytemap.keygrid does not export expected C variable NO_DEFAULT"),
])
def test_load_fails_without_a_byte_map_import(name, error):
    result = run_python(f"""
        from lumic.bytemap import keygrid
        if "{name}" in keygrid.__capi__:
            del keygrid.__capi__["{name}"]
        else:
            delattr(keygrid, "{name}")
        try:
            from vantorra.engine import topicloom
        except Exception as error:
            print(type(error).__name__, error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == error
