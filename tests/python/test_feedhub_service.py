"""MarketDataService, the feedhub module and backfeed's InternalData: first
sight with its log line, prices by type, the clock, internal data, the
monitor registry, growth past the first table, subclass replacements
through the C method table, every fixed text, and the mended faults (first
sight rolls back, planted indices raise, record-less objects are refused,
popping an unknown name removes nothing, release after the collector's
clear)."""
import ctypes
import gc
import importlib
import math
import pickle
import sys

import pytest

from feedhub_support import TS, RecLog, Rec, make_record, write_double
from support import execute_into_fresh_module, run_python

from vantorra.base.datumcore import backfeed, datumcore
from vantorra.base.datumcore.backfeed import InternalData
from vantorra.engine import feedhub
from vantorra.engine.feedhub import MarketDataService, MonitorManager
from vantorra.exchange_profile import venuecal
from vantorra_testing import datumcore_probe as probe

MARKET_DATA = "vantorra.base.datumcore.datumcore.MarketData"


@pytest.fixture
def log(monkeypatch):
    recorder = RecLog()
    monkeypatch.setattr(feedhub, "LOGGER", recorder)
    return recorder


@pytest.fixture
def svc(log):
    return MarketDataService()


class S(str):
    pass


def test_fresh_service():
    svc = MarketDataService()
    assert svc.profile is venuecal.PROFILE
    assert math.isnan(svc.timestamp)
    assert len(svc) == 0 == svc.n_subscribed and not svc
    assert svc.market_time is None and svc.market_date is None
    assert svc.subscriptions == {} and svc.monitor == {} and svc.market_price == {}
    assert type(svc.monitor_manager) is MonitorManager and svc.monitor_manager.monitor == {}
    assert MarketDataService.__basicsize__ == 88
    assert MarketDataService(venuecal.PROFILE_CN).profile is venuecal.PROFILE_CN
    for name in ["subscriptions", "profile", "timestamp", "n_subscribed", "monitor", "monitor_manager"]:
        with pytest.raises(AttributeError):
            setattr(svc, name, None)


def test_first_sight_prices_and_clock(svc, log):
    for i, (ticker, close) in enumerate([("AAPL", 10.0), ("AAPL", 11.0), ("MSFT", 20.0), ("AAPL", 12.0)]):
        svc(make_record(40, ticker, TS + i, close))
    assert log.lines == [("info", "MDS confirmed [AAPL] <BarData> subscribed!"),
                         ("info", "MDS confirmed [MSFT] <BarData> subscribed!")]
    assert svc.subscriptions == {"AAPL": 0, "MSFT": 1} and len(svc) == 2
    assert svc.get_market_price("AAPL") == 12.0 and svc.get_market_price("MSFT") == 20.0
    assert svc.market_price == {"AAPL": 12.0, "MSFT": 20.0}
    assert svc.timestamp == TS + 3
    assert svc.market_time == venuecal.PROFILE.timestamp_to_datetime(TS + 3)
    assert svc.market_date == svc.market_time.date()
    assert math.isnan(svc.get_market_price("NOPE"))


# (type code, price, accepted, name in the confirmation line, price kept)
TYPES = [
    (20, 7.5, True, "TransactionData", 7.5), (30, 7.5, True, "OrderData", 7.5),
    (31, 7.5, True, "TickDataLite", 7.5), (32, 7.5, True, "TickData", 7.5), (40, 7.5, True, "BarData", 7.5),
    (50, 7.5, False, "TradeReport", 7.5), (51, 7.5, False, "TradeInstruction", 7.5),
    (0, None, False, "GenericMarketData", 0.0), (10, None, False, "GenericMarketData", 0.0),
    (99, None, False, "GenericMarketData", 0.0),
]


@pytest.mark.parametrize("dtype, price, accepted, name, kept", TYPES, ids=[str(t[0]) for t in TYPES])
def test_records_by_type(svc, log, dtype, price, accepted, name, kept):
    monitor = Rec()
    svc.add_monitor(monitor)
    record = make_record(dtype, "R", TS, price)
    if accepted:
        svc.on_market_data(record)
        assert svc.timestamp == TS and [seen[:2] for seen in monitor.seen] == [(type(record).__name__, TS)]
    else:
        with pytest.raises(ValueError) as error:
            svc.on_market_data(record)
        assert str(error.value) == f"Unknown md_data_type {dtype}"
        # the entry counts the record, but neither clock nor monitors move
        assert math.isnan(svc.timestamp) and monitor.seen == []
    assert log.lines == [("info", f"MDS confirmed [R] <{name}> subscribed!")]
    assert svc.get_market_price("R") == kept and svc.market_price == {"R": kept}


def test_internal_data(svc, log):
    monitor = Rec()
    svc.add_monitor(monitor)
    internal = InternalData("X", TS, -42)
    with pytest.raises(TypeError) as error:
        svc.on_market_data(internal)
    assert str(error.value) == "Internal data must be passed in using on_internal_data method"
    with pytest.raises(TypeError):
        svc(internal)
    assert len(svc) == 0 and monitor.seen == []
    svc.on_internal_data(internal)
    svc.on_internal_data(internal_data=internal)
    assert [seen[:2] for seen in monitor.seen] == [("InternalData", TS)] * 2
    view = monitor.kept[0]
    assert view is not internal and view.code == -42 and view.ticker == "X"
    assert len(svc) == 0 and math.isnan(svc.timestamp) and log.lines == []


def test_argument_errors(svc):
    bar = make_record(40)
    cases = [
        (lambda: svc.on_market_data(None),
         f"Argument 'market_data' has incorrect type (expected {MARKET_DATA}, got NoneType)"),
        (lambda: svc.on_market_data(), "on_market_data() takes exactly 1 positional argument (0 given)"),
        (lambda: svc.on_market_data(bar, bar), "on_market_data() takes exactly 1 positional argument (2 given)"),
        (lambda: svc.on_market_data(bar, market_data=bar),
         "on_market_data() got multiple values for keyword argument 'market_data'"),
        (lambda: svc(None), f"Argument 'market_data' has incorrect type (expected {MARKET_DATA}, got NoneType)"),
        (lambda: svc(), "__call__() takes exactly 1 positional argument (0 given)"),
        (lambda: svc(data=bar), "__call__() got an unexpected keyword argument 'data'"),
        (lambda: svc.on_internal_data(bar),
         "Argument 'internal_data' has incorrect type (expected vantorra.base.datumcore.backfeed.InternalData, "
         f"got {type(bar).__module__}.{type(bar).__name__})"),
        (lambda: MarketDataService(1, 2), "__cinit__() takes at most 1 positional argument (2 given)"),
        (lambda: MarketDataService(x=1), "__cinit__() got an unexpected keyword argument 'x'"),
        (lambda: MarketDataService(profile=3),
         "Argument 'profile' has incorrect type (expected vantorra.exchange_profile.venuecal.ExchangeProfile, "
         "got int)"),
        (lambda: svc.set_manager(None),
         "Argument 'manager' has incorrect type (expected vantorra.engine.feedhub.MonitorManager, got NoneType)"),
        (lambda: svc.get_market_price(None), "Argument 'ticker' has incorrect type (expected str, got NoneType)"),
        (lambda: svc.get_market_price(b"AAPL"), "Argument 'ticker' has incorrect type (expected str, got bytes)"),
        (lambda: svc.pop_monitor(1, 2, 3, 4), "pop_monitor() takes at most 3 positional arguments (4 given)"),
        (lambda: svc.pop_monitor(monitor_name=5),
         "Argument 'monitor_name' has incorrect type (expected str, got int)"),
        (lambda: svc.clear(1), "clear() takes exactly 0 positional arguments (1 given)"),
        (lambda: svc.clear(x=1), "clear() got an unexpected keyword argument 'x'"),
        (lambda: svc.add_monitor(), "add_monitor() takes exactly 1 positional argument (0 given)"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError) as error:
            call()
        assert str(error.value) == text
    for call in [lambda: svc.get_market_price(S("AAPL")), lambda: svc.pop_monitor(monitor_name=S("m"))]:
        with pytest.raises(TypeError) as error:
            call()
        assert "expected str, got S" in str(error.value) and error.value.__notes__
    assert len(svc) == 0


def test_record_less_objects_are_refused(svc):
    empty_market_data = datumcore.MarketData.__new__(datumcore.MarketData)
    empty_internal = InternalData()
    for call, name in [(lambda: svc.on_market_data(empty_market_data), "MarketData"),
                       (lambda: svc(empty_market_data), "MarketData"),
                       (lambda: svc.on_internal_data(empty_internal), "InternalData")]:
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == f"{name} has no record"
    assert len(svc) == 0


def test_records_without_a_readable_ticker(svc):
    with pytest.raises(ValueError):
        svc(make_record(40, None))
    bad_text = ctypes.create_string_buffer(b"\xff\xfeX")
    bar = make_record(40, "ok")
    ctypes.c_void_p.from_address(bar.data_addr + 8).value = ctypes.addressof(bad_text)
    with pytest.raises(UnicodeDecodeError):
        svc(bar)
    assert len(svc) == 0 and svc.subscriptions == {}


def test_nan_timestamp_and_price(svc):
    svc(make_record(40, "N", math.nan, math.nan))
    assert math.isnan(svc.timestamp) and svc.market_time is None
    assert math.isnan(svc.get_market_price("N")) and math.isnan(svc.market_price["N"])


def test_monitors_share_one_view_and_disabled_ones_are_skipped(svc):
    first, off, last = Rec("a"), Rec("off"), Rec("z")
    off.enabled = False
    for monitor in (first, off, last):
        svc.add_monitor(monitor)
    bar = make_record(40)
    svc(bar)
    svc(market_data=bar)
    assert off.seen == []
    assert [seen[2] for seen in first.seen] == [seen[2] for seen in last.seen]
    assert first.seen[0][2] != first.seen[1][2]  # one view per record
    assert all(view is not bar for view in first.kept)


def test_monitor_errors_propagate_after_the_update(svc):
    class Boom(Rec):
        def __call__(self, market_data, **kwargs):
            raise LookupError("boom")

    after = Rec("after")
    svc.add_monitor(Boom("boom"))
    svc.add_monitor(after)
    with pytest.raises(LookupError, match="boom"):
        svc(make_record(40, "B", TS, 3.0))
    assert svc.get_market_price("B") == 3.0 and svc.timestamp == TS and after.seen == []


def test_add_monitor(svc):
    first = Rec("m", "m1")
    svc.add_monitor(first)
    with pytest.raises(KeyError) as error:
        svc.add_monitor(Rec("other", "m1"))
    assert error.value.args == ("monitor_id m1 already exists.",)
    assert svc.monitor == {"m1": first} and svc.monitor_manager.monitor == {"m1": first}
    svc(make_record(40))
    assert len(first.seen) == 1
    with pytest.raises(AttributeError):
        svc.add_monitor(object())


def test_pop_monitor(svc, log):
    a, b, c = Rec("m", "a"), Rec("m", "b"), Rec("solo", "c")
    for monitor in (a, b, c):
        svc.add_monitor(monitor)
    assert svc.pop_monitor() is None
    assert log.lines == [("error", "must assign a monitor, or monitor_id, or monitor_name to pop.")]
    svc.pop_monitor(monitor_name="m")  # the later of the two named "m"
    assert list(svc.monitor) == ["a", "c"] == list(svc.monitor_manager.monitor) and len(log.lines) == 1
    svc.pop_monitor(c)
    svc.pop_monitor(monitor_id="a")
    assert svc.monitor == {} == svc.monitor_manager.monitor
    with pytest.raises(KeyError) as error:
        svc.pop_monitor(monitor_id="nope")
    assert error.value.args == ("nope",)


def test_pop_of_an_unknown_name_removes_nothing(svc, log):
    class Duck:
        name = "duck"
        monitor_id = None
        enabled = True
        value = {}

        def __call__(self, market_data):
            pass

    duck = Duck()
    svc.add_monitor(duck)
    with pytest.raises(KeyError) as error:
        svc.pop_monitor(monitor_name="ghost")
    assert error.value.args == (None,)
    assert log.lines == [("error", "monitor_name ghost not registered.")]
    assert svc.monitor == {None: duck} == svc.monitor_manager.monitor


def test_set_manager(svc):
    monitors = [Rec(f"m{i}", f"id{i}") for i in range(3)]
    for monitor in monitors:
        svc.add_monitor(monitor)
    old, new = svc.monitor_manager, MonitorManager()
    svc.set_manager(new)
    assert svc.monitor_manager is new and old.monitor == {}
    assert list(new.monitor) == list(svc.monitor) == ["id0", "id1", "id2"]
    svc(make_record(40))
    assert all(len(monitor.seen) == 1 for monitor in monitors)


def test_clear_after_traffic(svc, log):
    svc.add_monitor(Rec())
    svc(make_record(40, "AAPL"))
    svc(make_record(40, "MSFT"))
    manager = svc.monitor_manager
    svc.clear()
    assert len(svc) == 0 and svc.subscriptions == {} == svc.monitor and manager.monitor == {}
    assert math.isnan(svc.timestamp) and svc.market_time is None and svc.market_price == {}
    svc(make_record(40, "MSFT"))
    assert svc.subscriptions == {"MSFT": 0} and log.lines[-1] == ("info", "MDS confirmed [MSFT] <BarData> subscribed!")
    assert len(log.lines) == 3


def test_growth_past_the_first_tables(monkeypatch):
    monkeypatch.setattr(feedhub, "LOGGER", type("Quiet", (), {"info": lambda self, text: None})())
    svc = MarketDataService()
    for count in (65_536, 131_071):
        for i in range(len(svc), count):
            svc(make_record(40, f"T{i}", TS, i + 1.0))
        assert svc.n_subscribed == count and svc.subscriptions[f"T{count - 1}"] == count - 1
        for i in (0, 65_534, 65_535, count - 1):
            assert svc.get_market_price(f"T{i}") == i + 1.0
    svc.clear()
    assert len(svc) == 0


def test_subscript_len_and_iteration(svc):
    monitor = Rec("m", "mid")
    numbered = Rec("n", 7)
    svc.add_monitor(monitor)
    svc.add_monitor(numbered)
    svc(make_record(40))
    assert svc["mid"] is monitor and svc[7] is numbered and len(svc) == 1
    for key in ("missing", 0, ("a", "b")):
        with pytest.raises(KeyError) as error:
            svc[key]
        assert error.value.args == (key,)
    with pytest.raises(KeyError):
        list(svc)


def test_subclass_replacements_run_through_the_table(log):
    hits = []

    class Sub(MarketDataService):
        def __init__(self, a=None, b=None):
            super().__init__()

        def clear(self):
            hits.append("clear")
            super().clear()

        def pop_monitor(self, monitor=None, monitor_id=None, monitor_name=None):
            hits.append(("pop", monitor_id))
            super().pop_monitor(monitor, monitor_id, monitor_name)

        def on_market_data(self, market_data):
            hits.append("on_market_data")

        def get_market_price(self, ticker):
            return 1

    sub = Sub()
    sub.add_monitor(Rec("m", "x"))
    sub.set_manager(MonitorManager())
    sub(make_record(40, "A", TS, 5.0))  # calling goes straight to the C path
    assert hits == [("pop", "x")] and sub.market_price == {"A": 5.0}
    assert sub.get_market_price("A") == 1
    del sub
    gc.collect()
    assert hits == [("pop", "x"), "clear"]
    with pytest.raises(TypeError) as error:
        Sub(1, 2)
    assert str(error.value) == "__cinit__() takes at most 1 positional argument (2 given)"


def test_errors_while_released_are_unraisable(monkeypatch):
    class Failing(MarketDataService):
        def clear(self):
            raise RuntimeError("no clear")

    caught = []
    monkeypatch.setattr(sys, "unraisablehook", caught.append)
    service = Failing()
    service(make_record(40, "LEFT"))  # the table is freed whatever clear did
    del service
    gc.collect()
    assert len(caught) == 1
    assert str(caught[0].exc_value) == "no clear"
    assert caught[0].object == "vantorra.engine.feedhub.MarketDataService.__dealloc__"
    # The traceback holds the failing frame and with it the service: it lives
    # on, whole, until that reference goes.
    frame = caught[0].exc_traceback.tb_frame
    kept = frame.f_locals["self"]
    assert type(kept) is Failing and kept.subscriptions == {"LEFT": 0} and len(kept) == 1
    del kept, frame
    caught.clear()
    gc.collect()


@pytest.mark.parametrize("cls", [MarketDataService, MonitorManager])
def test_pickling_is_refused_and_subclasses_keep_their_type(cls):
    with pytest.raises(TypeError) as error:
        pickle.dumps(cls())
    assert str(error.value) == "no default __reduce__ due to non-trivial __cinit__"
    sub = type("Sub", (cls,), {})
    before = sys.getrefcount(sub)
    for _ in range(5):
        sub()
    gc.collect()
    assert sys.getrefcount(sub) == before


def test_first_sight_rolls_back_when_the_log_line_fails(svc, monkeypatch):
    monkeypatch.setattr(feedhub, "LOGGER", object())
    with pytest.raises(AttributeError):
        svc(make_record(40, "A", TS, 1.0))
    assert svc.subscriptions == {} and len(svc) == 0
    monkeypatch.setattr(feedhub, "LOGGER", RecLog())
    svc(make_record(40, "B", TS, 2.0))
    svc(make_record(40, "A", TS, 3.0))
    assert svc.subscriptions == {"B": 0, "A": 1}
    assert svc.get_market_price("B") == 2.0 and svc.get_market_price("A") == 3.0


def test_first_sight_refuses_a_logger_that_changes_the_table(svc, monkeypatch):
    class Reentrant(RecLog):
        def info(self, text):
            super().info(text)
            if len(self.lines) == 1:
                svc(make_record(40, "INNER", TS, 9.0))

    monkeypatch.setattr(feedhub, "LOGGER", Reentrant())
    with pytest.raises(RuntimeError, match="subscription table changed"):
        svc(make_record(40, "OUTER", TS, 1.0))
    assert svc.subscriptions == {"INNER": 0} and svc.get_market_price("INNER") == 9.0
    svc(make_record(40, "OUTER", TS, 1.0))
    assert svc.subscriptions == {"INNER": 0, "OUTER": 1} and svc.get_market_price("OUTER") == 1.0


@pytest.mark.parametrize("planted", [5, -1, 2**70, "0", None, 1.0, 1], ids=repr)
def test_planted_indices_raise(svc, planted):
    svc(make_record(40, "A", TS, 1.0))
    svc(make_record(40, "B", TS, 2.0))
    svc.subscriptions["A"] = planted  # 1 is B's entry, not A's
    with pytest.raises(RuntimeError, match="subscription table corrupted"):
        svc(make_record(40, "A", TS, 3.0))
    with pytest.raises(RuntimeError, match="subscription table corrupted"):
        svc.get_market_price("A")
    assert svc.get_market_price("B") == 2.0 and svc.market_price == {"A": 1.0, "B": 2.0}
    svc.subscriptions["B\0A"] = 1  # a text no record can carry never reads B's entry
    assert math.isnan(svc.get_market_price("B\0A"))


def test_a_remembered_entry_is_checked_again(log):
    """A ticker's record reaches the entry its last record reached only in
    the same service, while the dict still gives the same index and no table
    was freed since."""
    first, second = MarketDataService(), MarketDataService()
    for service, price in [(first, 1.0), (first, 2.0), (second, 5.0), (second, 6.0), (first, 3.0)]:
        service(make_record(40, "A", TS, price))  # index 0 in both, each with its own copy
    assert first.market_price == {"A": 3.0} and second.market_price == {"A": 6.0}

    second(make_record(40, "A", TS, 7.0))
    b_record = make_record(40, "B", TS, 8.0)
    second.clear()
    second(b_record)  # B's copy may sit where A's was
    second.subscriptions["A"] = 0
    with pytest.raises(RuntimeError, match="subscription table corrupted"):
        second(make_record(40, "A", TS, 9.0))
    assert second.market_price == {"B": 8.0}

    first(make_record(40, "A", TS, 4.0))
    first(make_record(40, "B", TS, 10.0))
    first.subscriptions["A"] = 1
    with pytest.raises(RuntimeError, match="subscription table corrupted"):
        first(make_record(40, "A", TS, 11.0))
    assert first.market_price == {"A": 4.0, "B": 10.0}

    first.subscriptions["A"] = 0
    first(make_record(40, "A", TS, 12.0))
    third = MarketDataService()
    third(make_record(40, "B", TS, 13.0))
    third.subscriptions["A"] = 0  # B's entry in this service
    with pytest.raises(RuntimeError, match="subscription table corrupted"):
        third(make_record(40, "A", TS, 14.0))
    assert third.market_price == {"B": 13.0} and first.market_price == {"A": 12.0, "B": 10.0}


def test_ticker_slots_moving_during_the_dict_lookup(monkeypatch):
    """A key's __eq__ that feeds enough new tickers to grow (or restart) the
    per-record path's slots while a record of A is being looked up."""
    monkeypatch.setattr(feedhub, "LOGGER", type("Quiet", (), {"info": lambda self, text: None})())
    svc, other = MarketDataService(), MarketDataService()
    svc(make_record(40, "A", TS, 1.0))
    svc(make_record(40, "A", TS, 2.0))

    class Feeding(str):
        fed = False

        def __eq__(self, key):
            if not Feeding.fed:
                Feeding.fed = True
                for i in range(131_073):
                    other(make_record(40, f"moving{i}"))
            return str.__eq__(self, key)

        __hash__ = str.__hash__

    svc.subscriptions[Feeding("A")] = svc.subscriptions.pop("A")
    svc(make_record(40, "A", TS, 3.0))
    assert Feeding.fed and other.n_subscribed == 131_073
    assert svc.market_price == {"A": 3.0}
    svc(make_record(40, "A", TS, 4.0))
    assert svc.market_price == {"A": 4.0}


def test_cycles_through_monitors_are_collected(log):
    class Holder(Rec):
        pass

    for _ in range(3):
        svc = MarketDataService()
        holder = Holder()
        holder.service = svc
        svc.add_monitor(holder)
        svc(make_record(40))
        del svc, holder
        gc.collect()


def test_module_objects_and_capsule():
    mds = feedhub.MDS
    assert isinstance(mds, MarketDataService) and mds.profile is venuecal.PROFILE
    for name in ["MonitorManager", "MarketDataService", "MarketDataMonitor", "MDS", "abc", "uuid", "Any", "LOGGER"]:
        assert hasattr(feedhub, name), name
    assert MonitorManager.__module__ == MarketDataService.__module__ == "vantorra.engine.feedhub"
    assert list(feedhub.__capi__) == ["MDS"]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    capsule = feedhub.__capi__["MDS"]
    name = ctypes.pythonapi.PyCapsule_GetName
    name.restype, name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    assert name(capsule) == b"struct MarketDataServiceObject *"
    address = get_pointer(capsule, name(capsule))
    try:
        feedhub.MDS = None
        assert ctypes.c_void_p.from_address(address).value == id(mds)
    finally:
        feedhub.MDS = mds


def test_docstrings():
    docs = {
        MarketDataService.on_internal_data: "MarketDataService.on_internal_data(self, InternalData internal_data) -> void",
        MarketDataService.on_market_data: "MarketDataService.on_market_data(self, MarketData market_data) -> void",
        MarketDataService.get_market_price: "MarketDataService.get_market_price(self, str ticker) -> double",
        MarketDataService.set_manager: "MarketDataService.set_manager(self, MonitorManager manager) -> void",
        MarketDataService.add_monitor: "MarketDataService.add_monitor(self, monitor) -> void",
        MarketDataService.pop_monitor:
            "MarketDataService.pop_monitor(self, monitor=None, monitor_id=None, str monitor_name=None) -> void",
        MarketDataService.clear: "MarketDataService.clear(self) -> void",
        MonitorManager.feed_monitor: "MonitorManager.feed_monitor(self, monitor_id, MarketData market_data) -> void",
        MonitorManager.on_market_data: "MonitorManager.on_market_data(self, MarketData market_data) -> void",
        MonitorManager.add_monitor: "MonitorManager.add_monitor(self, monitor) -> void",
        MonitorManager.pop_monitor: "MonitorManager.pop_monitor(self, monitor_id) -> void",
        MonitorManager.clear_monitors: "MonitorManager.clear_monitors(self) -> void",
        MonitorManager.start: "MonitorManager.start(self) -> void",
        MonitorManager.stop: "MonitorManager.stop(self) -> void",
        MonitorManager.clear: "MonitorManager.clear(self) -> void",
        MonitorManager.get_values: "MonitorManager.get_values(self) -> dict",
        MonitorManager.__enter__: "MonitorManager.__enter__(self)",
        MonitorManager.__exit__: "MonitorManager.__exit__(self, exc_type, exc_val, exc_tb)",
    }
    assert {method.__name__: method.__doc__ for method in docs} == {method.__name__: doc
                                                                     for method, doc in docs.items()}


def test_second_initialisation_is_refused():
    with pytest.raises(ImportError) as error:
        execute_into_fresh_module(feedhub)
    assert str(error.value) == "Module 'feedhub' has already been imported. Re-initialisation is not supported."
    assert importlib.import_module("vantorra.engine.feedhub") is feedhub


def test_load_fails_without_the_package_logger():
    result = run_python("""
        import traceback
        import vantorra.engine
        del vantorra.engine.LOGGER
        try:
            import vantorra.engine.feedhub
        except ImportError as error:
            names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            print(type(error).__name__, "init vantorra.engine.feedhub" in names)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ImportError", "True"]


def test_internal_data_stand_in():
    assert InternalData.__basicsize__ == 64 and issubclass(InternalData, datumcore.MarketData)
    assert InternalData.__module__ == "vantorra.base.datumcore.backfeed"
    internal = InternalData(ticker="T", timestamp=TS, code=2**63 - 1)
    assert (internal.ticker, internal.timestamp, internal.code) == ("T", TS, 2**63 - 1)
    assert probe.dtype_name(internal) == "InternalData"
    # the record constructor is installed: a type-1 record wraps as InternalData
    view = probe.wrap(internal.data_addr, 0)
    assert type(view) is InternalData and view.code == 2**63 - 1
    assert "backfeed" in backfeed.__name__
    with pytest.raises(TypeError):
        InternalData("T", TS)
