"""SessionDateRange: construction from session dates, the sequence protocol,
membership and index lookups, objects without a record, the C method table,
pickling refusal, and date views that outlive the range."""
import ctypes
import gc
import pickle
import sys
from datetime import date, datetime

import pytest

from support import table_entry

from vantorra.exchange_profile import venuecal as vc

SD, SDR = vc.SessionDate, vc.SessionDateRange
WEEK = [(2024, 1, d, 1) for d in (8, 9, 10, 11, 12)]
NO_REDUCE = "no default __reduce__ due to non-trivial __cinit__"


@pytest.fixture
def r():
    return SDR(SD(2024, 1, 1), SD(2024, 1, 5))


def test_run_of_calendar_days(r):
    assert SDR.__basicsize__ == 64 and SDR.__module__ == vc.__name__
    assert r.n_days == len(r) == 5
    assert r.start_date == date(2024, 1, 1) == r.dates[0] and r.dates[-1] == r.end_date == date(2024, 1, 5)
    assert repr(r) == "<SessionDateRange>(n_days=5, start=2024-01-01, end=2024-01-05)"
    assert all(type(d) is SD for d in (r.start_date, r.end_date, *r.dates))
    # without a cache every entry carries the start date's day type
    assert all(d.session_type == SD(2024, 1, 1).session_type for d in r.dates)
    long_run = SDR(SD(2024, 1, 1), SD(2027, 5, 18))
    assert long_run.n_days == 1234 and "n_days=1,234" in repr(long_run)


def test_reversed_dates_without_cache():
    with pytest.raises(MemoryError) as error:
        SDR(SD(2024, 1, 5), SD(2024, 1, 1))
    assert str(error.value) == "Failed to allocate memory for SessionDateRange"

    class Named(SDR):
        pass

    with pytest.raises(MemoryError, match="for Named$"):
        Named(SD(2024, 1, 5), SD(2024, 1, 1))
    # an unbound date has no record: no range, and it is not bound here
    unbound = SD.__new__(SD, 2024, 1, 1)
    with pytest.raises(MemoryError):
        SDR(unbound, SD(2024, 1, 5))
    assert unbound.addr == "0x0"


def test_cached_runs(calendar_cache):
    calendar_cache(WEEK + [(2024, 1, 15, 1)])
    assert SDR(SD(2024, 1, 12), SD(2024, 1, 8)).to_list() == SDR(SD(2024, 1, 8), SD(2024, 1, 12)).to_list()
    run = SDR(SD(2024, 1, 9), SD(2024, 1, 15))
    assert [d.day for d in run.dates] == [9, 10, 11, 12, 15]
    assert date(2024, 1, 13) not in run and date(2024, 1, 15) in run
    with pytest.raises(ValueError):
        run.index(date(2024, 1, 13))


@pytest.mark.parametrize("index, error", [(5, IndexError), (-6, IndexError), (slice(0, 2), TypeError),
                                          ("0", TypeError), (2**70, IndexError)])
def test_indexing_refusals(r, index, error):
    with pytest.raises(error):
        r[index]


def test_indexing_returns_the_stored_views(r):
    assert r[-5] is r.dates[0] and r[0] is r[0] and r[4] is r.dates[4]
    first, before = r[0], sys.getrefcount(r[0])
    for _ in range(50):
        r[0], r.start_date, r.dates
    assert sys.getrefcount(first) == before
    assert list(iter(r)) == list(r.dates) and list(r) == list(r.dates)


@pytest.mark.parametrize("item, member", [
    (date(2024, 1, 3), True), (SD(2024, 1, 3), True), (datetime(2024, 1, 3, 12), True),
    (date(2023, 12, 31), False), (date(2024, 1, 6), False), (date(2024, 1, 1), True), (date(2024, 1, 5), True),
    (SD(2024, 1, 9).override(date(2024, 1, 2)), True),  # a SessionDate shows its record
])
def test_membership(r, item, member):
    assert (item in r) is member


def test_index(r):
    assert r.index(date(2024, 1, 3)) == 2 and r.index(item=SD(2024, 1, 5)) == 4
    with pytest.raises(ValueError) as error:
        r.index(date(2024, 1, 6))
    assert str(error.value) == "2024-01-06 not found in <SessionDateRange>(n_days=5, start=2024-01-01, end=2024-01-05)"


@pytest.mark.parametrize("call, text", [
    (lambda r: "x" in r, "Unsupported type for membership test: str"),
    (lambda r: r.index(3), "Unsupported type for index lookup: int"),
    (lambda r: vc.SessionDateEx(2024, 1, 3) in r, "Unsupported type for membership test: SessionDateEx"),
])
def test_query_type_errors(r, call, text):
    with pytest.raises(TypeError) as error:
        call(r)
    assert str(error.value) == text


def test_to_list(r):
    plain = r.to_list()
    assert all(type(d) is date for d in plain) and plain == list(r.dates)
    assert plain == [date(2024, 1, d) for d in range(1, 6)]


@pytest.mark.parametrize("args, text", [
    ((None, None), "Argument 'start_date' has incorrect type "
                   "(expected vantorra.exchange_profile.venuecal.SessionDate, got NoneType)"),
    ((date(2024, 1, 1), SD(2024, 1, 2)), "Argument 'start_date' has incorrect type "
                                         "(expected vantorra.exchange_profile.venuecal.SessionDate, got datetime.date)"),
    ((SD(2024, 1, 1), None), "Argument 'end_date' has incorrect type "
                             "(expected vantorra.exchange_profile.venuecal.SessionDate, got NoneType)"),
    ((SD(2024, 1, 1),), "__init__() takes exactly 2 positional arguments (1 given)"),
])
def test_constructor_refusals(args, text):
    with pytest.raises(TypeError) as error:
        SDR(*args)
    assert str(error.value) == text


def test_object_without_record():
    e = SDR(None, None, no_alloc=True)
    assert (e.start_date, e.end_date, e.dates) == (None, None, None)
    assert (e.n_days, len(e), e.to_list()) == (0, 0, [])
    assert repr(e) == "<SessionDateRange>(n_days=0, start=None, end=None)"
    with pytest.raises(TypeError) as error:
        e[0]
    assert str(error.value) == "'NoneType' object is not subscriptable"
    assert date(2024, 1, 1) not in e
    with pytest.raises(ValueError, match="not found in <SessionDateRange>\\(n_days=0"):
        e.index(date(2024, 1, 1))
    with pytest.raises(TypeError):
        iter(e)
    assert SDR.__new__(SDR).n_days == 0
    assert SDR(SD(2024, 1, 1), SD(2024, 1, 2), no_alloc=1).dates is None


def test_subclass_length_and_to_list_replacement():
    class R(SDR):
        n_days = property(lambda self: 2)

        def to_list(self):
            return 5

    sub = R(SD(2024, 1, 1), SD(2024, 1, 5))
    assert len(sub) == 2 and len(sub.dates) == 5
    to_list_slot = table_entry(SDR, 1, ctypes.py_object, ctypes.py_object, ctypes.c_int)
    with pytest.raises(TypeError) as error:
        to_list_slot(sub, 0)
    assert str(error.value) == "Expected list, got int"
    assert to_list_slot(sub, 1) == SDR.to_list(sub) == [date(2024, 1, d) for d in range(1, 6)]


def test_from_header_slot_takes_the_record():
    libc = ctypes.CDLL(None)
    libc.calloc.restype, libc.calloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t, ctypes.c_size_t]
    entries = [(2024, 3, 1), (2024, 3, 4)]
    record = libc.calloc(1, 24 + 6 * len(entries))
    raw = (ctypes.c_uint8 * (24 + 6 * len(entries))).from_address(record)
    pack = lambda y, m, d: [y & 0xFF, y >> 8, m, d, 1, 0]  # noqa: E731
    raw[0:6], raw[6:12] = pack(*entries[0]), pack(*entries[-1])
    raw[16] = len(entries)
    for k, entry in enumerate(entries):
        raw[24 + 6 * k:30 + 6 * k] = pack(*entry)
    from_header = table_entry(SDR, 0, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)
    run = from_header(record, 1)
    assert type(run) is SDR and run.to_list() == [date(*e) for e in entries]
    assert run.dates[1].addr == hex(record + 30)
    dates = run.dates
    del run, raw
    gc.collect()
    assert dates[1].to_pydate() == date(2024, 3, 4)  # the range is gone, its record is not
    with pytest.raises(ValueError):
        from_header(None, 0)


def test_pickling_is_refused(r):
    with pytest.raises(TypeError) as error:
        pickle.dumps(r)
    assert str(error.value) == NO_REDUCE
    assert r != SDR(SD(2024, 1, 1), SD(2024, 1, 5)) and r == r and hash(r) == hash(r)


def test_views_outlive_the_range():
    d = SDR(SD(2024, 1, 1), SD(2024, 1, 5)).dates[0]
    gc.collect()
    assert (d.year, d.month, d.day) == (2024, 1, 1)
    end = (SD(2024, 1, 5) - SD(2024, 1, 1)).end_date
    gc.collect()
    assert end.to_ordinal() == SD(2024, 1, 5).to_ordinal() and end.fork().day == 5
    # a range in a reference cycle is collected by the garbage collector
    class Cyclic(SDR):
        pass

    run = Cyclic(SD(2024, 1, 1), SD(2024, 1, 3))
    run.me = run
    last = run.dates[-1]
    del run
    gc.collect()
    assert last.to_pydate() == date(2024, 1, 3)


def test_negative_subclass_length_is_an_error():
    class Negative(vc.SessionDateRange):
        n_days = -1

    with pytest.raises(ValueError, match=r"__len__\(\) should return >= 0"):
        len(Negative(None, None, no_alloc=True))
