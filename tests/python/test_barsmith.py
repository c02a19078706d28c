"""barsmith's candlestick bars: BarData and DailyBar made from Python and
wrapped from C records through datumcore's bar_from_header hook, their
properties, item access, text forms and trading-time boundaries under the
DEFAULT and CN profiles, and their handling of bad input and missing records."""
import copy
import ctypes
import datetime as dt
import math
import pickle

import pytest

from support import AP_DEALLOC_MAGIC, AP_MAGIC, execute_into_fresh_module, run_python, table_entry

from vantorra.base.datumcore import barsmith, datumcore, memplex
from vantorra.base.datumcore.barsmith import BarData, DailyBar
from vantorra.exchange_profile import venuecal
from vantorra_testing import datumcore_probe as probe
from vantorra_testing import runtime_probe

TS = 1704441600.0  # 2024-01-05 08:00:00 UTC
FIELDS = dict(ticker="AAPL", timestamp=TS, high_price=11.0, low_price=9.0, open_price=10.0, close_price=10.5,
              volume=100.0, notional=1050.0, trade_count=7)
DAILY_FIELDS = dict(ticker="A", market_date=dt.date(2024, 1, 5), high_price=2.0, low_price=1.0, open_price=1.5,
                    close_price=1.8)
ITEM_KEYS = ("high_price", "low_price", "open_price", "close_price", "volume", "notional", "trade_count")


def B(**kw):
    return BarData(**{**FIELDS, **kw})


def D(**kw):
    return DailyBar(**{**DAILY_FIELDS, **kw})


def view_of(bar):
    """A non-owning object over the bar's record, made by datumcore's c_from_header."""
    return probe.wrap(bar.data_addr, 0)


def magic(record_address):
    return ctypes.c_uint64.from_address(record_address - 48).value


def hook_function():
    """datumcore's bar_from_header hook as barsmith left it, callable from Python."""
    variable = runtime_probe.import_capsule("vantorra.base.datumcore.datumcore", "bar_from_header",
                                            "c_from_header_func", "variable")
    address = ctypes.c_void_p.from_address(variable).value
    assert address
    return ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(address)


class TotalNinety(dt.timedelta):
    def total_seconds(self):
        return 90


@pytest.fixture(params=["DEFAULT", "CN"])
def profile(request):
    """Each profile active in turn; DEFAULT again after."""
    chosen = getattr(venuecal, f"PROFILE_{request.param}")
    chosen.activate()
    yield chosen
    venuecal.PROFILE_DEFAULT.activate()


def wall_clock(profile, unix_ts):
    """The profile's datetime of an instant, computed by the standard library."""
    if profile.time_zone is None:
        return dt.datetime.fromtimestamp(unix_ts, dt.timezone.utc).replace(tzinfo=None)
    return dt.datetime.fromtimestamp(unix_ts, profile.time_zone)


# (keywords over FIELDS, span in seconds, bar_type)
BAR_CASES = [
    (dict(bar_span=dt.timedelta(minutes=5)), 300.0, "Minute-Plus"),
    (dict(bar_span=30), 30.0, "Sub-Minute"),
    (dict(bar_span=60), 60.0, "Minute"),
    (dict(bar_span=61), 61.0, "Minute-Plus"),
    (dict(bar_span=3600.0), 3600.0, "Hourly"),
    (dict(bar_span=7200), 7200.0, "Hourly-Plus"),
    (dict(bar_span=-5), -5.0, "Sub-Minute"),
    (dict(bar_span="60"), 60.0, "Minute"),  # float() of the text
    (dict(bar_span=TotalNinety(days=1)), 90.0, "Minute-Plus"),  # the subclass's total_seconds counts
    (dict(start_timestamp=TS - 60), 60.0, "Minute"),
    (dict(start_timestamp=5.0, bar_span=10), 10.0, "Sub-Minute"),  # a given span wins
    (dict(start_timestamp=-0.0, bar_span=1), 1.0, "Sub-Minute"),
    (dict(volume=0.0, notional=5.0, trade_count=2**64 - 1, bar_span=120), 120.0, "Minute-Plus"),
]


@pytest.mark.parametrize("keywords, span, bar_type", BAR_CASES)
def test_bars(profile, keywords, span, bar_type):
    bar = B(**keywords)
    fields = {**FIELDS, **keywords}
    assert type(bar) is BarData and bar.ticker == "AAPL" and bar.timestamp == TS
    assert (bar.bar_span_seconds, bar.bar_type, bar.start_timestamp) == (span, bar_type, TS - span)
    assert bar.bar_span == dt.timedelta(seconds=span)
    assert [getattr(bar, key) for key in ITEM_KEYS] == [bar[key] for key in ITEM_KEYS] == [
        fields[key] for key in ITEM_KEYS]
    assert type(bar.trade_count) is int and type(bar.volume) is float
    vwap = fields["notional"] / fields["volume"] if fields["volume"] > 0 else math.nan
    assert bar.vwap == vwap or math.isnan(bar.vwap) and math.isnan(vwap)
    assert bar.bar_end_time == wall_clock(profile, TS)
    assert bar.bar_start_time == wall_clock(profile, TS - span)
    assert bar.bar_start_time.tzinfo == profile.time_zone
    assert bar.bar_end_time == venuecal.PROFILE.timestamp_to_datetime(TS)


def test_boundaries_on_the_wall_clock(profile):
    bar = B(bar_span=dt.timedelta(minutes=5))
    hour = 16 if profile is venuecal.PROFILE_CN else 8  # UTC+8, or UTC with no zone
    assert bar.bar_end_time.replace(tzinfo=None) == dt.datetime(2024, 1, 5, hour, 0)
    assert bar.bar_start_time.replace(tzinfo=None) == dt.datetime(2024, 1, 5, hour - 1, 55)
    with pytest.raises(ValueError, match=r"^unix_ts: 1e\+300 out of range\.$"):
        B(timestamp=1e300, bar_span=1).bar_end_time


@pytest.mark.parametrize("keywords, bar_type, span_error", [
    (dict(start_timestamp=math.nan), "Sub-Minute", ValueError),
    (dict(bar_span=math.nan), "Sub-Minute", ValueError),
    (dict(bar_span=math.inf), "Hourly-Plus", OverflowError),
    (dict(bar_span=-math.inf), "Sub-Minute", OverflowError),
])
def test_spans_that_are_not_finite(keywords, bar_type, span_error):
    bar = B(**keywords)
    assert bar.bar_type == bar_type
    assert not math.isfinite(bar.bar_span_seconds) and not math.isfinite(bar.start_timestamp)
    with pytest.raises(span_error):
        bar.bar_span
    with pytest.raises(ValueError, match=r"^unix_ts: (nan|inf|-inf) out of range\.$"):
        bar.bar_start_time
    assert bar.bar_end_time == venuecal.PROFILE.timestamp_to_datetime(TS)


@pytest.mark.parametrize("volume", [0.0, -1.0, math.nan])
def test_vwap_without_volume_is_nan(volume):
    assert math.isnan(B(volume=volume, bar_span=60).vwap)


@pytest.mark.parametrize("make, error, text", [
    (lambda: B(), ValueError, "Must assign either start_timestamp or bar_span or both."),
    (lambda: BarData("AAPL", **{k: v for k, v in FIELDS.items() if k != "ticker"}, bar_span=60), TypeError,
     "__init__() takes exactly 0 positional arguments (1 given)"),
    (lambda: BarData(ticker="A"), TypeError, "__init__() needs keyword-only argument timestamp"),
    (lambda: BarData(ticker="A", timestamp=TS, high_price=1.0, low_price=1.0, open_price=1.0), TypeError,
     "__init__() needs keyword-only argument close_price"),
    (lambda: B(ticker=5, bar_span=60), TypeError, "Argument 'ticker' has incorrect type (expected str, got int)"),
    (lambda: B(trade_count=-1, bar_span=60), OverflowError, None),
    (lambda: B(trade_count=2**64, bar_span=60), OverflowError, None),
    (lambda: B(trade_count=1.0, bar_span=60), TypeError, None),
    (lambda: B(high_price="11", bar_span=60), TypeError, None),
    (lambda: B(bar_span="bad"), ValueError, None),
    (lambda: B(bar_span=[60]), TypeError, None),
    (lambda: D(market_date="2024-01-05"), TypeError,
     "Argument 'market_date' has incorrect type (expected datetime.date, got str)"),
    (lambda: D(bar_span=2**31), OverflowError, None),
    (lambda: D(bar_span=1.5), TypeError, None),
    (lambda: D(timestamp=1.0), TypeError, "__init__() got multiple values for keyword argument 'timestamp'"),
    (lambda: DailyBar("A", **{k: v for k, v in DAILY_FIELDS.items() if k != "ticker"}), TypeError,
     "__init__() takes exactly 0 positional arguments (1 given)"),
    (lambda: DailyBar(ticker="A"), TypeError, "__init__() needs keyword-only argument market_date"),
])
def test_argument_errors(make, error, text):
    with pytest.raises(error) as raised:
        make()
    if text is not None:
        assert str(raised.value) == text


@pytest.mark.parametrize("make, keywords", [
    *[(B, {name: None, "bar_span": 60}) for name in ("ticker", "timestamp", *ITEM_KEYS, "start_timestamp")],
    *[(D, {name: None}) for name in ("ticker", "market_date", *ITEM_KEYS, "bar_span")],
])
def test_none_for_a_typed_argument_is_a_type_error(make, keywords):
    with pytest.raises(TypeError):
        make(**keywords)


def test_extra_keywords_become_attributes():
    for bar in (B(bar_span=60, source="x"), D(source="x", start_timestamp=3.0)):
        assert bar.source == "x" and "source" in bar.__dict__
    assert D(start_timestamp=3.0).start_timestamp == 20240104.0  # passed on, and the given span wins


def test_item_access():
    bar = B(bar_span=60)
    bar["volume"] = 5
    bar["trade_count"] = 3
    bar["close_price"] = True
    assert (bar.volume, bar.trade_count, bar.close_price) == (5.0, 3, 1.0)
    assert type(bar.volume) is float and type(bar["trade_count"]) is int
    cases = [
        (lambda: bar["vwap"], KeyError, "Can not get vwap value."),
        (lambda: bar[None], KeyError, "Can not get None value."),
        (lambda: bar.__setitem__(None, 1), KeyError, "Can not set None to the value 1."),
        (lambda: bar.__setitem__("timestamp", 1.5), KeyError, "Can not set timestamp to the value 1.5."),
        (lambda: bar[0], TypeError, "Argument 'key' has incorrect type (expected str, got int)"),
        (lambda: bar.__setitem__(b"volume", 1), TypeError,
         "Argument 'key' has incorrect type (expected str, got bytes)"),
        (lambda: bar.__setitem__("volume", "5"), TypeError, None),
        (lambda: bar.__setitem__("trade_count", -1), OverflowError, None),
        (lambda: bar.__delitem__("volume"), NotImplementedError,
         "Subscript deletion not supported by vantorra.base.datumcore.barsmith.BarData"),
    ]
    for operation, error, text in cases:
        with pytest.raises(error) as raised:
            operation()
        if text is not None:
            assert raised.value.args[0] == text
    assert bar.volume == 5.0 and bar.trade_count == 3  # failed writes changed nothing
    with pytest.raises(AttributeError):
        bar.close_price = 1.0


def test_views_share_the_record_both_ways():
    bar = B(bar_span=60)
    view = view_of(bar)
    assert type(view) is BarData and view.data_addr == bar.data_addr
    view["close_price"] = 99.0
    bar["volume"] = 1.0
    assert (bar.close_price, view.volume) == (99.0, 1.0)
    del view
    assert bar.close_price == 99.0  # the view never released the record
    twin = copy.copy(bar)  # through c_from_header with owner 1
    assert type(twin) is BarData and twin.data_addr != bar.data_addr and twin.close_price == 99.0


# (timestamp, class) of records wrapped through the hook: below 100,000,000 is a date.
HOOK_CASES = [(20240105.0, DailyBar), (TS, BarData), (99999999.0, DailyBar), (100000000.0, BarData),
              (math.nan, BarData), (0.0, DailyBar), (-1.0, DailyBar)]


@pytest.mark.parametrize("timestamp, cls", HOOK_CASES)
@pytest.mark.parametrize("owner", [0, 1])
def test_hook_wraps_records_by_timestamp(timestamp, cls, owner):
    address = probe.make_record(40, "REC", timestamp)
    wrapped = probe.wrap(address, owner)
    assert type(wrapped) is cls and wrapped.data_addr == address and wrapped.ticker == "REC"
    assert wrapped.close_price == 0.0
    assert wrapped.__dict__ == {}
    del wrapped
    if owner == 0:
        assert magic(address) == AP_MAGIC
        probe.free_record(address)


def test_hook_called_directly():
    bar_from_header = hook_function()
    assert bar_from_header(None, 0) is None
    bar = B(bar_span=60)
    view = bar_from_header(bar.data_addr, 0)
    assert type(view) is BarData and view.close_price == 10.5


# (timestamp in the record, market_date or the error reading it)
DATE_CASES = [(20240105.0, dt.date(2024, 1, 5)), (20240229.9, dt.date(2024, 2, 29)),
              (20230229.0, ValueError), (5.0, ValueError), (-1.0, OverflowError)]


@pytest.mark.parametrize("timestamp, expected", DATE_CASES)
def test_daily_bar_dates_from_records(timestamp, expected):
    daily = probe.wrap(probe.make_record(40, "D", timestamp), 1)
    assert type(daily) is DailyBar
    if isinstance(expected, type):
        with pytest.raises(expected):
            daily.market_date
    else:
        assert daily.market_date == daily.market_time == daily.bar_end_time == expected
        assert type(daily.market_time) is dt.date


def test_market_date_reads_the_timestamp_attribute():
    class Stamped(DailyBar):
        timestamp = property(lambda self: 20200301.0)

    stamped = Stamped(**DAILY_FIELDS)
    assert stamped.market_date == stamped.bar_end_time == dt.date(2020, 3, 1)
    assert stamped.bar_start_time == dt.date(2020, 2, 29)
    assert repr(stamped).startswith("<Stamped>([2020-03-01] A,")
    Stamped.timestamp = property(lambda self: math.nan)
    with pytest.raises(ValueError):
        stamped.market_date


@pytest.mark.parametrize("span, bar_type, start, start_timestamp", [
    (1, "Daily", dt.date(2024, 1, 4), 20240104.0),
    (5, "Daily-Plus", dt.date(2023, 12, 31), 20240100.0),  # calendar days; the number is kept as it is
    (40, "Daily-Plus", dt.date(2023, 11, 26), 20240065.0),
])
def test_daily_bars(span, bar_type, start, start_timestamp):
    daily = D(bar_span=span)
    assert isinstance(daily, BarData) and daily.timestamp == 20240105.0
    assert (daily.bar_type, daily.bar_start_time, daily.start_timestamp) == (bar_type, start, start_timestamp)
    assert daily.bar_span == dt.timedelta(days=span) and daily.bar_span_seconds == float(span)
    assert daily["close_price"] == 1.8 and math.isnan(daily.vwap)
    assert D(market_date=dt.datetime(2024, 1, 5, 15, 30), bar_span=span).timestamp == 20240105.0


@pytest.mark.parametrize("span, text", [(0, "0.0"), (-3, "-3.0")])
def test_daily_bar_type_of_a_short_span(span, text):
    with pytest.raises(ValueError) as raised:
        D(bar_span=span).bar_type
    assert str(raised.value) == f"Invalid bar_span for DailyBar! Expect an int greater or equal to 1, got {text}."


class MyBar(BarData):
    close_price = property(lambda self: 99.0)


class MyDaily(DailyBar):
    pass


def test_repr():
    bar = B(bar_span=60)
    assert repr(bar) == (f"<BarData>([{bar.market_time:%Y-%m-%d %H:%M:%S}] AAPL, open=10.0, high=11.0, low=9.0, "
                         "close=10.5, volume=100.0)")
    mine = MyBar(**FIELDS, bar_span=60)
    assert repr(mine).startswith("<MyBar>([2024-01-05 08:00:00] AAPL,") and "close=99.0" in repr(mine)
    assert repr(D()) == "<DailyBar>([2024-01-05] A, open=1.5, high=2.0, low=1.0, close=1.8, volume=0.0)"
    assert repr(D(bar_span=5)) == "<DailyBar>([2024-01-05] A, span=5d, open=1.5, high=2.0, low=1.0, close=1.8, volume=0.0)"
    assert repr(MyDaily(**DAILY_FIELDS)).startswith("<MyDaily>([2024-01-05] A, open=1.5")


# Spans a daily record can carry (made as BarData at a YYYYMMDD stamp, read
# through a DailyBar view), and how repr shows them.
@pytest.mark.parametrize("span, text", [
    (1.0, ""), (1.9, ""), (5.0, ", span=5d"), (0.5, ", span=0d"), (2.5, ", span=2d"),
    (-3.0, ", span=-3d"), (-0.5, ", span=-0.5d"), (math.nan, ", span=nand"), (math.inf, ", span=infd"),
    (1e300, ", span=1e+300d"), (2.0**64, ", span=1.8446744073709552e+19d"),
    (2.0**64 - 2048, ", span=18446744073709549568d"),
])
def test_daily_repr_of_any_span(span, text):
    record = BarData(**{**FIELDS, "ticker": "A", "timestamp": 20240105.0}, bar_span=span)
    view = view_of(record)
    assert type(view) is DailyBar
    assert repr(view) == f"<DailyBar>([2024-01-05] A{text}, open=10.0, high=11.0, low=9.0, close=10.5, volume=100.0)"


READERS = [
    *[lambda bar, name=name: getattr(bar, name) for name in (
        "high_price", "low_price", "open_price", "close_price", "volume", "notional", "trade_count",
        "start_timestamp", "bar_span_seconds", "bar_span", "vwap", "bar_type", "bar_start_time", "bar_end_time",
        "market_time", "ticker", "timestamp")],
    lambda bar: bar["close_price"],
    lambda bar: bar.__setitem__("close_price", 1.0),
]


@pytest.mark.parametrize("cls", [BarData, DailyBar, MyDaily])
def test_objects_without_a_record(cls):
    empty = cls.__new__(cls)
    assert repr(empty) == f"<{cls.__name__}>(Uninitialized)"
    readers = READERS + ([lambda bar: bar.market_date] if issubclass(cls, DailyBar) else [])
    for read in readers:
        with pytest.raises(ValueError, match=f"^{cls.__name__} has no record$"):
            read(empty)


@pytest.mark.parametrize("make", [lambda: B(bar_span=60), D, lambda: BarData.__new__(BarData)])
def test_pickling_is_refused(make):
    bar = make()
    text = "^self.header cannot be converted to a Python object for pickling$"
    with pytest.raises(TypeError, match=text):
        pickle.dumps(bar)
    with pytest.raises(TypeError, match=text):
        bar.__setstate__({})


def test_second_init_keeps_the_old_record_until_the_object_dies():
    with memplex.MDConfigContext("heap"):
        bar = B(bar_span=60)
        first = bar.data_addr
        view = view_of(bar)
        bar.__init__(**{**FIELDS, "close_price": 20.0}, bar_span=120)
        second = bar.data_addr
        assert second != first and (bar.close_price, bar.bar_span_seconds) == (20.0, 120.0)
        assert view.close_price == 10.5 and magic(first) == AP_MAGIC  # the view still reads the old record
        del view
        assert magic(first) == AP_MAGIC
        del bar
        assert (magic(first), magic(second)) == (AP_DEALLOC_MAGIC, AP_DEALLOC_MAGIC)


class FailingSpan(dt.timedelta):
    def total_seconds(self):
        raise ArithmeticError("no seconds")


@pytest.mark.parametrize("keywords, error", [
    (dict(bar_span="bad"), ValueError), (dict(), ValueError), (dict(bar_span=FailingSpan(1)), ArithmeticError),
])
def test_failed_constructions_release_their_record(keywords, error):
    with memplex.MDConfigContext("heap"):
        bar = B(bar_span=60)
        address = bar.data_addr
        del bar  # its block is the next one handed out
        for _ in range(3):
            with pytest.raises(error):
                B(**keywords)
        assert B(bar_span=60).data_addr == address


@pytest.mark.parametrize("make", [lambda: B(bar_span=60), D])
def test_allocation_failure_raises_memory_error(make):
    previous = probe.set_default_allocator(probe.failing_descriptor())
    try:
        with pytest.raises(MemoryError, match="^Failed to allocate 136 bytes for a BarData record$"):
            make()
    finally:
        probe.set_default_allocator(previous)


def test_module():
    assert (barsmith.BarData, barsmith.DailyBar) == (BarData, DailyBar)
    assert BarData.__module__ == DailyBar.__module__ == "vantorra.base.datumcore.barsmith"
    assert DailyBar.__base__ is BarData and BarData.__base__ is datumcore.MarketData
    assert BarData.__basicsize__ == DailyBar.__basicsize__ == datumcore.MarketData.__basicsize__ == 56
    assert not hasattr(barsmith, "__capi__")
    assert BarData.__doc__.startswith("BarData(str ticker, *, double timestamp,")
    assert DailyBar.__doc__.startswith("DailyBar(str ticker, *, date market_date,")
    # Both tables are MarketData's five entries, unchanged.
    for slot in range(5):
        entries = {ctypes.cast(table_entry(cls, slot, ctypes.c_void_p), ctypes.c_void_p).value
                   for cls in (datumcore.MarketData, BarData, DailyBar)}
        assert len(entries) == 1
    with pytest.raises(ImportError, match="^Module 'barsmith' has already been imported. "
                                          "Re-initialisation is not supported.$"):
        execute_into_fresh_module(barsmith)


def test_failed_load_leaves_the_hook_unset():
    result = run_python("""
        import sys
        sys.modules["lumic.allocator_protocol.twinport"] = None
        try:
            from vantorra.base.datumcore import barsmith
        except ImportError:
            pass
        else:
            raise SystemExit("barsmith loaded")
        from vantorra_testing import datumcore_probe as probe
        print(type(probe.wrap(probe.make_record(40, "X", 1704441600.0), 1)).__name__)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MarketData"]
