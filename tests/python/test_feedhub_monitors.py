"""MonitorManager and MarketDataMonitor: registration, enabling, dispatch
in registration order (the object itself from Python, one shared view from
C), merged values, the context manager, replacements through the C method
table, registry changes during a dispatch, argument texts, and views that
monitors keep: detached onto their own copy of the record (a full tick with
its own books), so they stay valid after the record's owner dies."""
import abc
import ctypes
import gc
import uuid

import pytest

from feedhub_support import TS, Rec, RecLog, levels, make_record, read_double
from support import table_entry

from vantorra.base.datumcore import datumcore
from vantorra.engine import feedhub
from vantorra.engine.feedhub import MarketDataMonitor, MarketDataService, MonitorManager
from vantorra_testing import datumcore_probe as probe

MARKET_DATA = "vantorra.base.datumcore.datumcore.MarketData"


@pytest.fixture(autouse=True)
def log(monkeypatch):
    recorder = RecLog()
    monkeypatch.setattr(feedhub, "LOGGER", recorder)
    return recorder


def test_fresh_manager():
    m = MonitorManager()
    assert m.monitor == {} and m.get_values() == {} == m.values
    assert m.on_market_data(None) is None and m(None) is None
    assert MonitorManager.__basicsize__ == 32
    with pytest.raises(AttributeError):
        m.monitor = {}


def test_dispatch_from_python_passes_the_object_itself():
    m = MonitorManager()
    first, off, last = Rec("a", "k1"), Rec("off", "k2"), Rec("z", "k3")
    off.enabled = 0
    for monitor in (first, off, last):
        m.add_monitor(monitor)
    bar = make_record(40)
    m.on_market_data(bar)
    m(market_data=bar)
    m(None)
    assert first.kept == [bar, bar, None] == last.kept and off.kept == []
    m.feed_monitor("k1", bar)
    m.feed_monitor("nope", None)  # not registered: nothing, no error
    assert first.kept[-1] is bar and len(last.kept) == 3


def test_registry():
    m = MonitorManager()
    old, other, new = Rec("a", "k1"), Rec("b", "k2"), Rec("c", "k1")
    for monitor in (old, other, new):
        m.add_monitor(monitor)
    assert list(m.monitor) == ["k1", "k2"] and m.monitor["k1"] is new
    assert "k1" in m and "zz" not in m
    with pytest.raises(KeyError) as error:
        m.pop_monitor("nope")
    assert error.value.args == ("nope",)
    m.pop_monitor("k2")
    assert list(m.monitor) == ["k1"]
    for empty in (m.clear, m.clear_monitors):
        m.add_monitor(other)
        empty()
        assert m.monitor == {}


def test_merged_values():
    m = MonitorManager()
    first, second = Rec("a", "a", value={"a": 1, "b": 2}), Rec("b", "b", value={"b": 3})
    m.add_monitor(first)
    m.add_monitor(second)
    assert m.get_values() == {"a": 1, "b": 3} == m.values
    first.enabled = False  # disabled monitors still take part
    assert m.get_values() == {"a": 1, "b": 3}
    m.add_monitor(Rec("f", "f", value=1.5))
    for read in (m.get_values, lambda: m.values):
        with pytest.raises(TypeError):
            read()


def test_registry_changes_during_a_dispatch():
    class Popper(Rec):
        def __call__(self, market_data, **kwargs):
            super().__call__(market_data)
            self.manager.pop_monitor(self.monitor_id)

    class Adder(Rec):
        def __call__(self, market_data, **kwargs):
            self.manager.add_monitor(Rec("late", "late"))

    for monitors in ([Popper("p", "p")], [Popper("p", "p"), Rec("after", "after")], [Adder("a", "a")]):
        m = MonitorManager()
        for monitor in monitors:
            monitor.manager = m
            m.add_monitor(monitor)
        with pytest.raises(RuntimeError) as error:
            m.on_market_data(None)
        assert str(error.value) == "dictionary changed size during iteration"
        assert all(monitor.seen == [] for monitor in monitors[1:])

    class Replacer(Rec):
        def __call__(self, market_data, **kwargs):
            super().__call__(market_data)
            self.manager.add_monitor(Rec("same id", self.monitor_id))  # replacing is not a change of size

    m = MonitorManager()
    replacer = Replacer("r", "r")
    replacer.manager = m
    m.add_monitor(replacer)
    m.on_market_data(None)
    assert len(replacer.seen) == 1


def test_errors_from_monitors_stop_the_dispatch():
    class BadEnabled(Rec):
        @property
        def enabled(self):
            raise LookupError("enabled")

        @enabled.setter
        def enabled(self, value):
            pass

    m = MonitorManager()
    after = Rec("after", "after")
    m.add_monitor(BadEnabled("bad", "bad"))
    m.add_monitor(after)
    with pytest.raises(LookupError, match="enabled"):
        m(None)
    assert after.seen == []
    with pytest.raises(AttributeError):
        m.add_monitor(object())


def test_argument_errors():
    m = MonitorManager()
    cases = [
        (lambda: m.on_market_data(), "on_market_data() takes exactly 1 positional argument (0 given)"),
        (lambda: m.clear(1), "clear() takes exactly 0 positional arguments (1 given)"),
        (lambda: m.clear(x=1), "clear() got an unexpected keyword argument 'x'"),
        (lambda: m.get_values(1), "get_values() takes exactly 0 positional arguments (1 given)"),
        (lambda: m.feed_monitor("k1", 5),
         f"Argument 'market_data' has incorrect type (expected {MARKET_DATA}, got int)"),
        (lambda: m.feed_monitor("k1"), "feed_monitor() takes exactly 2 positional arguments (1 given)"),
        (lambda: m.on_market_data(5), f"Argument 'market_data' has incorrect type (expected {MARKET_DATA}, got int)"),
        (lambda: m(5), f"Argument 'market_data' has incorrect type (expected {MARKET_DATA}, got int)"),
        (lambda: m.__exit__(None, None), "__exit__() takes exactly 3 positional arguments (2 given)"),
        (lambda: m.pop_monitor(), "pop_monitor() takes exactly 1 positional argument (0 given)"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError) as error:
            call()
        assert str(error.value) == text


def test_context_manager_and_replacements_through_the_table():
    calls = []

    class Sub(MonitorManager):
        def start(self):
            calls.append("start")

        def stop(self):
            calls.append("stop")

        def feed_monitor(self, monitor_id, market_data):
            calls.append(("feed", monitor_id))

        def get_values(self):
            return {"x": 1}

    with Sub() as s:
        assert type(s) is Sub
        s.add_monitor(Rec("a", "a", value={"a": 1}))
        s.add_monitor(Rec("b", "b"))
        s.on_market_data(None)
    assert calls == ["start", ("feed", "a"), ("feed", "b"), "stop"]
    assert s.get_values() == {"x": 1} and s.values == {"a": 1}
    calls.clear()
    with pytest.raises(ValueError):
        with s:
            raise ValueError("body")
    assert calls == ["start", "stop"]

    class BadValues(MonitorManager):
        def get_values(self):
            return [1]

    # the C table entry checks a replacement's result
    get_values = table_entry(MonitorManager, 9, ctypes.py_object, ctypes.py_object, ctypes.c_int)
    assert get_values(Sub(), 0) == {"x": 1}
    with pytest.raises(TypeError) as error:
        get_values(BadValues(), 0)
    assert str(error.value) == "Expected dict, got list"


def test_service_dispatch_hands_every_monitor_one_view():
    svc = MarketDataService()
    views = []

    class Peek(Rec):
        def __call__(self, market_data, **kwargs):
            # during the call the view still shows the source's own record
            views.append((id(market_data), market_data.data_addr))

    for i in range(3):
        svc.add_monitor(Peek(f"p{i}", i))
    bar = make_record(40)
    svc(bar)
    assert len(views) == 3 and len(set(views)) == 1
    assert views[0][1] == bar.data_addr  # a view nobody keeps costs no copy


@pytest.mark.parametrize("dtype", [20, 30, 31, 32, 40, 50, 51, 1])
def test_kept_views_outlive_the_record(dtype):
    svc = MarketDataService()
    keeper = Rec("keep", "keep")
    svc.add_monitor(keeper)
    books = (levels((10.0, 1.0, 1), (9.5, 2.0, 3)), levels((10.5, 4.0, 5))) if dtype == 32 else None
    source = make_record(dtype, "KEPT", TS, price=None if dtype == 1 else 12.5, books=books)
    if dtype == 1:
        svc.on_internal_data(source)
    elif dtype in (50, 51):
        with pytest.raises(ValueError):  # refused after the entry update: no monitor sees it
            svc(source)
        return
    else:
        svc(source)
    source_address = source.data_addr
    source_books = [ctypes.c_void_p.from_address(source_address + at).value for at in (184, 192)] if books else []
    del source
    gc.collect()
    probe.make_record(dtype, "REUSE", TS + 99)  # likely to land where the source was
    (view,) = keeper.kept
    assert view.data_addr != source_address
    assert view.ticker == "KEPT" and view.timestamp == TS
    if dtype != 1:
        assert read_double(view.data_addr, 104 if dtype in (31, 32, 40) else 72) == 12.5
    if books:
        bid, ask = (ctypes.c_void_p.from_address(view.data_addr + at).value for at in (184, 192))
        assert bid not in source_books and ask not in source_books
        assert ctypes.string_at(bid + 24, 48) == books[0] and ctypes.string_at(ask + 24, 24) == books[1]
    del keeper, view
    gc.collect()  # the detached copy and its books are released with the view


def test_manager_view_constructor_of_another_class():
    # a record constructor that gives something that is not a MarketData
    m = MonitorManager()
    m.add_monitor(Rec("a", "a"))
    c_on_market_data = table_entry(MonitorManager, 1, None, ctypes.py_object, ctypes.c_void_p)
    c_on_market_data(m, None)  # no record: the monitors get None
    assert m.monitor["a"].kept == [None]


def test_monitor_class():
    assert type(MarketDataMonitor) is abc.ABCMeta and MarketDataMonitor.__module__ == "vantorra.engine.feedhub"
    assert MarketDataMonitor.__abstractmethods__ == frozenset({"__call__", "clear", "value"})
    with pytest.raises(TypeError):
        MarketDataMonitor("x")

    class NoValue(MarketDataMonitor):
        def __call__(self, market_data, **kwargs):
            pass

        def clear(self):
            pass

    with pytest.raises(TypeError):
        NoValue("x")
    docs = {
        MarketDataMonitor.__init__: ("MarketDataMonitor.__init__(self, str name: str, monitor_id: Any = None)",
                                     {"name": "str", "monitor_id": "Any"}),
        MarketDataMonitor.__call__: ("MarketDataMonitor.__call__(self, MarketData market_data: MarketData, **kwargs)",
                                     {"market_data": "MarketData"}),
        MarketDataMonitor.clear: ("MarketDataMonitor.clear(self) -> None", {"return": "None"}),
        MarketDataMonitor.value.fget: ("MarketDataMonitor.value(self) -> dict[str, float] | float",
                                       {"return": "dict[str, float] | float"}),
        MarketDataMonitor.is_ready.fget: ("MarketDataMonitor.is_ready(self) -> bool", {"return": "bool"}),
    }
    for function, (doc, annotations) in docs.items():
        assert (function.__doc__, function.__annotations__) == (doc, annotations)
    assert MarketDataMonitor.value.__doc__ == "MarketDataMonitor.value(self) -> dict[str, float] | float"


class Complete(MarketDataMonitor):
    def __call__(self, market_data, **kwargs):
        return super().__call__(market_data, **kwargs)

    def clear(self):
        return super().clear()

    @property
    def value(self):
        return super().value


def test_monitor_construction():
    monitor = Complete("x")
    assert monitor.name == "x" and monitor.enabled is True and monitor.is_ready is True
    assert isinstance(monitor.monitor_id, uuid.UUID)
    assert Complete("x", 7).monitor_id == 7 and Complete(name="x", monitor_id="id").monitor_id == "id"
    ids = [Complete("x", falsy).monitor_id for falsy in (0, "", None)]
    assert all(isinstance(i, uuid.UUID) for i in ids) and len(set(ids)) == 3
    assert monitor.clear() is None and monitor.value is None


def test_monitor_argument_errors():
    cases = [
        (lambda: Complete(), "__init__() takes at least 2 positional arguments (1 given)"),
        (lambda: Complete("x", 1, 2), "__init__() takes at most 3 positional arguments (4 given)"),
        (lambda: Complete(name="x", foo=1), "__init__() got an unexpected keyword argument 'foo'"),
        (lambda: Complete("x", name="y"), "__init__() got multiple values for keyword argument 'name'"),
        (lambda: Complete(1), "Argument 'name' has incorrect type (expected str, got int)"),
        (lambda: Complete(None), "Argument 'name' has incorrect type (expected str, got NoneType)"),
        (lambda: MarketDataMonitor.clear(Complete("x"), 1), "clear() takes exactly 1 positional argument (2 given)"),
        (lambda: MarketDataMonitor.clear(Complete("x"), x=1), "clear() got an unexpected keyword argument 'x'"),
        (lambda: Complete("x")(None), f"Argument 'market_data' has incorrect type (expected {MARKET_DATA}, "
                                      "got NoneType)"),
        (lambda: MarketDataMonitor.__call__(Complete("x")), "__call__() takes exactly 2 positional arguments (1 given)"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError) as error:
            call()
        assert str(error.value) == text

    class Name(str):
        pass

    with pytest.raises(TypeError) as error:
        Complete(Name("x"))
    assert "expected str, got Name" in str(error.value) and error.value.__notes__
    bar = make_record(40)
    monitor = Complete("x")
    assert monitor(bar) is None and monitor(bar, extra=1) is None and monitor(market_data=bar) is None


def test_record_less_objects_are_refused():
    empty = datumcore.MarketData.__new__(datumcore.MarketData)
    m = MonitorManager()
    monitor = Rec("a", "a")
    m.add_monitor(monitor)
    for call in (lambda: m(empty), lambda: m.on_market_data(empty), lambda: m.feed_monitor("a", empty),
                 lambda: Complete("x")(empty)):
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == "MarketData has no record"
    assert monitor.seen == []


def test_monitor_ids_come_from_the_module_uuid(monkeypatch):
    class FakeUuid:
        @staticmethod
        def uuid4():
            return "U"

    monkeypatch.setattr(feedhub, "uuid", FakeUuid)
    assert Complete("x").monitor_id == "U"


def test_kept_views_of_the_real_record_classes():
    # With quotebook and barsmith loaded, monitors are shown TickData and
    # BarData views; a kept tick view's OrderBook views follow the detached
    # copy's books, so reading them after the source died is safe.
    from vantorra.base.datumcore.barsmith import BarData
    from vantorra.base.datumcore.quotebook import OrderBook, TickData

    svc = MarketDataService()
    keeper = Rec("keep", "keep")
    svc.add_monitor(keeper)
    tick = TickData(ticker="KEPT", timestamp=TS, last_price=12.5, bid_price_1=12.4, bid_volume_1=5.0,
                    ask_price_1=12.6, ask_volume_1=7.0, bid_price_2=12.3)
    bar = BarData(ticker="KEPT", timestamp=TS + 60, high_price=13.0, low_price=12.0, open_price=12.5,
                  close_price=12.75, bar_span=60)
    svc(tick)
    svc(bar)
    tick_view, bar_view = keeper.kept
    assert type(tick_view) is TickData and type(bar_view) is BarData
    books = (tick_view.bid, tick_view.ask)
    assert all(type(book) is OrderBook for book in books)
    del tick, bar
    gc.collect()
    TickData(ticker="REUSE", timestamp=TS, last_price=0.0, bid_price_1=1.0, ask_price_1=2.0)
    assert [tuple(level) for level in books[0]] == [(12.4, 5.0, 1), (12.3, 0.0, 1)]
    assert books[1].at_level(0) == (12.6, 7.0, 1) and tick_view.best_ask_price == 12.6
    assert tick_view.bid is books[0] and tick_view.last_price == 12.5
    assert (bar_view.close_price, bar_view.bar_span_seconds, bar_view.ticker) == (12.75, 60.0, "KEPT")
    del keeper, tick_view, bar_view, books
    gc.collect()


def test_parts_of_tick_views_that_monitors_keep():
    # A monitor that keeps only a tick view's book, or a lite view made from
    # it, still reads the values of the dispatch after the source died.
    from vantorra.base.datumcore.quotebook import TickData

    class Parts(Rec):
        def __call__(self, market_data, **kwargs):
            self.kept.append((market_data.bid, market_data.lite(copy=False)))

    svc = MarketDataService()
    keeper = Parts("parts", "parts")
    svc.add_monitor(keeper)
    tick = TickData(ticker="PART", timestamp=TS, last_price=12.5, bid_price_1=12.4, bid_volume_1=5.0)
    svc(tick)
    del tick
    gc.collect()
    TickData(ticker="REUSE", timestamp=TS, last_price=0.0, bid_price_1=1.0, ask_price_1=2.0)
    ((bid, lite),) = keeper.kept
    assert list(bid) == [(12.4, 5.0, 1)]
    assert (lite.ticker, lite.last_price, lite.bid_price) == ("PART", 12.5, 12.4)
