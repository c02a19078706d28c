"""Tests of the profile library libvenuecore.so and its test-only control module.

The library is read through ctypes at the record offsets the modules rely on, so
these tests check the binary layout as well as the values.
"""
import ctypes
import datetime
import math
import pathlib
import shutil
import struct
import subprocess

import pytest

from vantorra_testing import venuecore_control as control

LIB_PATH = pathlib.Path(control.__file__).resolve().parents[1] / "vantorra" / "_libs" / "libvenuecore.so"

INTERFACE = {
    "EX_PROFILE", "EX_PROFILE_DEFAULT", "EX_PROFILE_CN", "EX_TRADE_CALENDAR_CACHE",
    "EX_PROFILE_ACTIVATION_LISTENERS", "c_ex_profile_promote_globals", "c_ex_profile_cn_get_calendar",
}
# Entries the linker itself may add to a shared library's dynamic symbol table,
# and the one-definition indicators AddressSanitizer adds for exported globals.
TOOLCHAIN = {"_init", "_fini", "__bss_start", "_edata", "_end"}
TOOLCHAIN |= {f"__odr_asan.{name}" for name in INTERFACE}

NON_TRADING, NORMINAL, HALF_DAY = 0, 1, 4
UNKNOWN, PREOPEN, OPEN_AUCTION, CONTINUOUS, BREAK, CLOSE_AUCTION, CLOSED = 0, 64, 128, 208, 16, 192, 48
ACTIVE, NO_CANCEL, FROZEN, UNCROSSING, DONE = 1, 2, 3, 4, 5

TIME = struct.Struct("<dIBBBB")            # session_time_t
RANGE_HEAD = struct.Struct("<HBBHHBBHIQ")  # session_date_range_t before its dates
DATE = struct.Struct("<HBBH")              # session_date_t

PHASE_FUNC = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double)
TYPE_FUNC = ctypes.CFUNCTYPE(ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint8, ctypes.c_uint8)
HOOK_FUNC = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class Date(ctypes.Structure):
    _fields_ = [("year", ctypes.c_uint16), ("month", ctypes.c_uint8), ("day", ctypes.c_uint8),
                ("session_type", ctypes.c_uint16)]


CALENDAR_FUNC = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(Date), ctypes.POINTER(Date))
PROFILES = {"DEFAULT": control.default_address, "CN": control.cn_address}


@pytest.fixture(scope="module")
def lib():
    library = ctypes.CDLL(str(LIB_PATH))
    library.c_ex_profile_cn_get_calendar.restype = ctypes.c_void_p
    library.c_ex_profile_promote_globals.restype = ctypes.c_int
    return library


@pytest.fixture(scope="module")
def free():
    # The process's own free(), which a sanitizer runtime replaces like calloc().
    function = ctypes.CDLL(None).free
    function.argtypes = [ctypes.c_void_p]
    function.restype = None
    return function


@pytest.fixture(autouse=True)
def library_state():
    """Every test starts with DEFAULT active and no cache, and leaves it so."""
    previous = control.set_active(control.default_address())
    control.install_cache(None)
    yield
    control.install_cache(None)
    control.set_active(previous)


def pointer_at(address):
    return ctypes.c_void_p.from_address(address).value or 0


def read_time(address):
    elapsed, nanosecond, hour, minute, second, phase = TIME.unpack(ctypes.string_at(address, TIME.size))
    return hour, minute, second, nanosecond, elapsed, phase


def read_range(address):
    """(start_date, end_date, reserved, dates) of a session_date_range_t, dates as (y, m, d, type)."""
    y0, m0, d0, t0, y1, m1, d1, t1, reserved, n_days = RANGE_HEAD.unpack(ctypes.string_at(address, 24))
    body = ctypes.string_at(address + 24, DATE.size * n_days)
    dates = [DATE.unpack_from(body, DATE.size * i) for i in range(n_days)]
    return (y0, m0, d0, t0), (y1, m1, d1, t1), reserved, dates


def check_invariant(address):
    start, end, reserved, dates = read_range(address)
    assert dates and start == dates[0] and end == dates[-1] and reserved == 0
    return dates


def callback(profile, offset, prototype):
    address = pointer_at(PROFILES[profile]() + offset)
    assert address, f"{profile} has no callback at +{offset}"
    return prototype(address)


def test_library_exports_only_its_interface():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", str(LIB_PATH)], check=True, capture_output=True,
                         text=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert INTERFACE <= names
    assert names - INTERFACE <= TOOLCHAIN, sorted(names - INTERFACE - TOOLCHAIN)


@pytest.mark.parametrize("profile, fields", [
    ("DEFAULT", dict(start=0.0, end=86399.999999999, length=86399.999999999, offset=0.0, tz=None,
                     open=False, close=False, breaks=False, on_activate=False)),
    ("CN", dict(start=34200.0, end=54000.0, length=14400.0, offset=28800.0, tz=b"Asia/Shanghai",
                open=True, close=True, breaks=True, on_activate=True)),
])
def test_profile_record_fields(profile, fields):
    address = PROFILES[profile]()
    double = lambda offset: ctypes.c_double.from_address(address + offset).value
    assert ctypes.string_at(address) == profile.encode()
    assert (double(96), double(104), double(112), double(152)) == (
        fields["start"], fields["end"], fields["length"], fields["offset"])
    assert ctypes.c_char_p.from_address(address + 144).value == fields["tz"]
    assert [bool(pointer_at(address + o)) for o in (120, 128, 136, 160)] == [
        fields["open"], fields["close"], fields["breaks"], fields["on_activate"]]
    assert pointer_at(address + 168) == 0  # on_deactivate
    assert all(pointer_at(address + o) for o in (176, 184, 192, 200))


def time_locations():
    dflt, cn = control.default_address(), control.cn_address()
    opening, closing, lunch = pointer_at(cn + 120), pointer_at(cn + 128), pointer_at(cn + 136)
    return {
        "DEFAULT session_start": dflt + 64,
        "DEFAULT session_end": dflt + 80,
        "CN session_start": cn + 64,
        "CN session_end": cn + 80,
        "CN open auction_start": opening,
        "CN open uncross": opening + 40,
        "CN open auction_end": opening + 56,
        "CN close auction_start": closing,
        "CN close uncross": closing + 40,
        "CN close auction_end": closing + 56,
        "CN break_start": lunch,
        "CN break_end": lunch + 16,
    }


@pytest.mark.parametrize("name, expected", [
    # hour, minute, second, nanosecond, elapsed_seconds, session_phase
    ("DEFAULT session_start", (0, 0, 0, 0, 0.0, CONTINUOUS)),
    ("DEFAULT session_end", (23, 59, 59, 999_999_999, 86399.999999999, CONTINUOUS)),
    ("CN session_start", (9, 30, 0, 0, 0.0, CONTINUOUS)),
    ("CN session_end", (15, 0, 0, 0, 14400.0, CLOSED)),
    ("CN open auction_start", (9, 15, 0, 0, -900.0, OPEN_AUCTION)),
    ("CN open uncross", (9, 25, 0, 0, -300.0, OPEN_AUCTION)),
    ("CN open auction_end", (9, 30, 0, 0, 0.0, CONTINUOUS)),
    ("CN close auction_start", (14, 57, 0, 0, 14220.0, CLOSE_AUCTION)),
    ("CN close uncross", (15, 0, 0, 0, 14400.0, CLOSED)),
    ("CN close auction_end", (15, 0, 0, 0, 14400.0, CLOSED)),
    ("CN break_start", (11, 30, 0, 0, 7200.0, BREAK)),
    ("CN break_end", (13, 0, 0, 0, 7200.0, CONTINUOUS)),
])
def test_time_records(name, expected):
    assert read_time(time_locations()[name]) == expected


@pytest.mark.parametrize("auction, offset, expected", [
    # (start hour, minute, elapsed), (end hour, minute, elapsed), range elapsed; None for no range
    ("open", 16, ((9, 15, -900.0), (9, 20, -600.0), 300.0)),
    ("open", 24, ((9, 20, -600.0), (9, 25, -300.0), 300.0)),
    ("open", 32, ((9, 25, -300.0), (9, 30, 0.0), 300.0)),
    ("close", 16, None),
    ("close", 24, ((14, 57, 14220.0), (15, 0, 14400.0), 180.0)),
    ("close", 32, None),
])
def test_auction_ranges(auction, offset, expected):
    record = pointer_at(control.cn_address() + (120 if auction == "open" else 128))
    range_address = pointer_at(record + offset)
    if expected is None:
        assert range_address == 0
        return
    start, end = read_time(range_address), read_time(range_address + 16)
    elapsed = ctypes.c_double.from_address(range_address + 32).value
    assert ((start[0], start[1], start[4]), (end[0], end[1], end[4]), elapsed) == expected


def test_break_record():
    lunch = pointer_at(control.cn_address() + 136)
    assert struct.unpack("<dddQ", ctypes.string_at(lunch + 32, 32)) == (41400.0, 46800.0, 5400.0, 0)


HOSTILE_SECONDS = [-1.0, -math.inf, math.inf, math.nan, 86400.0, 1e308]


@pytest.mark.parametrize("profile, offset, seconds, expected", [
    ("CN", 192, 0.0, PREOPEN),
    ("CN", 192, 33299.999, PREOPEN),
    ("CN", 192, 33300.0, OPEN_AUCTION),
    ("CN", 192, 34199.999, OPEN_AUCTION),
    ("CN", 192, 34200.0, CONTINUOUS),
    ("CN", 192, 41400.0, BREAK),
    ("CN", 192, 46799.999, BREAK),
    ("CN", 192, 46800.0, CONTINUOUS),
    ("CN", 192, 53820.0, CLOSE_AUCTION),
    ("CN", 192, 53999.999, CLOSE_AUCTION),
    ("CN", 192, 54000.0, CLOSED),
    ("CN", 192, 86399.999, CLOSED),
    *[("CN", 192, x, UNKNOWN) for x in HOSTILE_SECONDS],
    ("DEFAULT", 192, 0.0, CONTINUOUS),
    ("DEFAULT", 192, 86399.999999999, CONTINUOUS),
    *[("DEFAULT", 192, x, UNKNOWN) for x in HOSTILE_SECONDS],
    ("CN", 184, 33299.999, DONE),
    ("CN", 184, 33300.0, ACTIVE),
    ("CN", 184, 33599.999, ACTIVE),
    ("CN", 184, 33600.0, NO_CANCEL),
    ("CN", 184, 33899.999, NO_CANCEL),
    ("CN", 184, 33900.0, UNCROSSING),
    ("CN", 184, 33900.999, UNCROSSING),
    ("CN", 184, 33901.0, FROZEN),
    ("CN", 184, 34199.999, FROZEN),
    ("CN", 184, 34200.0, DONE),
    ("CN", 184, 53819.999, DONE),
    ("CN", 184, 53820.0, NO_CANCEL),
    ("CN", 184, 53999.999, NO_CANCEL),
    ("CN", 184, 54000.0, UNCROSSING),
    ("CN", 184, 54001.0, DONE),
    *[("CN", 184, x, DONE) for x in HOSTILE_SECONDS],
    ("DEFAULT", 184, 33900.0, DONE),
    *[("DEFAULT", 184, x, DONE) for x in HOSTILE_SECONDS],
])
def test_phase_resolvers(profile, offset, seconds, expected):
    assert callback(profile, offset, PHASE_FUNC)(seconds) == expected


INVALID_DATES = [(2023, 2, 29), (2024, 0, 1), (2024, 13, 1), (2024, 1, 0), (2024, 1, 255),
                 (0, 1, 1), (10000, 1, 3), (65535, 12, 31)]


@pytest.mark.parametrize("profile, date, expected", [
    ("CN", (2024, 1, 1), NON_TRADING),    # New Year's Day, a Monday
    ("CN", (2024, 1, 2), NORMINAL),
    ("CN", (2024, 1, 6), NON_TRADING),    # Saturday
    ("CN", (2024, 2, 9), NON_TRADING),    # Spring Festival closure
    ("CN", (2024, 2, 29), NORMINAL),
    ("CN", (1998, 1, 2), NORMINAL),       # before the table: every weekday
    ("CN", (2030, 1, 1), NORMINAL),       # after the table: every weekday
    ("CN", (2030, 1, 5), NON_TRADING),
    ("CN", (1, 1, 1), NORMINAL),          # a Monday
    ("CN", (9999, 12, 31), NORMINAL),     # a Friday
    *[("CN", d, NON_TRADING) for d in INVALID_DATES],
    ("DEFAULT", (2024, 1, 6), NORMINAL),
    ("DEFAULT", (2024, 2, 9), NORMINAL),
    ("DEFAULT", (9999, 12, 31), NORMINAL),
    *[("DEFAULT", d, NON_TRADING) for d in INVALID_DATES],
])
def test_session_type_resolver(profile, date, expected):
    assert callback(profile, 200, TYPE_FUNC)(*date) == expected


def days(*dates):
    return [(y, m, d, NORMINAL) for y, m, d in dates]


@pytest.mark.parametrize("profile, start, end, expected", [
    ("DEFAULT", (2024, 2, 27), (2024, 3, 2),
     days((2024, 2, 27), (2024, 2, 28), (2024, 2, 29), (2024, 3, 1), (2024, 3, 2))),
    ("DEFAULT", (1, 1, 1), (1, 1, 1), days((1, 1, 1))),
    ("DEFAULT", (9999, 12, 30), (9999, 12, 31), days((9999, 12, 30), (9999, 12, 31))),
    ("DEFAULT", (2024, 3, 2), (2024, 2, 27), None),
    ("DEFAULT", (2024, 13, 1), (2024, 12, 31), None),
    ("CN", (2024, 2, 5), (2024, 2, 23),
     days((2024, 2, 5), (2024, 2, 6), (2024, 2, 7), (2024, 2, 8),
          (2024, 2, 19), (2024, 2, 20), (2024, 2, 21), (2024, 2, 22), (2024, 2, 23))),
    ("CN", (2023, 12, 29), (2024, 1, 3), days((2023, 12, 29), (2024, 1, 2), (2024, 1, 3))),
    ("CN", (2030, 12, 30), (2031, 1, 5),
     days((2030, 12, 30), (2030, 12, 31), (2031, 1, 1), (2031, 1, 2), (2031, 1, 3))),
    ("CN", (9999, 12, 27), (9999, 12, 31),
     days((9999, 12, 27), (9999, 12, 28), (9999, 12, 29), (9999, 12, 30), (9999, 12, 31))),
    ("CN", (2024, 1, 6), (2024, 1, 7), None),   # a weekend only
    ("CN", (2024, 1, 3), (2024, 1, 2), None),
    ("CN", (2023, 2, 29), (2023, 3, 31), None),
])
def test_trade_calendar(free, profile, start, end, expected):
    address = callback(profile, 176, CALENDAR_FUNC)(Date(*start, 0), Date(*end, 0))
    if expected is None:
        assert address is None
        return
    try:
        assert check_invariant(address) == expected
    finally:
        free(address)


@pytest.mark.parametrize("profile", PROFILES)
def test_trade_calendar_refuses_null_dates(profile):
    trade_calendar = callback(profile, 176, CALENDAR_FUNC)
    assert trade_calendar(None, Date(2024, 1, 2, 0)) is None
    assert trade_calendar(Date(2024, 1, 2, 0), None) is None


def test_cn_calendar_is_built_once_and_matches_the_profile(lib, free):
    first = lib.c_ex_profile_cn_get_calendar()
    assert first and lib.c_ex_profile_cn_get_calendar() == first
    dates = check_invariant(first)
    assert dates[0] == (1990, 12, 19, NORMINAL) and dates[-1] == (2099, 12, 31, NORMINAL)
    assert all(datetime.date(*d[:3]).weekday() < 5 and d[3] == NORMINAL for d in dates)
    # The profile's own calendar over the covered span gives the same days.
    whole = callback("CN", 176, CALENDAR_FUNC)(Date(*dates[0][:3], 0), Date(*dates[-1][:3], 0))
    try:
        assert read_range(whole) == read_range(first)
    finally:
        free(whole)


def test_cn_on_activate_fills_the_cache(lib, free):
    callback("CN", 160, HOOK_FUNC)(control.cn_address())
    cache = control.cache_address()
    assert cache and cache != lib.c_ex_profile_cn_get_calendar()
    assert read_range(cache) == read_range(lib.c_ex_profile_cn_get_calendar())
    # Released the way activation does it, then cleared behind the control module's back.
    free(cache)
    ctypes.c_void_p.in_dll(lib, "EX_TRADE_CALENDAR_CACHE").value = None
    assert control.cache_address() == 0


def test_set_active_drives_promote_globals(lib):
    assert lib.c_ex_profile_promote_globals() == 0
    assert control.set_active(None) == control.default_address()
    assert control.active_address() == 0
    assert lib.c_ex_profile_promote_globals() != 0
    assert control.set_active(control.cn_address()) == 0
    assert ctypes.c_void_p.in_dll(lib, "EX_PROFILE").value == control.cn_address()
    assert lib.c_ex_profile_promote_globals() == 0
    with pytest.raises(TypeError):
        control.set_active("CN")


@pytest.mark.parametrize("dates", [
    [(2024, 1, 8, NORMINAL), (2024, 1, 9, HALF_DAY), (2024, 1, 12, NORMINAL)],
    [(2024, 1, 8, NORMINAL)],
    [],
])
def test_install_cache(dates):
    control.install_cache(dates)
    address = control.cache_address()
    assert address and control.cache_dates() == dates
    if dates:
        assert check_invariant(address) == dates
    else:
        assert read_range(address) == ((0, 0, 0, 0), (0, 0, 0, 0), 0, [])
    control.install_cache(None)
    assert control.cache_address() == 0 and control.cache_dates() is None


@pytest.mark.parametrize("dates, error", [
    ([(2024, 1, 9, 1), (2024, 1, 8, 1)], ValueError),
    ([(2024, 1, 8, 1), (2024, 1, 8, 4)], ValueError),  # order ignores the day type
    ([(2024, 1, 8)], ValueError),
    ([(2024, 256, 8, 1)], OverflowError),
    ([(-1, 1, 8, 1)], OverflowError),
    ([(2024, 1, 8, "1")], TypeError),
    ([2024], TypeError),
    (2024, TypeError),
])
def test_install_cache_refuses_bad_dates_and_keeps_the_old_cache(dates, error):
    control.install_cache([(2024, 1, 2, NORMINAL)])
    before = control.cache_address()
    with pytest.raises(error):
        control.install_cache(dates)
    assert control.cache_address() == before and control.cache_dates() == [(2024, 1, 2, NORMINAL)]


def test_holiday_table_matches_exchange_calendars(lib):
    """Over the holiday table's years the CN calendar trades exactly the exchange's sessions."""
    exchange_calendars = pytest.importorskip("exchange_calendars")
    first_year, last_year = 1999, 2026
    ours = {datetime.date(*d[:3]) for d in check_invariant(lib.c_ex_profile_cn_get_calendar())
            if first_year <= d[0] <= last_year}
    theirs = {ts.date() for ts in exchange_calendars.get_calendar(
        "XSHG", start=f"{first_year}-01-01", end=f"{last_year}-12-31").sessions}
    # Per year: (sessions we lack, days we trade that the exchange does not).
    differences = {
        year: (sorted(d for d in theirs - ours if d.year == year),
               sorted(d for d in ours - theirs if d.year == year))
        for year in range(first_year, last_year + 1)
    }
    assert {year: diff for year, diff in differences.items() if diff != ([], [])} == {}
