"""SessionDateEx: construction without validation, timedelta arithmetic in
whole days (views for zero days, in-place steps), ranges from subtraction,
comparisons, delegation to datetime.date, class methods on subclasses, objects
without a record, copying and pickling, and views that outlive their owner."""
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
NO_ORDINAL = 4294967295


class Sub(SDX):
    pass


class StrSub(str):
    pass


def test_class_shape():
    assert SDX.__basicsize__ == 40 and not issubclass(SDX, date) and SDX.__module__ == vc.__name__
    assert SDX.__doc__ is None
    assert SDX.add_days.__doc__.startswith("SessionDateEx.add_days(self, Py_ssize_t days)")
    assert SDX.fork.__doc__ == "SessionDateEx.fork(self) -> SessionDateEx"
    x = SDX(2024, 1, 5)
    assert repr(x) == str(x) == "<SessionDateEx>(2024-01-05)" and repr(SDX(5, 1, 2)) == "<SessionDateEx>(0005-01-02)"
    assert (x.year, x.month, x.day, x.to_ordinal(), hash(x)) == (2024, 1, 5, 738890, 738890)
    with pytest.raises(AttributeError):
        x.year = 1
    with pytest.raises(AttributeError):
        x.anything = 1


@pytest.mark.parametrize("args, error", [
    ((-1, 1, 1), OverflowError), ((65536, 1, 1), OverflowError), ((2024, 256, 1), OverflowError),
    ((2024, 1), TypeError), ((2024, 1, 1, 1), TypeError), ((2024.0, 1, 1), TypeError),
])
def test_constructor_refusals(args, error):
    with pytest.raises(error):
        SDX(*args)


def test_invalid_date_is_stored():
    x = SDX(2024, 2, 30)
    assert not x.is_valid() and x.to_ordinal() == 0 and hash(x) == 0 and math.isnan(x.timestamp())
    assert not x.is_weekend()
    assert repr(x) == "<SessionDateEx>(2024-02-30)"
    with pytest.raises(ValueError) as error:
        x + timedelta(days=1)
    assert str(error.value) == "Resulting date out of range for SessionDateEx + timedelta: 1 day, 0:00:00"
    with pytest.raises(ValueError):
        x.to_pydate()
    with pytest.raises(RuntimeError) as error:
        x.add_days(0)
    assert str(error.value) == "c_ex_profile_days_before failed with err code: -1"
    assert SDX(10000, 1, 1).is_valid() is False and SDX(2024, 13, 1).is_valid() is False


def test_zero_day_results_are_views():
    x = SDX(2024, 1, 5)
    y = x + timedelta(hours=23)
    y += timedelta(days=1)
    assert x == date(2024, 1, 6)
    z = x - timedelta(hours=1)
    z += timedelta(days=1)
    assert x == date(2024, 1, 7)
    assert SDX(2024, 1, 5) + timedelta(hours=-1) == date(2024, 1, 4)
    assert SDX(2024, 1, 5) - timedelta(hours=-1) == date(2024, 1, 6)


def test_in_place_step():
    x = SDX(2024, 1, 5)
    identity, kind = id(x), x.session_type
    x += timedelta(days=3)
    assert id(x) == identity and x == date(2024, 1, 8) and x.session_type == kind
    x += timedelta(days=-1)
    assert x == date(2024, 1, 7) and id(x) == identity
    assert (x + timedelta(days=3)) is not x
    with pytest.raises(ValueError) as error:
        SDX(1, 1, 1) + timedelta(days=-1)
    assert str(error.value) == "Resulting date out of range for SessionDateEx + timedelta: -1 day, 0:00:00"
    edge = SDX(9999, 12, 31)
    with pytest.raises(ValueError, match=r"\+ timedelta: 2 days"):
        edge += timedelta(days=2)
    assert edge == date(9999, 12, 31)  # a failed step leaves the record as it was


def test_add_days_is_an_owning_copy(no_profile):
    x = SDX(2024, 1, 5)
    a = x.add_days(0)
    a += timedelta(days=1)
    assert x == date(2024, 1, 5) and a == date(2024, 1, 6) and a.session_type == x.session_type
    assert (SDX(2024, 1, 5) + timedelta(days=3)).session_type is ST.NON_TRADING
    assert (SDX(2024, 1, 5) + timedelta(days=1)).session_type is ST.NORMINAL
    assert x.add_days(-5) == date(2023, 12, 31) and x.add_days(366) == date(2025, 1, 5)


@pytest.mark.parametrize("days, routine", [
    (sys.maxsize, "c_ex_profile_days_after"), (-sys.maxsize - 1, "c_ex_profile_days_before"),
    (-738890, "c_ex_profile_days_before"),
])
def test_add_days_failures(days, routine):
    with pytest.raises(RuntimeError) as error:
        SDX(2024, 1, 5).add_days(days)
    assert str(error.value) == routine + " failed with err code: -1"
    with pytest.raises(OverflowError):
        SDX(2024, 1, 5).add_days(2**63)


def test_subtraction_of_dates():
    r = SDX(2024, 1, 10) - SDX(2024, 1, 1)
    assert type(r) is vc.SessionDateRange and r.n_days == 10
    assert r.dates[0] == date(2024, 1, 1) and r.dates[-1] == date(2024, 1, 10)
    for run in (date(2024, 1, 10) - SDX(2024, 1, 1), SDX(2024, 1, 10) - date(2024, 1, 1),
                SDX(2024, 1, 10) - datetime(2024, 1, 1, 23), SDX(2024, 1, 10) - SD(2024, 1, 1)):
        assert (run.start_date, run.end_date, run.n_days) == (date(2024, 1, 1), date(2024, 1, 10), 10)
    with pytest.raises(ValueError, match="No date range from 2024-01-10 to 2024-01-01"):
        SDX(2024, 1, 1) - SDX(2024, 1, 10)
    with pytest.raises(ValueError, match="No date range from None to 2024-01-10"):
        SDX(2024, 1, 10) - SDX(0, 0, 0, no_alloc=True)


def test_subtraction_follows_the_cache(calendar_cache):
    calendar_cache([(2024, 1, d, 1) for d in (2, 3, 4, 5, 8, 9, 10)])
    forward = SDX(2024, 1, 10) - SDX(2024, 1, 1)
    assert forward.to_list() == (SDX(2024, 1, 1) - SDX(2024, 1, 10)).to_list()
    assert [d.day for d in forward] == [2, 3, 4, 5, 8, 9, 10]


def test_session_date_operand_shows_its_record():
    moved = SD(2024, 1, 9).override(date(2024, 1, 2))  # record 01-02, date part 01-09
    assert SDX(2024, 1, 2) == moved and SDX(2024, 1, 9) != moved
    assert (SDX(2024, 1, 5) - moved).n_days == 4
    assert SDX.from_pydate(moved) == date(2024, 1, 2)


def test_plain_date_operand_takes_the_active_day_type(cn_pointer):
    assert (SDX(2024, 1, 9) - date(2024, 1, 6)).dates[0].session_type is ST.NON_TRADING
    assert (SDX(2024, 1, 9) - date(2024, 1, 8)).dates[0].session_type is ST.NORMINAL


@pytest.mark.parametrize("delta, expected", [
    (timedelta(days=5), date(2023, 12, 31)), (timedelta(days=-5), date(2024, 1, 10)),
    (timedelta(hours=25), date(2024, 1, 4)),
])
def test_subtraction_of_timedeltas(delta, expected):
    x = SDX(2024, 1, 5)
    result = x - delta
    assert result == expected and type(result) is SDX and x == date(2024, 1, 5)
    with pytest.raises(ValueError) as error:
        SDX(1, 1, 1) - timedelta(days=1)
    assert str(error.value) == "Resulting date out of range for SessionDateEx - timedelta: 1 day, 0:00:00"


@pytest.mark.parametrize("left, op, right", [
    (SDX(2024, 1, 5), "==", date(2024, 1, 5)), (date(2024, 1, 5), "==", SDX(2024, 1, 5)),
    (SDX(2024, 1, 5), "==", SD(2024, 1, 5)), (SDX(2024, 1, 5), "<", datetime(2024, 1, 6)),
    (date(2024, 1, 6), ">", SDX(2024, 1, 5)), (SDX(2024, 1, 5), "!=", SDX(2024, 1, 6)),
    (SDX(2024, 2, 1), ">", SDX(2024, 1, 31)), (SDX(2024, 1, 5), ">=", SDX(2024, 1, 5)),
    (SDX(0, 0, 0, no_alloc=True), "==", SDX(0, 0, 0, no_alloc=True)),
    (SDX(0, 0, 0, no_alloc=True), "<", SDX(1, 1, 1)), (SDX(1, 1, 1), ">", SDX(0, 0, 0, no_alloc=True)),
])
def test_comparisons(left, op, right):
    assert eval(f"left {op} right")


@pytest.mark.parametrize("call, text", [
    (lambda x: x == None, "Can not compare SessionDateEx with NoneType"),  # noqa: E711
    (lambda x: x < 5, "Can not compare SessionDateEx with int"),
    (lambda x: Sub(2024, 1, 5) == "x", "Can not compare Sub with str"),
    (lambda x: x + 3, "Can only add timedelta to SessionDateEx, not int"),
    (lambda x: x + x, "Can only add timedelta to SessionDateEx, not SessionDateEx"),
    (lambda x: x - 3, "Can not subtract SessionDateEx with int"),
    (lambda x: 3 - x, "Can not subtract SessionDateEx with int"),
    (lambda x: timedelta(1) - x, "Can not subtract SessionDateEx with timedelta"),
    (lambda x: x.__rsub__(3), "Can not subtract SessionDateEx with int"),
])
def test_unrelated_operands(call, text):
    with pytest.raises(TypeError) as error:
        call(SDX(2024, 1, 5))
    assert str(error.value) == text


def test_in_place_add_refuses_non_timedelta():
    x = SDX(2024, 1, 5)
    with pytest.raises(TypeError, match="Can only add timedelta to SessionDateEx, not int"):
        x += 1


def test_timedelta_plus_date_is_unsupported():
    with pytest.raises(TypeError) as error:
        timedelta(days=1) + SDX(2024, 1, 5)
    assert "unsupported operand" in str(error.value) and "Can only add" not in str(error.value)


@pytest.mark.parametrize("call, expected", [
    (lambda: SDX.unix_to_ordinal(0), 719163), (lambda: SDX.unix_to_ordinal(math.nan), NO_ORDINAL),
    (lambda: SDX.unix_to_ordinal(math.inf), NO_ORDINAL), (lambda: SDX.days_in_month(2000, 2), 29),
    (lambda: SDX.days_in_month(1900, 2), 28), (lambda: SDX.days_in_month(2024, 13), 0),
    (lambda: SDX.is_leap_year(0), False), (lambda: SDX.is_leap_year(10000), False),
    (lambda: SDX.is_leap_year(2024), True),
])
def test_statics(no_profile, call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, error, text", [
    (lambda: SDX.from_unix(math.nan), RuntimeError, "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SDX.from_ordinal(0), RuntimeError, "c_ex_profile_date_from_ordinal failed with err code: -1"),
    (lambda: SDX.from_pydate(None), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: SDX.from_pydate(SDX(2024, 1, 5)), TypeError,
     "Argument 'dt' has incorrect type "
     "(expected datetime.date, got vantorra.exchange_profile.venuecal.SessionDateEx)"),
    (lambda: SDX.fromisoformat(b"2024-01-05"), TypeError,
     "Argument 'date_str' has incorrect type (expected str, got bytes)"),
    (lambda: SDX.fromisoformat(StrSub("2024-01-05")), TypeError,
     "Argument 'date_str' has incorrect type (expected str, got StrSub)"),
    (lambda: SDX.fromisoformat(None), TypeError, None),
    (lambda: SDX(2024, 1, 5).__format__(5), TypeError,
     "Argument 'format_spec' has incorrect type (expected str, got int)"),
])
def test_class_method_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text is None or str(raised.value) == text


def test_class_methods():
    assert SDX.from_ordinal(1).session_type is ST.NON_TRADING and SDX.from_ordinal(1) == date(1, 1, 1)
    assert SDX.from_unix(-1) == date(1969, 12, 31) and SDX.fromisoformat("2024-01-05") == date(2024, 1, 5)
    assert SDX.fromisocalendar(2024, 1, 1) == date(2024, 1, 1) and SDX.today() == date.today()
    assert SDX.from_pydate(datetime(2024, 1, 5, 23)) == date(2024, 1, 5)


def test_delegation_to_date():
    x = SDX(2024, 1, 5)
    assert format(x, "") == "2024-01-05" and f"{x:%d/%m/%Y}" == "05/01/2024"
    assert x.isoformat() == "2024-01-05" and x.weekday() == 4 and tuple(x.isocalendar()) == (2024, 1, 5)
    assert x.ctime() == "Fri Jan  5 00:00:00 2024" and x.strftime("%Y") == "2024"
    assert x.strftime(format="%m") == "01" and x.to_pydate() == date(2024, 1, 5)
    assert type(x.to_pydate()) is date
    with pytest.raises(TypeError):
        x.__format__(None)  # passed on to date, which refuses it


@pytest.mark.parametrize("day, weekend", [(6, True), (7, True), (5, False), (8, False)])
def test_is_weekend(day, weekend):
    assert SDX(2024, 1, day).is_weekend() is weekend


def test_object_without_record():
    a = SDX(0, 0, 0, no_alloc=True)
    assert not a.is_valid() and a.to_ordinal() == 0 and hash(a) == 0 and math.isnan(a.timestamp())
    assert not a.is_weekend() and type(a.fork()) is SDX and a.fork() == a
    with pytest.raises(ValueError):
        a + timedelta(days=1)
    with pytest.raises(ValueError):
        a += timedelta(days=1)
    with pytest.raises(RuntimeError):
        a.add_days(1)
    for call in (repr, str, lambda o: o.year, lambda o: o.session_type, lambda o: o.to_pydate(),
                 lambda o: o.isoformat(), lambda o: format(o, ""), copy.deepcopy, pickle.dumps):
        with pytest.raises(ValueError, match="SessionDateEx has no record"):
            call(a)


def test_class_methods_follow_the_subclass():
    for made in (Sub.from_pydate(date(2024, 1, 5)), Sub.from_unix(0), Sub.from_ordinal(1), Sub.today(),
                 Sub.fromisoformat("2024-01-05"), Sub.fromisocalendar(2024, 1, 1)):
        assert type(made) is Sub
    assert type(Sub(2024, 1, 5).fork()) is SDX and type(Sub(2024, 1, 5) + timedelta(days=1)) is SDX
    assert type(Sub(2024, 1, 5).add_days(1)) is SDX and type(copy.deepcopy(Sub(2024, 1, 5))) is SDX
    assert repr(Sub(2024, 1, 5)) == "<Sub>(2024-01-05)"


def test_class_methods_use_a_replaced_allocation():
    class Counted(SDX):
        made = []

        def __new__(cls, year, month, day, *, no_alloc=False):
            cls.made.append((year, month, day, no_alloc))
            return super().__new__(cls, year, month, day, no_alloc=no_alloc)

    assert Counted.from_pydate(date(2024, 1, 5)) == date(2024, 1, 5) and Counted.from_unix(0) == date(1970, 1, 1)
    assert Counted.made == [(2024, 1, 5, False), (0, 0, 0, True)]

    class Wrong(SDX):
        def __new__(cls, *args, **kwargs):
            return 5

    with pytest.raises(TypeError, match="Expected SessionDateEx, got int"):
        Wrong.from_ordinal(1)


def test_fork_replacement():
    class Bad(SDX):
        def fork(self):
            return "bad"

    class Empty(SDX):
        def fork(self):
            return None

    bad = Bad(2024, 1, 5)
    for call in (copy.copy, lambda o: o + timedelta(0), lambda o: o - timedelta(0)):
        with pytest.raises(TypeError, match="Expected SessionDateEx, got str"):
            call(bad)
    assert copy.copy(Empty(2024, 1, 5)) is None
    assert SDX.fork(bad) == date(2024, 1, 5)
    fork_slot = table_entry(SDX, 1, ctypes.py_object, ctypes.py_object, ctypes.c_int)
    assert fork_slot(bad, 1) == date(2024, 1, 5)
    with pytest.raises(TypeError):
        fork_slot(bad, 0)


def test_copies():
    x = SDX(2024, 1, 5)
    c = copy.copy(x)
    c += timedelta(days=1)
    assert x == date(2024, 1, 6)
    d = copy.deepcopy(x)
    d += timedelta(days=1)
    assert x == date(2024, 1, 6) and d == date(2024, 1, 7) and d.session_type == x.session_type


def test_pickling():
    x = SDX(2024, 1, 5)
    loaded = pickle.loads(pickle.dumps(x))
    assert loaded == date(2024, 1, 5) and type(loaded) is SDX
    assert x.__reduce__() == (SDX.from_pydate, (date(2024, 1, 5),))
    sub = pickle.loads(pickle.dumps(Sub(2024, 1, 5)))
    assert type(sub) is Sub and sub == date(2024, 1, 5)


def test_from_header_slot():
    record = (ctypes.c_uint16 * 3)(2024, 0x0C02, 1)  # 2024-02-12, no check or copy
    from_header = table_entry(SDX, 0, ctypes.py_object, ctypes.c_void_p, ctypes.c_int32)
    view = from_header(ctypes.addressof(record), 0)
    assert type(view) is SDX and view == date(2024, 2, 12) and view.session_type is ST.NORMINAL
    view += timedelta(days=1)
    assert record[1] == 0x0D02


def test_views_outlive_their_owner():
    x = SDX(2024, 1, 5)
    x += timedelta(0)  # x is now a view of a record whose owner is gone
    gc.collect()
    assert x.year == 2024 and repr(x) == "<SessionDateEx>(2024-01-05)"
    x += timedelta(days=1)
    assert x == date(2024, 1, 6)
    assert SDX(2024, 1, 5).fork().day == 5
    chained = (SDX(2024, 1, 5) + timedelta(0)).fork()
    gc.collect()
    assert chained.to_ordinal() == 738890
    copied = copy.copy(Sub(2024, 1, 5))
    gc.collect()
    assert sys.getrefcount(copied) == 2
    assert copied.to_pydate() == date(2024, 1, 5)
