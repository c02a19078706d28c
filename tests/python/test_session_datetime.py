"""SessionDateTime: records from timestamps and datetimes, in-place update,
the live time and date views and their lifetime, objects without a record,
and a differential check against datetime.fromtimestamp."""
import ctypes
import gc
import math
import pickle
import random
import sys
from datetime import date, datetime, timedelta, timezone

import pytest

from support import SessionDatetimeRecord

from vantorra.exchange_profile import venuecal as vc

SDT, SDX, ST = vc.SessionDateTime, vc.SessionDateEx, vc.SessionTime
FRIDAY_NOON_UTC = 1704456000  # 2024-01-05 12:00:00 UTC
FROM_UNIX_FAILED = "c_ex_profile_session_datetime_from_unix failed with err code: -1"
UPDATE_FAILED = "c_ex_profile_session_datetime_update failed with err code: -1"
FIRST_DAY_UTC = -62135596800  # 0001-01-01 00:00:00 UTC
AFTER_LAST_DAY_UTC = 253402300800  # 10000-01-01 00:00:00 UTC


class Sub(SDT):
    pass


def from_header_slot():
    """c_from_header of the class's C method table as a ctypes function."""
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    table = get_pointer(SDT.__dict__["__vtable__"], b"vtable")
    address = ctypes.c_void_p.from_address(table).value
    return ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int32)(address)


def snapshot(x):
    return repr(x), x.timestamp, x.ts, x.ordinal, x.date.session_type, x.time.elapsed_seconds


def test_class_shape():
    assert SDT.__basicsize__ == 56 and SDT.__doc__ is None and SDT.__module__ == vc.__name__
    assert SDT.update.__doc__ == "SessionDateTime.update(self, double unix_ts)"
    assert SDT.from_unix.__doc__ == "SessionDateTime.from_unix(cls, double unix_ts)"
    assert SDT.from_pydatetime.__doc__ == "SessionDateTime.from_pydatetime(cls, datetime t)"
    names = ("SessionTime", "SessionTimeRange", "SessionDate", "SessionDateEx", "SessionDateRange",
             "SessionDateTime", "CallAuction", "SessionBreak", "ExchangeProfile")
    assert all(isinstance(getattr(vc, name), type) for name in names)
    x = SDT.from_unix(0)
    assert gc.is_tracked(x)
    assert x == x and x != SDT.from_unix(0) and hash(x) == object.__hash__(x)  # identity
    with pytest.raises(AttributeError):
        x.ts = 1.0


@pytest.mark.parametrize("unix_ts, text, ts, ordinal", [
    (0, "1970-01-01 00:00:00", 0.0, 719163),
    (-1, "1969-12-31 23:59:59", 86399.0, 719162),
    (1e-7, "1970-01-01 00:00:00.000000", 1e-7, 719163),  # a nanosecond below 1000 shows six zeros
    (1.5, "1970-01-01 00:00:01.500000", 1.5, 719163),
    (-1e-12, "1970-01-01 00:00:00", 0.0, 719163),  # rounds up to midnight: never hour 24
    (FIRST_DAY_UTC, "0001-01-01 00:00:00", 0.0, 1),
    (AFTER_LAST_DAY_UTC - 1, "9999-12-31 23:59:59", 86399.0, 3652059),
])
def test_from_unix(unix_ts, text, ts, ordinal):
    x = SDT.from_unix(unix_ts)
    assert type(x) is SDT
    assert repr(x) == str(x) == f"<SessionDateTime>({text})"
    assert (x.timestamp, x.ts, x.ordinal) == (float(unix_ts), ts, ordinal)
    assert x.date.to_ordinal() == ordinal and x.time.hour < 24
    assert x.time.elapsed_seconds == ts  # DEFAULT: one session from midnight, no breaks


@pytest.mark.parametrize("unix_ts", [math.nan, math.inf, -math.inf, 1e300, AFTER_LAST_DAY_UTC, FIRST_DAY_UTC - 1])
def test_from_unix_refuses(unix_ts):
    with pytest.raises(RuntimeError) as error:
        SDT.from_unix(unix_ts)
    assert str(error.value) == FROM_UNIX_FAILED


def test_from_pydatetime(no_profile):
    aware = datetime(2024, 1, 5, 9, 30, 0, 5, tzinfo=timezone(timedelta(hours=-5)))
    x = SDT.from_pydatetime(aware)  # the wall-clock fields are used as they are
    assert repr(x) == "<SessionDateTime>(2024-01-05 09:30:00.000005)"
    assert (x.timestamp, x.ts, x.ordinal) == (0.0, 0.0, 0)
    # the time goes through SessionTime's constructor: raw seconds without a profile
    assert x.time.elapsed_seconds == 34200.000005 and x.time.nanosecond == 5000
    assert x.date.session_type is vc.SessionType.NORMINAL
    assert SDT.from_unix(34200).time.elapsed_seconds == 0.0
    # the first update always rewrites the date part, as ordinal is 0
    x.update(FRIDAY_NOON_UTC + 86400)
    assert repr(x) == "<SessionDateTime>(2024-01-06 12:00:00)" and x.ordinal == 738891


@pytest.mark.parametrize("call, error, text", [
    (lambda: SDT.from_pydatetime("x"), TypeError,
     "Argument 't' has incorrect type (expected datetime.datetime, got str)"),
    (lambda: SDT.from_pydatetime(date(2024, 1, 5)), TypeError,
     "Argument 't' has incorrect type (expected datetime.datetime, got datetime.date)"),
    (lambda: SDT.from_pydatetime(None), AttributeError, "'NoneType' object has no attribute 'time'"),
    (lambda: SDT.from_unix("x"), TypeError, "must be real number, not str"),
    (lambda: SDT.from_unix(), TypeError, "from_unix() takes exactly 1 positional argument (0 given)"),
    (lambda: SDT.from_unix(0).update(0, 1), TypeError, "update() takes exactly 1 positional argument (2 given)"),
    (lambda: SDT.from_unix(0).update(ts=1), TypeError, "update() got an unexpected keyword argument 'ts'"),
    (lambda: pickle.dumps(SDT.from_unix(0)), TypeError,
     "self.header cannot be converted to a Python object for pickling"),
    (lambda: SDT.from_unix(0).__setstate__(()), TypeError,
     "self.header cannot be converted to a Python object for pickling"),
])
def test_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


@pytest.mark.parametrize("profile_fixture, hours", [(None, 0), ("cn_active", 8)])
def test_update(request, profile_fixture, hours):
    if profile_fixture:
        request.getfixturevalue(profile_fixture)
    x = SDT.from_unix(FRIDAY_NOON_UTC)
    d, tm = x.date, x.time
    assert x.update(unix_ts=FRIDAY_NOON_UTC + 60) is x
    assert (d.day, x.ts, x.timestamp, tm.minute) == (5, (12 + hours) * 3600 + 60.0, FRIDAY_NOON_UTC + 60.0, 1)
    x.update(FRIDAY_NOON_UTC + 86400)
    assert x.date is d and d.day == 6 and x.ordinal == 738891
    assert d.session_type is SDX(2024, 1, 6).session_type  # resolved by the active profile
    # a same-day update leaves the date part alone: a date moved through the view stays
    d += timedelta(days=1)
    x.update(FRIDAY_NOON_UTC + 86400 + 1)
    assert (d.day, x.ordinal) == (7, 738891)
    x.update(FRIDAY_NOON_UTC + 2 * 86400)
    assert d.day == 7 and x.ordinal == 738892


@pytest.mark.parametrize("unix_ts", [math.nan, math.inf, -math.inf, 1e300, AFTER_LAST_DAY_UTC])
def test_failed_update_leaves_the_record(unix_ts):
    x = SDT.from_unix(FRIDAY_NOON_UTC + 0.25)
    before = snapshot(x)
    with pytest.raises(RuntimeError) as error:
        x.update(unix_ts)
    assert str(error.value) == UPDATE_FAILED
    assert snapshot(x) == before


def test_to_pydatetime(cn_active, monkeypatch):
    assert vc.PROFILE.time_zone is not None
    result = SDT.from_unix(1.5).to_pydatetime()
    assert result == datetime(1970, 1, 1, 8, 0, 1, 500000, tzinfo=timezone(timedelta(hours=8)))
    zone = vc.PROFILE.time_zone
    assert result.tzinfo is zone
    # the module's C variable, not the rebindable attribute, gives the zone
    monkeypatch.setattr(vc, "PROFILE", vc.PROFILE_DEFAULT)
    assert SDT.from_unix(0).to_pydatetime().tzinfo is zone


def test_to_pydatetime_zone_and_offset_come_from_different_places(cn_pointer):
    # the library points at CN without an activation: conversions use its offset,
    # while PROFILE (still DEFAULT) gives no zone
    assert vc.PROFILE.time_zone is None
    assert SDT.from_unix(1.5).to_pydatetime() == datetime(1970, 1, 1, 8, 0, 1, 500000)


def test_views_are_made_once_and_read_live():
    x = SDT.from_unix(FRIDAY_NOON_UTC)
    tm, f = x.time, x.fork()
    references = sys.getrefcount(x.time)  # tm, x's field and the call's argument
    assert references == 3 and x.time is tm and x.date is x.date
    assert type(f) is SDT and f is not x and f.time is not tm
    assert type(tm) is ST and type(x.date) is SDX
    x.update(x.timestamp + 3600)
    assert f.time.hour == tm.hour == x.time.hour == 13
    d = x.date
    d += timedelta(days=1)
    assert (x.date.day, f.date.day, x.ordinal, x.timestamp) == (6, 6, 738890, FRIDAY_NOON_UTC + 3600.0)


def test_views_are_made_on_first_access():
    x = SDT.from_unix(FRIDAY_NOON_UTC)
    assert gc.get_referents(x) == []  # the collector walks the empty slots
    d = x.date
    assert gc.get_referents(x) == [d]
    x.update(FRIDAY_NOON_UTC + 86400)  # a view made before update follows the record
    tm = x.time
    assert gc.get_referents(x) == [tm, d] and (d.day, tm.hour) == (6, 12)
    assert x.time is tm and x.date is d


@pytest.mark.parametrize("take, text", [
    (lambda x: x.time, "<SessionTime>(12:00:00.500000)"),
    (lambda x: x.date, "<SessionDateEx>(2024-01-05)"),
    (lambda x: x.fork(), "<SessionDateTime>(2024-01-05 12:00:00.500000)"),
    (lambda x: x.fork().date, "<SessionDateEx>(2024-01-05)"),
    (lambda x: x.fork().time, "<SessionTime>(12:00:00.500000)"),
    (lambda x: x.date.fork(), "<SessionDateEx>(2024-01-05)"),
    (lambda x: x.date + timedelta(hours=1), "<SessionDateEx>(2024-01-05)"),
], ids=["time", "date", "fork", "fork-date", "fork-time", "date-fork", "zero-day-sum"])
def test_views_outlive_their_owner(take, text):
    owner = SDT.from_unix(FRIDAY_NOON_UTC + 0.5)
    view = take(owner)
    del owner
    gc.collect()
    assert repr(view) == text
    if isinstance(view, SDT):
        view.update(FRIDAY_NOON_UTC + 86400)  # writes into the kept block
        assert view.date.day == 6


def test_views_of_a_fork_outlive_both():
    owner = SDT.from_unix(FRIDAY_NOON_UTC)
    f = owner.fork()
    tm = f.time
    del owner, f
    gc.collect()
    assert tm.hour == 12 and sys.getrefcount(tm) == 2


@pytest.mark.parametrize("make", [SDT, lambda: SDT(1, 2, k=3), Sub, lambda: from_header_slot()(None, 0)],
                         ids=["call", "call-with-arguments", "subclass", "slot-null"])
def test_objects_without_a_record(make):
    x = make()
    assert x.time is None and x.date is None
    for read in (repr, SDT.fork, SDT.to_pydatetime, lambda o: o.timestamp, lambda o: o.ts, lambda o: o.ordinal):
        with pytest.raises(ValueError, match="SessionDateTime has no record"):
            read(x)
    with pytest.raises(RuntimeError) as error:
        x.update(0)
    assert str(error.value) == UPDATE_FAILED


def test_class_methods_make_the_base_class():
    assert type(Sub.from_unix(0)) is SDT
    assert type(Sub.from_pydatetime(datetime(2024, 1, 5))) is SDT
    assert type(Sub.from_unix(0).fork()) is SDT


def test_from_header_slot_views_a_foreign_record():
    record = SessionDatetimeRecord(hour=12, year=2024, month=1, day=5, session_type=1)
    view = from_header_slot()(ctypes.addressof(record), 0)
    assert type(view) is SDT and repr(view) == "<SessionDateTime>(2024-01-05 12:00:00)"
    assert sys.getrefcount(view) == 2
    view.update(FRIDAY_NOON_UTC + 86400 + 1)  # writes through to the outside record
    assert (record.day, record.second, record.ordinal) == (6, 1, 738891)
    record.hour = 25  # out-of-range fields print raw
    assert repr(view) == "<SessionDateTime>(2024-01-06 25:00:01)" and view.time.hour == 25


def reference(unix_ts, hours):
    """datetime.fromtimestamp(unix_ts, UTC+hours) as a naive wall time."""
    try:
        return datetime.fromtimestamp(unix_ts, timezone(timedelta(hours=hours))).replace(tzinfo=None)
    except (OverflowError, ValueError, OSError):
        # the UTC instant lies before year 1 while the wall time does not
        return datetime(1970, 1, 1) + (timedelta(seconds=unix_ts) + timedelta(hours=hours))


def differential_timestamps(hours):
    rng = random.Random(20240105 + hours)
    first, last = FIRST_DAY_UTC - hours * 3600, AFTER_LAST_DAY_UTC - hours * 3600
    stamps = [rng.uniform(first, last) for _ in range(3000)]
    stamps += [rng.uniform(-5 * 86400, 5 * 86400) for _ in range(1000)]
    stamps += [float(rng.randrange(first, last)) for _ in range(1000)]
    stamps += [first + rng.uniform(0, 86400) for _ in range(200)]  # the first and the last day
    stamps += [last - rng.uniform(1e-3, 86400) for _ in range(200)]
    stamps += [first, first + 0.5, last - 1, last - 0.5, -1e-12, -1e-7, -0.5, 0.0, 1e-9]
    return stamps


@pytest.mark.parametrize("profile_fixture, hours", [(None, 0), ("cn_active", 8)])
def test_matches_datetime_fromtimestamp(request, profile_fixture, hours):
    if profile_fixture:
        request.getfixturevalue(profile_fixture)
    stamps = differential_timestamps(hours)
    one_microsecond = timedelta(microseconds=1)  # we truncate nanoseconds, fromtimestamp rounds
    moving = SDT.from_unix(0)
    for unix_ts in stamps:
        expected = reference(unix_ts, hours)
        for x in (SDT.from_unix(unix_ts), moving.update(unix_ts)):
            got = x.to_pydatetime().replace(tzinfo=None)
            assert abs(got - expected) <= one_microsecond, (unix_ts, got, expected)
            assert x.timestamp == unix_ts and 0.0 <= x.ts < 86400.0
            assert x.ordinal == x.date.to_ordinal() == got.toordinal()
            assert abs(x.ts - (got - datetime.combine(got.date(), datetime.min.time())).total_seconds()) < 2e-6
    for unix_ts in stamps[:300]:
        x = SDT.from_unix(unix_ts)
        assert x.date.session_type is SDX(x.date.year, x.date.month, x.date.day).session_type
    first, last = FIRST_DAY_UTC - hours * 3600, AFTER_LAST_DAY_UTC - hours * 3600
    for outside in (first - 1e-3, last):
        with pytest.raises(RuntimeError):
            SDT.from_unix(outside)
