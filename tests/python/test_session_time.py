"""SessionTime and SessionTimeRange: construction, conversions, comparisons,
subtraction, the C method tables, objects without a record, and views that
outlive the object owning their record."""
import copy
import ctypes
import gc
import math
import operator
import pickle
import sys
from datetime import time, timedelta, timezone

import pytest

from vantorra.exchange_profile import venuecal as vc

ST, STR = vc.SessionTime, vc.SessionTimeRange
NO_REDUCE = "no default __reduce__ due to non-trivial __cinit__"


class TimeRecord(ctypes.Structure):
    _fields_ = [("elapsed_seconds", ctypes.c_double), ("nanosecond", ctypes.c_uint32),
                ("hour", ctypes.c_uint8), ("minute", ctypes.c_uint8), ("second", ctypes.c_uint8),
                ("session_phase", ctypes.c_uint8)]


def slot0(cls, *argtypes):
    """c_from_header of a class's C method table as a ctypes function."""
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    table = get_pointer(cls.__dict__["__vtable__"], b"vtable")
    return ctypes.PYFUNCTYPE(ctypes.py_object, *argtypes)(ctypes.c_void_p.from_address(table).value)


def test_class_shape():
    assert (ST.__basicsize__, STR.__basicsize__) == (40, 56)
    assert ST.__module__ == STR.__module__ == vc.__name__
    assert ST.from_pytime.__doc__ == "SessionTime.from_pytime(cls, time t)"
    assert ST.from_ts.__doc__ == "SessionTime.from_ts(cls, double ts)"
    assert ST.from_timestamp.__doc__ == "SessionTime.from_timestamp(cls, double unix_ts)"
    assert ST.fromisoformat.__doc__ == "SessionTime.fromisoformat(cls, str time_str)"
    assert ST.isoformat.__doc__ == "SessionTime.isoformat(self, *args, **kwargs)"
    t = ST(9)
    with pytest.raises(AttributeError):
        t.hour = 1
    with pytest.raises(AttributeError):
        t.foo = 1


def test_default_time_without_profile(no_profile):
    t = ST()
    assert (t.hour, t.minute, t.second, t.nanosecond) == (0, 0, 0, 0)
    assert repr(t) == "<SessionTime>(00:00:00)"
    assert t.elapsed_seconds == 0.0 and t.session_phase is vc.SessionPhase.UNKNOWN
    # the constructor keeps raw seconds, the conversion routine gives 0.0
    assert ST(9, 30).elapsed_seconds == 34200.0
    assert ST.from_ts(34200.0).elapsed_seconds == 0.0


def test_fields_and_text():
    t = ST(9, 30, 0, 250000000)
    assert (t.microsecond, t.nanosecond, t.ts) == (250000, 250000000, 34200.25)
    assert repr(t) == str(t) == "<SessionTime>(09:30:00.250000)"
    assert t.isoformat() == "09:30:00.250000"
    assert t.isoformat(timespec="milliseconds") == "09:30:00.250"
    assert t.to_pytime() == time(9, 30, 0, 250000) and t.to_pytime().tzinfo is None


@pytest.mark.parametrize("hms, elapsed, phase", [
    ((9, 30), 0.0, "CONTINUOUS"), ((12, 0), 7200.0, "BREAK"), ((13, 0), 7200.0, "CONTINUOUS"),
    ((14, 58), 14280.0, "CLOSE_AUCTION"), ((9, 20), -600.0, "OPEN_AUCTION"),
])
def test_constructor_follows_the_active_profile(cn_active, hms, elapsed, phase):
    t = ST(*hms)
    assert t.elapsed_seconds == elapsed and t.session_phase is vc.SessionPhase[phase]


@pytest.mark.parametrize("args, error", [
    ((-1,), OverflowError), ((256,), OverflowError), ((0, 0, 0, -1), OverflowError),
    ((0, 0, 0, 2**32), OverflowError), ((0, 2**70), OverflowError),
    ((1, 2, 3, 4, 5), TypeError), ((1, 2, 3, 4, True), TypeError), (("9",), TypeError), ((9.5,), TypeError),
])
def test_constructor_refuses(args, error):
    with pytest.raises(error):
        ST(*args)


def test_out_of_range_clock_is_stored_but_cannot_be_shown():
    t = ST(25, 99)
    assert (t.hour, t.minute) == (25, 99)
    for show in (repr, str, lambda x: x.to_pytime(), lambda x: x.isoformat()):
        with pytest.raises(ValueError):
            show(t)


@pytest.mark.parametrize("ts, text", [
    (86400, "Timestamp out of range for a single day: 86400.0"),
    (-1, "Timestamp out of range for a single day: -1.0"),
    (math.nan, "Timestamp out of range for a single day: nan"),
    (math.inf, "Timestamp out of range for a single day: inf"),
])
def test_from_ts_out_of_range(ts, text):
    with pytest.raises(ValueError) as error:
        ST.from_ts(ts)
    assert str(error.value) == text


@pytest.mark.parametrize("call", [
    lambda: ST.from_timestamp(math.nan), lambda: ST.from_timestamp(math.inf), lambda: ST.from_timestamp(-math.inf),
])
def test_from_timestamp_refuses_non_finite(call):
    with pytest.raises(ValueError, match="out of range"):
        call()


@pytest.mark.parametrize("unix_ts, expected", [
    (-1, time(23, 59, 59)), (3 * 86400 + 34200, time(9, 30)), (0.5, time(0, 0, 0, 500000)),
    (-1e-12, time(0, 0)),  # the remainder rounds up to a whole day: midnight, not hour 24
])
def test_from_timestamp(unix_ts, expected):
    assert ST.from_timestamp(unix_ts).to_pytime() == expected
    assert ST.from_ts(0).to_pytime() == time(0)


def test_from_timestamp_uses_the_active_offset(cn_active):
    assert ST.from_timestamp(0).to_pytime() == time(8, 0)


@pytest.mark.parametrize("left, op, right", [
    (ST(10), operator.gt, time(9, 59, 59, 999999)), (time(9, 59, 59, 999999), operator.lt, ST(10)),
    (ST(9, 30), operator.eq, time(9, 30)), (time(9, 30), operator.eq, ST(9, 30)),
    (ST(9, 30, 0, 999), operator.lt, time(9, 30, 0, 1)), (ST(9, 30), operator.ne, ST(9, 30, 0, 1)),
    (ST(no_alloc=True), operator.lt, ST()), (ST(no_alloc=True), operator.eq, ST(no_alloc=True)),
    (ST(23, 59), operator.ge, ST(23, 59)), (ST(0, 0, 1), operator.le, ST(0, 1)),
])
def test_comparisons(left, op, right):
    assert op(left, right)


def test_comparison_ignores_elapsed_seconds_and_phase(no_profile):
    raw = ST(9, 30)
    with_profile = ST.from_ts(34200.0)
    assert raw.elapsed_seconds != with_profile.elapsed_seconds and raw == with_profile


@pytest.mark.parametrize("compare, text", [
    (lambda: ST(10) == 10, "Can not compare SessionTime with int"),
    (lambda: 10 == ST(10), "Can not compare SessionTime with int"),
    (lambda: ST(10) < "a", "Can not compare SessionTime with str"),
    (lambda: ST(10) != None, "Can not compare SessionTime with NoneType"),  # noqa: E711
])
def test_comparison_with_other_types(compare, text):
    with pytest.raises(TypeError) as error:
        compare()
    assert str(error.value) == text


@pytest.mark.parametrize("refuse", [
    lambda: pickle.dumps(ST()), lambda: copy.copy(ST()), lambda: pickle.dumps(ST(11) - ST(9)),
    lambda: copy.deepcopy(ST(11) - ST(9)),
])
def test_pickling_refused(refuse):
    with pytest.raises(TypeError) as error:
        refuse()
    assert str(error.value) == NO_REDUCE
    with pytest.raises(TypeError):
        hash(ST())


@pytest.mark.parametrize("fixture", ["no_profile", "cn_active"])
def test_subtraction_gives_a_range(request, fixture):
    request.getfixturevalue(fixture)
    r = ST(11, 30) - ST(9, 30)
    assert type(r) is STR
    assert r.start_time == time(9, 30) and r.end_time.hour == 11
    assert r.elapsed_seconds == 7200.0
    assert repr(r) == "<SessionTimeRange>(elapsed_seconds=7,200.000, start=09:30:00, end=11:30:00)"
    assert r.start_time is r.start_time and r.end_time is r.end_time


def test_subtraction_operands():
    assert repr(ST(11, 30) - time(9, 30)) == repr(ST(11, 30) - ST(9, 30))
    with pytest.raises(TypeError, match="unsupported operand type"):
        time(9, 30) - ST(11, 30)
    with pytest.raises(TypeError) as error:
        ST(11, 30) - 3
    assert str(error.value) == "Can not subtract SessionTime with int"
    with pytest.raises(ValueError, match="SessionTime has no record"):
        ST(11) - ST(no_alloc=True)


def test_range_copies_its_times(no_profile):
    a = ST(9, 30)
    r = STR(a, ST(11, 30))
    assert r.start_time is not a
    del a
    gc.collect()
    assert r.start_time.hour == 9
    assert STR(ST(11, 30), ST(9, 30)).elapsed_seconds == -7200.0
    assert STR(end_time=ST(11), start_time=ST(10)).elapsed_seconds == 3600.0


@pytest.mark.parametrize("args, kwargs, text", [
    (("x", ST()), {}, "Argument 'start_time' has incorrect type "
     "(expected vantorra.exchange_profile.venuecal.SessionTime, got str)"),
    ((ST(), 1), {}, "Argument 'end_time' has incorrect type "
     "(expected vantorra.exchange_profile.venuecal.SessionTime, got int)"),
    ((None, ST()), {}, "Argument 'start_time' has incorrect type "
     "(expected vantorra.exchange_profile.venuecal.SessionTime, got NoneType)"),
    (("x", None), {"no_alloc": True}, "Argument 'start_time' has incorrect type "
     "(expected vantorra.exchange_profile.venuecal.SessionTime, got str)"),
    ((ST(),), {}, "__init__() takes exactly 2 positional arguments (1 given)"),
    ((ST(), ST(), True), {}, "__init__() takes exactly 2 positional arguments (3 given)"),
])
def test_range_argument_checks(args, kwargs, text):
    with pytest.raises(TypeError) as error:
        STR(*args, **kwargs)
    assert str(error.value) == text


def test_range_without_record():
    r = STR(None, None, no_alloc=True)
    assert r.start_time is None and r.end_time is None
    for read in (lambda: r.elapsed_seconds, lambda: repr(r)):
        with pytest.raises(ValueError, match="SessionTimeRange has no record"):
            read()
    assert r == r and hash(r) == hash(r)  # identity


def test_class_methods():
    with pytest.raises(TypeError) as error:
        ST.from_pytime("x")
    assert str(error.value) == "Argument 't' has incorrect type (expected datetime.time, got str)"
    with pytest.raises(TypeError, match="got NoneType"):
        ST.from_pytime(None)
    assert ST.from_pytime(time(9, 30, tzinfo=timezone(timedelta(hours=5)))).hour == 9
    assert ST.from_pytime(time(1, 2, 3, 4)).nanosecond == 4000
    with pytest.raises(TypeError, match="'time_str'"):
        ST.fromisoformat(5)
    assert ST.fromisoformat("09:30:00.250000").nanosecond == 250000000
    with pytest.raises(TypeError):
        ST.from_ts("x")


def test_subclasses():
    class T(ST):
        pass

    assert type(T.from_pytime(time(9, 30))) is ST
    assert type(T.from_ts(0)) is ST and type(T.from_timestamp(0)) is ST
    assert type(T(11) - T(9)) is STR
    assert repr(T(9, 30)) == "<T>(09:30:00)"

    class P(ST):
        @classmethod
        def from_pytime(cls, t):
            return ("override", t)

    assert P.fromisoformat("09:30") == ("override", time(9, 30))

    class U(ST):
        def to_pytime(self):
            return time(1, 2, 3)

    assert repr(U(9, 30)) == "<U>(01:02:03)" and U(9, 30).isoformat() == "01:02:03"


def test_objects_without_a_record_refuse():
    class Skips(ST):
        def __init__(self):
            pass

    for t in (ST(no_alloc=True), ST.__new__(ST), Skips()):
        for read in (lambda: t.hour, lambda: t.ts, lambda: t.session_phase, lambda: t.to_pytime(), lambda: repr(t)):
            with pytest.raises(ValueError, match="SessionTime has no record"):
                read()
    with pytest.raises(ValueError, match="SessionTime has no record"):
        STR(ST(), ST.__new__(ST))


def test_init_again_replaces_the_record():
    t = ST(9)
    t.__init__(10, 5)
    assert (t.hour, t.minute) == (10, 5)
    r = ST(11) - ST(9)
    start = r.start_time
    r.__init__(ST(1), ST(2))
    assert start.hour == 9 and r.start_time.hour == 1


def test_views_outlive_their_range():
    s = (ST(11, 30) - ST(9, 30)).start_time
    gc.collect()
    assert s.hour == 9 and repr(s) == "<SessionTime>(09:30:00)"
    r = ST(11) - ST(9)
    end, start = r.end_time, r.start_time
    del r
    gc.collect()
    del start
    assert end.hour == 11
    views = [(ST(h + 1) - ST(h)).end_time for h in range(20)]
    gc.collect()
    assert [v.hour for v in views] == list(range(1, 21))


def test_property_returns_the_stored_view_without_leaking():
    r = ST(11) - ST(9)
    before = sys.getrefcount(r.start_time)
    for _ in range(100):
        r.start_time
    after = sys.getrefcount(r.start_time)
    assert after == before


def test_c_from_header_views_a_foreign_record():
    record = TimeRecord(elapsed_seconds=1.5, nanosecond=7, hour=9, minute=30, second=1, session_phase=208)
    view = slot0(ST, ctypes.c_void_p, ctypes.c_int)(ctypes.addressof(record), 0)
    assert type(view) is ST and (view.hour, view.minute, view.second, view.nanosecond) == (9, 30, 1, 7)
    assert view.elapsed_seconds == 1.5 and view.session_phase is vc.SessionPhase.CONTINUOUS
    record.hour = 10  # a view reads the record live
    assert view.hour == 10
    del view

    pair = (TimeRecord * 2)(TimeRecord(hour=9), TimeRecord(hour=11))
    buffer = ctypes.create_string_buffer(40)  # a session_time_range_t: two times, then the elapsed seconds
    ctypes.memmove(buffer, pair, 32)
    ctypes.c_double.from_buffer(buffer, 32).value = 7200.0
    r = slot0(STR, ctypes.c_void_p, ctypes.c_int)(ctypes.addressof(buffer), 0)
    assert type(r) is STR and (r.start_time.hour, r.end_time.hour, r.elapsed_seconds) == (9, 11, 7200.0)
