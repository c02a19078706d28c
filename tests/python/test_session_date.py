"""SessionDate: the datetime.date subclass with a session record. Which side
(record or date part) each operation reads, factories, arithmetic with dates
and timedeltas, comparisons, copying and pickling, the C method table, unbound
objects, and views that outlive the object owning their record."""
import copy
import ctypes
import gc
import math
import pickle
import sys
from datetime import date, datetime, timedelta

import pytest

from support import table_entry

from vantorra.exchange_profile import venuecal as vc

SD, SDX, ST = vc.SessionDate, vc.SessionDateEx, vc.SessionType
ORDINAL_2024_01_05 = 738890
NO_ORDINAL = 4294967295


class S(SD):
    pass


def test_class_shape():
    assert issubclass(SD, date) and SD.__basicsize__ == 56 and SD.__module__ == vc.__name__
    assert SD.__doc__ == "SessionDate(uint16_t year, uint8_t month, uint8_t day)"
    d = SD(2024, 1, 5)
    assert hash(d) == ORDINAL_2024_01_05
    assert repr(d) == "<SessionDate>(2024-01-05)" and str(d) == "2024-01-05"
    assert (d.year, d.month, d.day, d.to_ordinal(), d.toordinal()) == (2024, 1, 5, 738890, 738890)
    with pytest.raises(AttributeError):
        d.year = 1


@pytest.mark.parametrize("call, expected", [
    (lambda: SD.is_leap_year(1900), False), (lambda: SD.is_leap_year(2000), True),
    (lambda: SD.is_leap_year(0), False), (lambda: SD.is_leap_year(10000), False),
    (lambda: SD.days_in_month(2023, 2), 28), (lambda: SD.days_in_month(2024, 2), 29),
    (lambda: SD.days_in_month(2024, 13), 0), (lambda: SD.days_in_month(0, 1), 0),
    (lambda: SD(2024, 1, 5).is_leap_year(2024), True),
])
def test_statics(call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, error", [
    (lambda: SD.is_leap_year(70000), OverflowError), (lambda: SD.days_in_month(2024, 256), OverflowError),
    (lambda: SD.from_ordinal(-1), OverflowError), (lambda: SD(2024, 1, 5).add_days(2**63), OverflowError),
    (lambda: SD.is_leap_year(), TypeError), (lambda: SD.is_leap_year("2024"), TypeError),
])
def test_argument_refusals(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("args, text", [
    ((2024, 0, 1), "month must be in 1..12"), ((2024, 13, 1), "month must be in 1..12"),
    ((2024, 4, 31), "day is out of range for month"), ((0, 1, 1), "year 0 is out of range"),
    ((10000, 1, 1), "year 10000 is out of range"),
])
def test_invalid_dates(args, text):
    with pytest.raises(ValueError, match=text):
        SD(*args)


@pytest.mark.parametrize("unix_ts, ordinal", [
    (0.0, 719163), (-1.0, 719162), (1e18, NO_ORDINAL), (math.nan, NO_ORDINAL), (-math.inf, NO_ORDINAL),
])
def test_unix_to_ordinal_without_profile(no_profile, unix_ts, ordinal):
    assert SD.unix_to_ordinal(unix_ts) == ordinal


def test_profile_offset_and_day_type(cn_pointer):
    assert SD.unix_to_ordinal(-28800.0) == 719163
    assert SD.from_unix(-28800.0) == date(1970, 1, 1)
    assert SD(2024, 1, 8).timestamp() == 1704672000.0 - 28800


@pytest.mark.parametrize("call, text", [
    (lambda: SD.from_ordinal(0), "c_ex_profile_date_from_ordinal failed with err code: -1"),
    (lambda: SD.from_ordinal(3652060), "c_ex_profile_date_from_ordinal failed with err code: -1"),
    (lambda: SD.from_unix(math.nan), "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SD.from_unix(1e300), "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SD(9999, 12, 31).add_days(1), "c_ex_profile_days_after failed with err code: -1"),
    (lambda: SD(2024, 1, 5).add_days(sys.maxsize), "c_ex_profile_days_after failed with err code: -1"),
    (lambda: SD(2024, 1, 5).add_days(-sys.maxsize - 1), "c_ex_profile_days_before failed with err code: -1"),
])
def test_routine_failures(call, text):
    with pytest.raises(RuntimeError) as error:
        call()
    assert str(error.value) == text


def test_factories():
    first = SD.from_ordinal(1)
    assert first == date(1, 1, 1) and first.session_type is ST.NON_TRADING
    assert SD.from_unix(0) == date(1970, 1, 1) and SD.from_unix(-0.5) == date(1969, 12, 31)
    assert SD.from_pydate(datetime(2024, 1, 5, 12)) == date(2024, 1, 5)
    assert SD.fromisocalendar(2024, 1, 1) == date(2024, 1, 1)
    assert SD.fromisoformat("2024-01-05") == date(2024, 1, 5)
    assert SD.today() == date.today()


@pytest.mark.parametrize("call, error, text", [
    (lambda: SD.from_pydate(None), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: SD.from_pydate("2024-01-05"), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got str)"),
    (lambda: SD(2024, 1, 5).override(None), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: SD.fromisoformat(5), TypeError, "Argument 'date_str' has incorrect type (expected str, got int)"),
    (lambda: SD.fromisoformat(None), TypeError, None),
    (lambda: SD.fromisocalendar(2024, 54, 1), ValueError, None),
])
def test_factory_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text is None or str(raised.value) == text


def test_override_moves_the_record_only():
    d = SD(2024, 1, 5)
    assert d.override(date(2025, 3, 1)) is d
    assert d.year == 2025 and repr(d) == "<SessionDate>(2025-03-01)"
    assert str(d) == d.isoformat() == "2024-01-05" and d.weekday() == 4
    assert d == date(2025, 3, 1) and hash(d) == date(2025, 3, 1).toordinal()
    later = d + timedelta(days=1)  # the date part, through date's own addition
    assert later == date(2024, 1, 6) and type(later) is SD and later.addr != "0x0"
    assert pickle.loads(pickle.dumps(d)) == date(2025, 3, 1)


def test_views_share_the_record():
    d = SD(2024, 1, 5)
    v = d.add_days(0)
    assert v.addr == d.addr
    v.override(date(2030, 1, 1))
    assert d.year == 2030 and d == date(2030, 1, 1)
    assert copy.copy(d).addr == d.addr
    assert (d - timedelta(0)).addr == d.addr and (d - timedelta(hours=23)).addr == d.addr
    deep = copy.deepcopy(d)
    assert deep.addr != d.addr and deep.session_type == d.session_type and deep == d
    assert SD.fork(v).addr == d.addr


def test_subtraction_of_dates():
    r = SD(2024, 1, 5) - SD(2024, 1, 1)
    assert type(r) is vc.SessionDateRange and r.n_days == 5 and r.start_date == date(2024, 1, 1)
    for run in (date(2024, 1, 9) - SD(2024, 1, 5), SD(2024, 1, 9) - datetime(2024, 1, 5, 12),
                SD(2024, 1, 5).__rsub__(date(2024, 1, 9))):
        assert (run.n_days, run.start_date, run.end_date) == (5, date(2024, 1, 5), date(2024, 1, 9))
    with pytest.raises(ValueError, match="No date range from 2024-01-05 to 2024-01-01"):
        SD(2024, 1, 1) - SD(2024, 1, 5)
    with pytest.raises(ValueError):
        date(2024, 1, 1) - SD(2024, 1, 5)


def test_subtraction_of_dates_follows_the_cache(calendar_cache):
    calendar_cache([(2024, 1, d, 1) for d in (8, 9, 10, 11, 12)])
    assert (SD(2024, 1, 14) - SD(2024, 1, 9)).to_list() == (SD(2024, 1, 9) - SD(2024, 1, 14)).to_list()
    with pytest.raises(ValueError):
        SD(2024, 1, 14) - SD(2024, 1, 13)


def test_plain_date_operand_takes_the_active_day_type(cn_pointer):
    # the plain date starts the run, so every entry shows the type it was given
    assert (SD(2024, 1, 9) - date(2024, 1, 6)).dates[0].session_type is ST.NON_TRADING
    assert (SD(2024, 1, 9) - date(2024, 1, 8)).dates[0].session_type is ST.NORMINAL


@pytest.mark.parametrize("delta, expected", [
    (timedelta(hours=36), date(2024, 1, 4)), (timedelta(hours=-1), date(2024, 1, 6)),
    (timedelta(days=5), date(2023, 12, 31)), (timedelta(days=-400), date(2025, 2, 8)),
])
def test_subtraction_of_timedeltas(delta, expected):
    d = SD(2024, 1, 5)
    result = d - delta
    assert result == expected and type(result) is SD and result.addr != d.addr


@pytest.mark.parametrize("delta, text", [
    (timedelta(days=1), "1 day, 0:00:00"), (timedelta(hours=1, days=1), "1 day, 1:00:00"),
])
def test_subtraction_out_of_range(delta, text):
    with pytest.raises(ValueError) as error:
        SD(1, 1, 1) - delta
    assert str(error.value) == "Resulting date out of range for SessionDate - timedelta: " + text
    with pytest.raises(ValueError, match="for S - timedelta"):
        S(1, 1, 1) - delta


@pytest.mark.parametrize("call, text", [
    (lambda: SD(2024, 1, 5) - 3, "Can not subtract SessionDate with int"),
    (lambda: 3 - SD(2024, 1, 5), "Can not subtract SessionDate with int"),
    (lambda: timedelta(1) - SD(2024, 1, 5), "Can not subtract SessionDate with timedelta"),
    (lambda: SD(2024, 1, 5) - SDX(2024, 1, 1), "Can not subtract SessionDate with SessionDateEx"),
    (lambda: SD(2024, 1, 5) == None, "Can not compare SessionDate with NoneType"),  # noqa: E711
    (lambda: SD(2024, 1, 5) != "x", "Can not compare SessionDate with str"),
    (lambda: SD(2024, 1, 5) == SDX(2024, 1, 5), "Can not compare SessionDate with SessionDateEx"),
    (lambda: S(2024, 1, 5) < 1, "Can not compare S with int"),
])
def test_unrelated_operands(call, text):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == text


@pytest.mark.parametrize("left, op, right", [
    (SD(2024, 1, 5), "<", date(2024, 1, 6)), (date(2024, 1, 6), ">", SD(2024, 1, 5)),
    (SD(2024, 1, 5), "==", datetime(2024, 1, 5, 23)), (date(2024, 1, 5), "==", SD(2024, 1, 5)),
    (SD(2024, 1, 5), "<=", SD(2024, 1, 5)), (SD(2024, 12, 1), ">", SD(2024, 2, 28)),
    (SD(2023, 12, 31), "!=", SD(2024, 1, 1)), (SD(2024, 1, 5), ">=", date(1, 1, 1)),
])
def test_comparisons(left, op, right):
    assert eval(f"left {op} right")


@pytest.mark.parametrize("day, weekend", [(6, True), (7, True), (5, False), (8, False)])
def test_is_weekend(day, weekend):
    assert SD(2024, 1, day).is_weekend() is weekend


def test_day_types_without_profile(no_profile):
    d = SD(2024, 1, 5)
    assert d.session_type is ST.NORMINAL
    assert d.add_days(1).session_type is ST.NORMINAL and d.add_days(-1).session_type is ST.NORMINAL
    assert d.add_days(2).session_type is ST.NON_TRADING and (d - timedelta(days=2)).session_type is ST.NON_TRADING
    assert (d.add_days(1), d.add_days(-1), d.add_days(2)) == (date(2024, 1, 6), date(2024, 1, 4), date(2024, 1, 7))


def test_unbound_object_binds_on_first_use():
    u = SD.__new__(SD, 2024, 1, 5)
    assert repr(u) == "<SessionDate Unbound>(2024-01-05)" and u.addr == "0x0"
    assert (u.year, u.month, u.day) == (2024, 1, 5) and u.addr == "0x0"
    assert hash(u) == hash(date(2024, 1, 5))
    assert u.to_ordinal() == ORDINAL_2024_01_05
    assert repr(u) == "<SessionDate>(2024-01-05)" and hash(u) == ORDINAL_2024_01_05 and u.addr != "0x0"
    # subtraction and comparison bind both sides
    a, b = SD.__new__(SD, 2024, 1, 9), SD.__new__(SD, 2024, 1, 5)
    assert (a - b).n_days == 5 and a.addr != "0x0" and b.addr != "0x0"
    assert SD.__new__(SD, 2024, 1, 5) == SD.__new__(SD, 2024, 1, 5)
    assert SD.__new__(SD, 2024, 1, 5).fork().addr != "0x0"


def test_subclasses_get_base_class_results():
    assert type(S.from_pydate(date(2024, 1, 5))) is SD
    assert type(S(2024, 1, 5).fork()) is SD and type(S.from_unix(0)) is SD
    assert type(S(2024, 1, 5).add_days(3)) is SD and type(S.from_ordinal(5)) is SD
    assert repr(S(2024, 1, 5)) == "<S>(2024-01-05)"
    assert repr(S.__new__(S, 2024, 1, 5)) == "<S Unbound>(2024-01-05)"


def test_factories_go_through_from_pydate():
    class Tagged(SD):
        @classmethod
        def from_pydate(cls, dt):
            return ("X", dt)

    assert Tagged.fromisoformat("2024-01-05") == ("X", date(2024, 1, 5))
    assert Tagged.today()[0] == "X" and Tagged.fromisocalendar(2024, 1, 1)[0] == "X"


def test_fork_replacement():
    class Forked(SD):
        def fork(self):
            return 5

    obj = Forked(2024, 1, 5)
    for call in (copy.copy, lambda x: x.add_days(0), lambda x: x - timedelta(0)):
        with pytest.raises(TypeError, match="Expected SessionDate, got int"):
            call(obj)
    assert SD.fork(obj).addr == obj.addr
    fork_slot = table_entry(SD, 2, ctypes.py_object, ctypes.py_object, ctypes.c_int)
    assert fork_slot(obj, 1).addr == obj.addr
    with pytest.raises(TypeError):
        fork_slot(obj, 0)


def test_from_header_slot_refuses_invalid_dates():
    record = (ctypes.c_uint16 * 3)(2024, 0x1F02, 1)  # 2024-02-31
    from_header = table_entry(SD, 0, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)
    with pytest.raises(ValueError):
        from_header(ctypes.addressof(record), 0)
    record[1] = 0x0502  # 2024-02-05
    view = from_header(ctypes.addressof(record), 0)
    assert type(view) is SD and view == date(2024, 2, 5) and view.addr == hex(ctypes.addressof(record))


def test_pickling():
    d = SD(2024, 1, 5)
    assert d.__reduce__() == (SD.from_pydate, (date(2024, 1, 5),))
    loaded = pickle.loads(pickle.dumps(d))
    assert type(loaded) is SD and loaded == d and loaded.addr != d.addr
    assert S(2024, 1, 5).__reduce__()[0] == S.from_pydate


def test_repeated_init_keeps_earlier_views_valid():
    d = SD(2024, 1, 5)
    view = d.fork()
    d.__init__(2020, 2, 2)
    gc.collect()
    assert (d.year, d.month, d.day) == (2020, 2, 2) and (view.year, view.month, view.day) == (2024, 1, 5)


def test_views_outlive_their_owner():
    v = SD(2024, 1, 5).fork()
    gc.collect()
    assert v.year == 2024 and repr(v) == "<SessionDate>(2024-01-05)"
    first = (SD(2024, 1, 5) - SD(2024, 1, 1)).dates[0]
    gc.collect()
    assert (first.year, first.month, first.day) == (2024, 1, 1)
    again = first.fork()  # a view of a view finds the range's block
    del first
    gc.collect()
    assert again.to_pydate() == date(2024, 1, 1)
    zero = SD(2024, 1, 5) - timedelta(0)
    gc.collect()
    assert zero.to_ordinal() == ORDINAL_2024_01_05
    v = SD(2024, 1, 5).fork()
    assert sys.getrefcount(v) == 2
