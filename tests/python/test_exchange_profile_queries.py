"""ExchangeProfile's session, calendar and time queries: trading-day arithmetic
with and without a calendar cache, timestamp conversions, break adjustment and
trading time, phases and day types, which profile each answer comes from, the
range_break property, the C method table entries, and the argument checks that
python -O skips.

The DEFAULT profile is active with no cache unless a test says otherwise."""
import ctypes
import os
import struct
import subprocess
import sys
import textwrap
from datetime import date, datetime, time, timedelta

import pytest

from vantorra.exchange_profile import venuecal as vc
from vantorra_testing import venuecore_control as control

EP = vc.ExchangeProfile
P, CN = vc.PROFILE, vc.PROFILE_CN
WEEK = [(2024, 1, d, 1) for d in range(8, 13)]  # Mon 2024-01-08 .. Fri 2024-01-12
CN_RECORD_SIZE = 208
# exchange_profile_t offsets of the four callbacks
TRADE_CALENDAR, AUCTION_PHASE, SESSION_PHASE, SESSION_TYPE = 176, 184, 192, 200


def table_slot(index, restype, *argtypes):
    """Slot `index` of ExchangeProfile's C method table; the first argument is the profile."""
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    table = get_pointer(EP.__dict__["__vtable__"], b"vtable")
    address = ctypes.c_void_p.from_address(table + 8 * index).value
    return ctypes.PYFUNCTYPE(restype, ctypes.py_object, *argtypes)(address)


OBJ, DBL = ctypes.py_object, ctypes.c_double
SLOTS = {
    4: (ctypes.c_int, OBJ), 5: (ctypes.c_int, DBL), 6: (ctypes.c_int, DBL), 7: (OBJ, OBJ, OBJ),
    8: (ctypes.c_int, OBJ), 9: (OBJ, DBL), 10: (OBJ, DBL), 11: (DBL, OBJ, ctypes.c_int),
    12: (DBL, DBL, ctypes.c_int), 13: (DBL, DBL), 14: (DBL, OBJ, OBJ), 15: (OBJ, OBJ, ctypes.c_size_t),
    16: (OBJ, OBJ, ctypes.c_size_t), 17: (ctypes.c_ssize_t, OBJ, OBJ), 18: (OBJ, OBJ, ctypes.c_int),
}
slot = {index: table_slot(index, *types) for index, types in SLOTS.items()}


@pytest.fixture
def week(calendar_cache):
    calendar_cache(WEEK)


@pytest.fixture
def cn_record(cn_active):
    """CN active; the CN record's bytes are restored after the test."""
    address = control.cn_address()
    saved = ctypes.string_at(address, CN_RECORD_SIZE)
    yield address
    ctypes.memmove(address, saved, CN_RECORD_SIZE)


def run_optimized(code):
    """Runs `code` under python -O with this test run's import path; returns its stdout lines."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), TZ="UTC")
    result = subprocess.run([sys.executable, "-O", "-c", textwrap.dedent(code)], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_every_slot_is_filled_and_slot_9_is_callable_from_c():
    for index in range(4, 19):
        assert table_slot(index, ctypes.c_void_p)
    assert slot[9](CN, 0.0) == datetime(1970, 1, 1, tzinfo=CN.time_zone)
    assert type(slot[9](P, 0.0)) is datetime and type(slot[10](P, 0.0)) is date


# ---------------------------------------------------------------------------
# Trading-day arithmetic

D = date(2024, 1, 6)  # a Saturday


@pytest.mark.parametrize("call, expected", [
    (lambda: P.is_trading_day(D), True),
    (lambda: P.trading_days_between(date(2024, 1, 1), date(2024, 1, 31)), 30),
    (lambda: P.trading_days_after(date(2024, 2, 28), 2), date(2024, 3, 1)),
    (lambda: P.trading_days_before(date(2024, 3, 1), 1), date(2024, 2, 29)),
    (lambda: P.nearest_trading_date(D, "next"), D),
    (lambda: P.nearest_trading_date(D, "previous"), D),
])
def test_without_a_cache_every_day_trades(call, expected):
    result = call()
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("call, expected", [
    (lambda: P.trading_days_before(date(2024, 1, 10), 1), date(2024, 1, 9)),
    (lambda: P.trading_days_before(date(2024, 1, 14), 1), date(2024, 1, 12)),
    (lambda: P.trading_days_before(date(2024, 1, 14), 2), date(2024, 1, 11)),
    (lambda: P.trading_days_before(date(2024, 1, 9), 5), date(2024, 1, 8)),
    (lambda: P.trading_days_before(date(2024, 1, 1), 1), date(2024, 1, 8)),  # before the calendar
    (lambda: P.trading_days_before(date(2024, 1, 12), 2**64 - 1), date(2024, 1, 8)),
    (lambda: P.trading_days_after(date(2024, 1, 12), 5), date(2024, 1, 12)),
    (lambda: P.trading_days_after(date(2024, 1, 7), 1), date(2024, 1, 8)),
    (lambda: P.trading_days_after(date(2024, 1, 7), 2), date(2024, 1, 9)),
    (lambda: P.trading_days_after(date(2024, 1, 8), 2**64 - 1), date(2024, 1, 12)),  # no wrap to an earlier day
    (lambda: P.nearest_trading_date(date(2024, 1, 14)), date(2024, 1, 12)),
    (lambda: P.nearest_trading_date(date(2024, 1, 10), "next"), date(2024, 1, 10)),
    (lambda: P.nearest_trading_date(date(2024, 1, 1), "next"), date(2024, 1, 8)),
    (lambda: P.is_trading_day(date(2024, 1, 13)), False),
    (lambda: P.is_trading_day(datetime(2024, 1, 9, 23)), True),
    (lambda: P.trading_days_between(date(2024, 1, 8), date(2024, 1, 12)), 4),
    (lambda: P.trading_days_between(date(2023, 1, 1), date(2024, 1, 13)), 4),  # clamped at both ends
    (lambda: P.trade_calendar_cache.n_days, 5),
])
def test_with_the_week_cache(week, call, expected):
    result = call()
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("market_date, method, shown", [
    (date(2024, 1, 14), "next", "2024-01-14"),
    (date(2024, 1, 1), "previous", "2024-01-01"),
    (datetime(2024, 1, 14, 9, 30), "next", "2024-01-14 09:30:00"),  # str() of the argument as passed
])
def test_no_nearest_trading_date(week, market_date, method, shown):
    with pytest.raises(ValueError) as raised:
        P.nearest_trading_date(market_date, method)
    assert str(raised.value) == "Can not locate a nearest trading date for " + shown


@pytest.mark.parametrize("call, error, text", [
    (lambda: P.trading_days_after(date(2024, 1, 1), 2**64 - 1), RuntimeError,
     "c_ex_profile_days_after failed with err code: -1"),
    (lambda: P.trading_days_before(date(2024, 1, 1), 2**63), RuntimeError,
     "c_ex_profile_days_before failed with err code: -1"),
    (lambda: P.trading_days_after(date(2024, 1, 1), 2**64), OverflowError, "value too large to convert to uint64_t"),
    (lambda: P.trading_days_after(date(2024, 1, 1), -1), OverflowError, "can't convert negative value to uint64_t"),
])
def test_huge_counts_fail_without_a_cache(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


@pytest.mark.parametrize("call, error, text", [
    (lambda: P.trading_days_before(date(2024, 1, 10), 1), RuntimeError,
     "c_ex_profile_calendar_lookup failed with err code: -1"),
    (lambda: P.trading_days_after(date(2024, 1, 10), 1), RuntimeError,
     "c_ex_profile_calendar_lookup failed with err code: -1"),
    (lambda: P.trading_days_between(date(2024, 1, 1), date(2024, 1, 2)), RuntimeError,
     "c_ex_profile_trading_days_between failed with err code: -1"),
    (lambda: P.nearest_trading_date(date(2024, 1, 10)), ValueError,
     "Can not locate a nearest trading date for 2024-01-10"),
])
def test_an_empty_cache_locates_nothing(calendar_cache, call, error, text):
    calendar_cache([])
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text
    assert P.is_trading_day(date(2024, 1, 10)) is False
    assert P.trading_time_between(datetime(2024, 1, 1, 1), datetime(2024, 1, 2, 2)) == 3600.0  # no whole days


@pytest.mark.parametrize("days, expected", [
    # A count of 0 (only reachable through the table, or python -O) never underflows.
    (0, {15: date(2024, 1, 10), 16: date(2024, 1, 10)}),
    (1, {15: date(2024, 1, 9), 16: date(2024, 1, 11)}),
])
def test_slot_counts_at_a_trading_day(week, days, expected):
    for index, want in expected.items():
        assert slot[index](P, date(2024, 1, 10), days) == want


@pytest.mark.parametrize("market_date, before, after", [
    (date(2024, 1, 7), date(2024, 1, 8), date(2024, 1, 8)),   # before the calendar
    (date(2024, 1, 14), date(2024, 1, 12), date(2024, 1, 12)),  # after it
    (date(2024, 1, 13), date(2024, 1, 12), date(2024, 1, 12)),
])
def test_slot_counts_of_zero_off_the_calendar(week, market_date, before, after):
    assert slot[15](P, market_date, 0) == before and slot[16](P, market_date, 0) == after


def test_session_date_arguments_are_read_by_their_record(week):
    moved = vc.SessionDate(2024, 1, 6)
    moved.override(date(2024, 1, 9))  # record 2024-01-09, date part still 2024-01-06
    assert P.is_trading_day(moved) is True
    assert P.trading_days_after(moved, 1) == date(2024, 1, 10)
    assert P.nearest_trading_date(moved, "next") == date(2024, 1, 9)
    unbound = vc.SessionDate.__new__(vc.SessionDate, 2024, 1, 11)  # no record: its date part
    assert P.trading_days_between(moved, unbound) == 2


# ---------------------------------------------------------------------------
# Timestamps, break adjustment and trading time

@pytest.mark.parametrize("ts, expected", [
    (-0.5, datetime(1969, 12, 31, 23, 59, 59, 500000)),
    (0, datetime(1970, 1, 1)),
    (True, datetime(1970, 1, 1, 0, 0, 1)),
    # A remainder that rounds up to a whole day is midnight of the next day, never hour 24.
    (-1e-20, datetime(1970, 1, 1)),
    (253402300799.0, datetime(9999, 12, 31, 23, 59, 59)),
])
def test_timestamp_to_datetime(ts, expected):
    result = P.timestamp_to_datetime(ts)
    assert result == expected and result.tzinfo is None
    assert slot[10](P, float(ts)) == expected.date()


@pytest.mark.parametrize("ts, text", [
    (float("nan"), "unix_ts: nan out of range."),
    (float("inf"), "unix_ts: inf out of range."),
    (float("-inf"), "unix_ts: -inf out of range."),
    (1e300, "unix_ts: 1e+300 out of range."),
    (253402300800.0, "unix_ts: 253402300800.0 out of range."),
    (-62135596801.0, "unix_ts: -62135596801.0 out of range."),
])
def test_timestamps_out_of_range(ts, text):
    for convert in (P.timestamp_to_datetime, lambda v: slot[9](P, v), lambda v: slot[10](P, v)):
        with pytest.raises(ValueError) as raised:
            convert(ts)
        assert str(raised.value) == text


def test_seconds_of_day_roll_over_and_stay_below_a_day():
    assert P.timestamp_to_seconds(-1e-20, break_adjusted=False) == 0.0
    assert slot[12](P, -0.5, 0) == 86399.5
    assert slot[12](P, float("nan"), 0) != slot[12](P, float("nan"), 0)  # NaN stays NaN


def test_wall_clock_follows_the_active_offset_and_the_zone_the_called_object(cn_active):
    assert P.timestamp_to_datetime(0).hour == 8
    assert P.timestamp_to_datetime(0).utcoffset() == timedelta(hours=8) and P.timestamp_to_datetime(0).timestamp() == 0
    assert vc.PROFILE_DEFAULT.timestamp_to_datetime(0) == datetime(1970, 1, 1, 8)  # naive: DEFAULT's zone
    assert P.timestamp_to_seconds(1704679200, break_adjusted=False) == 36000.0  # 10:00 +08


def test_cn_time_zone_label_while_default_is_active():
    result = CN.timestamp_to_datetime(0)
    assert result == datetime(1970, 1, 1, 0, 0, tzinfo=CN.time_zone) and result.tzinfo is CN.time_zone
    zone = CN.time_zone
    before = sys.getrefcount(zone)
    for _ in range(100):
        CN.timestamp_to_datetime(0)
    assert sys.getrefcount(zone) == before


@pytest.mark.parametrize("x, expected", [
    (34200, 0.0), (43000, 7200.0), (46800, 7200.0), (50000, 10400.0), (54000, 14400.0), (55000, 15400.0),
    (30000, -4200.0),
])
def test_break_adjustment_follows_the_active_profile(cn_active, x, expected):
    assert P.break_adjusted(x) == expected and CN.break_adjusted(x) == expected
    assert vc.PROFILE_DEFAULT.break_adjusted(x) == expected  # the active profile's breaks, whoever is asked


def test_time_to_seconds(cn_active):
    assert P.time_to_seconds(time(10, 0)) == 1800.0
    assert P.time_to_seconds(time(10, 0), break_adjusted=False) == 36000.0
    assert P.time_to_seconds(time(10, 0, 0, 500000), False) == 36000.5
    with pytest.raises(AssertionError) as raised:
        P.time_to_seconds(time(12, 0))
    assert str(raised.value) == "12:00:00 not in continuous trading session"
    with pytest.raises(AssertionError) as raised:
        P.timestamp_to_seconds(1704686400)  # 12:00 +08
    assert str(raised.value) == "1704686400.0 not in continuous trading session"


@pytest.mark.parametrize("start, end, expected", [
    (datetime(2024, 1, 8, 10), datetime(2024, 1, 8, 14), 9000.0),
    (datetime(2024, 1, 8, 14), datetime(2024, 1, 9, 10), 5400.0),
    (datetime(2024, 1, 5, 14), datetime(2024, 1, 8, 10), 5400.0),  # over a weekend: one trading day
    (1704679200, 1704679200 + 14400, 9000.0),
    (1704679200.0, 1704693600, 9000.0),
])
def test_trading_time_between(cn_active, start, end, expected):
    assert P.trading_time_between(start, end) == expected


def test_trading_time_differences_are_signed(cn_active):
    assert slot[14](P, datetime(2024, 1, 9, 10), datetime(2024, 1, 8, 14)) == -5400.0
    control.install_cache(None)  # calendar days: the ordinal difference
    assert slot[14](P, datetime(2024, 1, 10, 10), datetime(2024, 1, 8, 10)) == -28800.0


class NoonClock(datetime):
    def time(self):
        return time(12)


@pytest.mark.parametrize("start, end, text", [
    (datetime(2024, 1, 8, 14), datetime(2024, 1, 8, 10),
     "The end_time=datetime.datetime(2024, 1, 8, 10, 0) must not prior to the start_time="
     "datetime.datetime(2024, 1, 8, 14, 0)"),
    (datetime(2024, 1, 8, 12), datetime(2024, 1, 8, 14), "2024-01-08 12:00:00 not in trading session"),
    (1704679200, 1704686400, "1704686400 not in trading session"),
    (NoonClock(2024, 1, 8, 10), datetime(2024, 1, 8, 14), "2024-01-08 10:00:00 not in trading session"),  # its time()
])
def test_trading_time_between_assertions(cn_active, start, end, text):
    with pytest.raises(AssertionError) as raised:
        P.trading_time_between(start, end)
    assert str(raised.value) == text


def test_trading_time_between_mixed_arguments_compare_as_passed(cn_active):
    with pytest.raises(TypeError):
        P.trading_time_between(1704679200, datetime(2024, 1, 8, 14))


# ---------------------------------------------------------------------------
# Phases, day types and sessions: the own record against the active profile

def test_phases_and_day_types_come_from_the_called_profile():
    assert CN.resolve_session_phase(time(9, 20)) is vc.SessionPhase.OPEN_AUCTION
    assert CN.resolve_session_phase(CN.session_start) is vc.SessionPhase.CONTINUOUS
    assert P.resolve_session_phase(time(9, 20)) is vc.SessionPhase.CONTINUOUS
    assert CN.resolve_auction_phase(time(9, 25, 0, 500000)) is vc.AuctionPhase.UNCROSSING
    assert {type(CN.resolve_auction_phase(time(h, m))) for h in range(24) for m in range(60)} == {vc.AuctionPhase}
    assert CN.resolve_session_type(date(2024, 1, 1)) is vc.SessionType.NON_TRADING
    assert CN.resolve_session_type(vc.SessionDate(2024, 1, 2)) is vc.SessionType.NORMINAL
    assert P.resolve_session_type(date(2024, 1, 1)) is vc.SessionType.NORMINAL
    assert CN.is_market_session(time(10, 0)) is True and CN.is_market_session(time(12, 0)) is False
    assert CN.is_trading_day(D) is True  # the active DEFAULT calendar


def test_market_and_auction_sessions_with_cn_active(cn_active):
    assert P.is_market_session(datetime(2024, 1, 6, 10, 0)) is False  # Saturday, not in the cache
    assert P.is_market_session(datetime(2024, 1, 8, 10, 0)) is True
    assert P.is_market_session(1704679200) is True and P.is_market_session(1704686400.0) is False
    assert P.is_auction_session(1704676500) is True  # 09:15 +08
    assert P.is_auction_session(datetime(2024, 1, 8, 9, 20, tzinfo=CN.time_zone)) is True
    assert P.is_auction_session(datetime(2024, 1, 8, 14, 58, tzinfo=CN.time_zone)) is True
    assert P.is_auction_session(1704679200) is False
    # A time goes through the machine clock (UTC here): 01:20 UTC is 09:20 +08.
    assert P.is_auction_session(time(1, 20)) is True and P.is_auction_session(time(9, 20)) is False


def test_trade_calendar_uses_the_own_callback_and_owns_its_range():
    calendar = CN.trade_calendar(date(2024, 1, 1), date(2024, 1, 10))
    assert type(calendar) is vc.SessionDateRange
    assert calendar.to_list() == [date(2024, 1, d) for d in (2, 3, 4, 5, 8, 9, 10)]
    assert P.trade_calendar(date(2024, 1, 6), date(2024, 1, 7)).n_days == 2  # DEFAULT's: every day
    unbound = vc.SessionDate.__new__(vc.SessionDate, 2024, 1, 5)  # bound before the callback sees it
    assert CN.trade_calendar(unbound, vc.SessionDate(2024, 1, 8)).to_list() == [date(2024, 1, 5), date(2024, 1, 8)]
    assert unbound.addr != "0x0"
    with pytest.raises(RuntimeError) as raised:
        CN.trade_calendar(date(2024, 1, 10), date(2024, 1, 1))
    assert str(raised.value) == ("<ExchangeProfile>(CN) failed to get trade calendar from start_date=2024-01-10 "
                                 "to end_date=2024-01-01")


def test_calendar_slot_follows_the_active_cache(week):
    assert slot[7](CN, date(2024, 1, 1), date(2024, 1, 31)).to_list() == [date(2024, 1, d) for d in range(8, 13)]
    assert slot[7](CN, date(2024, 1, 13), date(2024, 1, 14)) is None
    control.install_cache(None)
    run = slot[7](CN, date(2024, 1, 5), date(2024, 1, 7))
    assert run.n_days == 3 and {d.session_type for d in run.dates} == {vc.SessionType.NORMINAL}
    assert slot[7](CN, date(2024, 1, 7), date(2024, 1, 5)) is None


def test_calendar_slot_day_types_come_from_the_active_profile(cn_pointer):
    run = slot[7](P, date(2024, 1, 6), date(2024, 1, 8))  # CN's rules, no cache: every calendar day
    assert [d.session_type for d in run.dates] == [vc.SessionType.NON_TRADING] * 3  # each carries the start's
    assert run.end_date.session_type is vc.SessionType.NORMINAL


def test_missing_callbacks_are_refused_not_called(cn_record):
    for offset in (TRADE_CALENDAR, AUCTION_PHASE, SESSION_PHASE, SESSION_TYPE):
        ctypes.c_void_p.from_address(cn_record + offset).value = None
    with pytest.raises(RuntimeError, match="failed to get trade calendar"):
        CN.trade_calendar(date(2024, 1, 1), date(2024, 1, 10))
    assert CN.resolve_session_phase(time(10)) is vc.SessionPhase.UNKNOWN
    assert CN.is_market_session(time(10)) is False and CN.is_auction_session(1704676500) is False
    with pytest.raises(ValueError):
        CN.resolve_auction_phase(time(9, 20))  # 0 is no AuctionPhase
    assert CN.resolve_session_type(date(2024, 1, 1)) is vc.SessionType.NORMINAL


def test_a_calendar_with_an_invalid_entry_is_refused(cn_record):
    """The callback's range is wrapped and, when an entry is no valid date,
    freed once by the failing wrapper (the sanitizer run sees any second free)."""
    libc = ctypes.CDLL(None)
    libc.calloc.restype, libc.calloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t, ctypes.c_size_t]
    invalid = struct.pack("<HBBH", 2024, 13, 1, 1)
    blob = invalid * 2 + bytes(4) + struct.pack("<Q", 1) + invalid

    def calendar(start, end):
        block = libc.calloc(1, len(blob))
        ctypes.memmove(block, blob, len(blob))
        return block

    callback = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(calendar)
    ctypes.c_void_p.from_address(cn_record + TRADE_CALENDAR).value = ctypes.cast(callback, ctypes.c_void_p).value
    with pytest.raises(ValueError, match="month must be in 1..12"):
        CN.trade_calendar(date(2024, 1, 1), date(2024, 1, 10))


# ---------------------------------------------------------------------------
# range_break

def test_range_break():
    spans = CN.range_break
    assert spans == [{"bounds": [11.5, 13.0], "pattern": "hour"}, {"bounds": [0, 9.5], "pattern": "hour"},
                     {"bounds": [15.0, 24], "pattern": "hour"}]
    assert type(spans[1]["bounds"][0]) is int and type(spans[2]["bounds"][1]) is int
    assert type(spans[0]["bounds"][0]) is float and CN.range_break is not spans
    # DEFAULT ends at 23:59:59.999999999, later than time.max (999999 microseconds).
    assert vc.PROFILE_DEFAULT.range_break == [{"bounds": [23 + 59 / 60, 24], "pattern": "hour"}]
    assert EP.__new__(EP).range_break == []


# ---------------------------------------------------------------------------
# Argument errors

@pytest.mark.parametrize("call, error, text", [
    (lambda: P.is_market_session("x"), TypeError,
     "Invalid timestamp type <class 'str'>, except a datetime, time or numeric."),
    (lambda: P.is_auction_session(None), TypeError,
     "Invalid timestamp type <class 'NoneType'>, except a datetime, time or numeric."),
    (lambda: P.nearest_trading_date(D, method="prev"), ValueError, "method must be either 'previous' or 'next'"),
    (lambda: P.nearest_trading_date(D, None), ValueError, "method must be either 'previous' or 'next'"),
    (lambda: P.nearest_trading_date(D, method=1), TypeError,
     "Argument 'method' has incorrect type (expected str, got int)"),
    (lambda: P.nearest_trading_date(D, type("S", (str,), {})("next")), TypeError,
     "Argument 'method' has incorrect type (expected str, got S)"),
    (lambda: P.resolve_session_phase(datetime(2024, 1, 1)), TypeError,
     "Unsupported type for session_time: datetime"),
    (lambda: P.resolve_auction_phase(None), TypeError, "Unsupported type for session_time: NoneType"),
    (lambda: P.resolve_session_type("x"), TypeError, "Unsupported type for date: str"),
    (lambda: P.trade_calendar("a", date(2024, 1, 1)), TypeError, "Unsupported type for start_date: str"),
    (lambda: P.trade_calendar(date(2024, 1, 1), None), TypeError, "Unsupported type for end_date: NoneType"),
    (lambda: P.trading_days_before(date(2024, 1, 10), 0), AssertionError, "days must be positive"),
    (lambda: P.trading_days_between(date(2024, 1, 31), date(2024, 1, 1)), AssertionError,
     "The end_date=datetime.date(2024, 1, 1) must not prior to the start_date=datetime.date(2024, 1, 31)"),
    # Typed date and time arguments refuse None instead of reading it.
    (lambda: P.is_trading_day(None), TypeError,
     "Argument 'market_date' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: P.trading_days_after(None, 1), TypeError,
     "Argument 'market_date' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: P.trading_days_between(date(2024, 1, 1), None), TypeError,
     "Argument 'end_date' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: P.nearest_trading_date(None), TypeError,
     "Argument 'market_date' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: P.time_to_seconds(None), TypeError,
     "Argument 't' has incorrect type (expected datetime.time, got NoneType)"),
    (lambda: P.timestamp_to_datetime("0"), TypeError, "must be real number, not str"),
    (lambda: P.is_trading_day(), TypeError, "is_trading_day() takes exactly 1 positional argument (0 given)"),
    (lambda: P.trading_days_after(D, days=1, x=2), TypeError,
     "trading_days_after() got an unexpected keyword argument 'x'"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


@pytest.mark.parametrize("index, args", [
    (4, (date(2024, 1, 1),)), (8, (None,)), (11, (datetime(2024, 1, 1, 10), 1)), (14, (time(10), time(11))),
    (14, (datetime(2024, 1, 1), date(2024, 1, 2))), (15, ("x", 1)), (16, (None, 1)), (17, (None, D)),
    (18, (time(1), 1)), (7, (None, D)),
])
def test_slots_refuse_objects_of_the_wrong_type(index, args):
    with pytest.raises(TypeError, match="has incorrect type"):
        slot[index](P, *args)


def test_objects_never_bound_refuse_every_query():
    unbound = EP.__new__(EP)
    calls = [
        lambda: unbound.is_trading_day(D), lambda: unbound.trading_days_after(D, 1),
        lambda: unbound.trading_days_before(D, 1), lambda: unbound.trading_days_between(D, D),
        lambda: unbound.nearest_trading_date(D), lambda: unbound.timestamp_to_datetime(0),
        lambda: unbound.time_to_seconds(time(1)), lambda: unbound.timestamp_to_seconds(0),
        lambda: unbound.break_adjusted(0), lambda: unbound.trading_time_between(0, 1),
        lambda: unbound.is_market_session(0), lambda: unbound.is_market_session(datetime(2024, 1, 1)),
        lambda: unbound.is_auction_session(time(1)), lambda: unbound.resolve_session_phase(time(1)),
        lambda: unbound.resolve_auction_phase(time(1)), lambda: unbound.resolve_session_type(D),
        lambda: unbound.trade_calendar(D, D),
    ] + [lambda i=i, a=a: slot[i](unbound, *a) for i, a in [
        (4, (time(1),)), (5, (0.0,)), (6, (0.0,)), (7, (D, D)), (8, (D,)), (9, (0.0,)), (10, (0.0,)),
        (11, (time(1), 1)), (12, (0.0, 1)), (13, (0.0,)), (14, (datetime(2024, 1, 1), datetime(2024, 1, 1))),
        (15, (D, 1)), (16, (D, 1)), (17, (D, D)), (18, (D, 1))]]
    for call in calls:
        with pytest.raises(ValueError, match="^ExchangeProfile is not bound to a profile$"):
            call()


# ---------------------------------------------------------------------------
# python -O: the assertions and the calls made only for them are skipped

def test_without_assertions():
    lines = run_optimized("""
        from datetime import date, datetime, time
        from vantorra.exchange_profile import venuecal as vc
        from vantorra_testing import venuecore_control as control
        P = vc.PROFILE
        def show(call):
            try:
                print(repr(call()))
            except Exception as error:
                print(type(error).__name__, error)
        show(lambda: P.timestamp_to_seconds(-0.5, break_adjusted=False))
        show(lambda: P.trading_days_between(date(2024, 1, 31), date(2024, 1, 1)))
        control.install_cache([(2024, 1, d, 1) for d in range(8, 13)])
        show(lambda: P.trading_days_after(date(2024, 1, 7), 0))
        show(lambda: P.trading_days_before(date(2024, 1, 10), 0))
        show(lambda: P.trading_days_before(date(2024, 1, 14), 0))
        show(lambda: P.trading_time_between(time(10), time(11)))
        vc.PROFILE_CN.activate()
        show(lambda: P.time_to_seconds(time(12, 0)))
        show(lambda: P.timestamp_to_seconds(1704686400))
        show(lambda: P.trading_time_between(datetime(2024, 1, 9, 10), datetime(2024, 1, 8, 14)))
        show(lambda: P.trading_time_between(1704679200, datetime(2024, 1, 8, 14, tzinfo=P.time_zone)))
    """)
    assert lines == [
        "86399.5",
        "-30",
        "datetime.date(2024, 1, 8)",  # the first cached day, not the last
        "datetime.date(2024, 1, 10)",
        "datetime.date(2024, 1, 12)",
        "TypeError Argument 'start_time' has incorrect type (expected datetime.datetime, got datetime.time)",
        "7200.0",
        "7200.0",
        "-5400.0",
        "9000.0",
    ]


@pytest.mark.parametrize("with_week", [False, True], ids=["no cache", "week cache"])
def test_an_invalid_date_is_refused_alike_with_and_without_a_cache(calendar_cache, with_week):
    """A date the standard library's unchecked state constructor made (2024-02-255)."""
    if with_week:
        calendar_cache(WEEK)
    bad = vc.SessionDate.__new__(vc.SessionDate, b"\x07\xe8\x02\xff")
    assert (bad.year, bad.month, bad.day) == (2024, 2, 255)
    assert P.is_trading_day(bad) is False
    for call, error in [(lambda: P.trading_days_after(bad, 3), RuntimeError),
                        (lambda: P.trading_days_before(bad, 3), RuntimeError),
                        (lambda: P.trading_days_between(date(2024, 1, 1), bad), RuntimeError),
                        (lambda: P.nearest_trading_date(bad, "next"), ValueError),
                        (lambda: P.nearest_trading_date(bad, "previous"), ValueError)]:
        with pytest.raises(error):
            call()
