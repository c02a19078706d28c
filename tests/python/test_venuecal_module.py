"""venuecal as a module: what loading binds, the capsule table, the module
functions and the load-time guards."""
import ctypes
import datetime as dt
import enum
import importlib.util
import math

import pytest

from support import SessionDatetimeRecord, execute_into_fresh_module, run_python

import vantorra.exchange_profile
from vantorra.exchange_profile import venuecal as vc

pythonapi = ctypes.pythonapi
pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
pythonapi.PyCapsule_GetName.restype = ctypes.c_char_p
pythonapi.PyCapsule_GetName.argtypes = [ctypes.py_object]

PROFILE_DECLARATION = b"struct ExchangeProfileObject *"


def test_namespace():
    classes = ("SessionTime", "SessionTimeRange", "SessionDate", "SessionDateEx", "SessionDateRange",
               "SessionDateTime", "CallAuction", "SessionBreak", "ExchangeProfile")
    for name in classes:
        cls = getattr(vc, name)
        assert isinstance(cls, type) and cls.__module__ == vc.__name__, name
        assert type(cls.__dict__["__vtable__"]).__name__ == "PyCapsule", name
    for name in ("SessionType", "SessionPhase", "AuctionPhase", "local_utc_offset_seconds", "unix_to_datetime"):
        assert hasattr(vc, name), name
    for name in ("PROFILE", "PROFILE_DEFAULT", "PROFILE_CN"):
        assert isinstance(getattr(vc, name), vc.ExchangeProfile), name
    assert vc.PROFILE is not vc.PROFILE_DEFAULT
    assert (vc.PROFILE_DEFAULT.profile_id, vc.PROFILE_CN.profile_id) == ("DEFAULT", "CN")
    assert vc.enum is enum
    assert vc.timezone is dt.timezone
    assert vc.LOGGER is vantorra.exchange_profile.LOGGER
    assert vc.local_utc_offset_seconds.__doc__.startswith("local_utc_offset_seconds() -> double")
    assert vc.unix_to_datetime.__doc__.startswith("unix_to_datetime(double unix_ts) -> datetime")


@pytest.mark.parametrize("enum_name, members", [
    ("SessionType", [("NON_TRADING", 0), ("NORMINAL", 1), ("SUSPENDED", 2), ("HALF_DAY", 4),
                     ("CIRCUIT_BREAK", 16)]),
    ("SessionPhase", [("UNKNOWN", 0), ("PREOPEN", 64), ("OPEN_AUCTION", 128), ("CONTINUOUS", 208),
                      ("BREAK", 16), ("SUSPENDED", 32), ("CLOSE_AUCTION", 192), ("CLOSED", 48)]),
    ("AuctionPhase", [("ACTIVE", 1), ("NO_CANCEL", 2), ("FROZEN", 3), ("UNCROSSING", 4), ("DONE", 5)]),
])
def test_enums(enum_name, members):
    cls = getattr(vc, enum_name)
    assert issubclass(cls, enum.IntEnum)
    assert cls.__module__ == vc.__name__
    assert [(m.name, m.value) for m in cls] == members


def test_enum_lookups():
    assert vc.SessionPhase(208) is vc.SessionPhase.CONTINUOUS
    assert vc.SessionType.NORMINAL == 1
    with pytest.raises(ValueError):
        vc.SessionPhase(1)


def test_capsule_table():
    table = vc.__capi__
    assert list(table) == ["PROFILE", "PROFILE_CN", "PROFILE_DEFAULT", "unix_to_datetime",
                           "local_utc_offset_seconds", "c_ex_profile_unix_to_datetime"]
    names = {key: pythonapi.PyCapsule_GetName(capsule) for key, capsule in table.items()}
    assert names["PROFILE"] == names["PROFILE_CN"] == names["PROFILE_DEFAULT"] == PROFILE_DECLARATION
    assert names["c_ex_profile_unix_to_datetime"] == b"int (double, session_datetime_t *)"
    assert names["unix_to_datetime"] == b"PyDateTime_DateTime *(double, int skip_dispatch)"
    assert names["local_utc_offset_seconds"] == b"double (int skip_dispatch)"


def profile_variable(name):
    address = pythonapi.PyCapsule_GetPointer(vc.__capi__[name], PROFILE_DECLARATION)
    return ctypes.cast(address, ctypes.POINTER(ctypes.py_object))[0]


def test_exported_variables_are_the_module_objects_and_survive_rebinding(monkeypatch):
    originals = {name: getattr(vc, name) for name in ("PROFILE", "PROFILE_CN", "PROFILE_DEFAULT")}
    for name, value in originals.items():
        assert isinstance(value, vc.ExchangeProfile)
        assert profile_variable(name) is value
    monkeypatch.setattr(vc, "PROFILE", object())
    assert profile_variable("PROFILE") is originals["PROFILE"]
    assert vc.unix_to_datetime(0) == dt.datetime(1970, 1, 1)


def capsule_routine():
    address = pythonapi.PyCapsule_GetPointer(vc.__capi__["c_ex_profile_unix_to_datetime"],
                                             b"int (double, session_datetime_t *)")
    prototype = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.POINTER(SessionDatetimeRecord))
    return prototype(address)


def test_capsule_routine_without_profile(no_profile):
    convert = capsule_routine()
    record = SessionDatetimeRecord()
    assert convert(0.0, ctypes.byref(record)) == 0
    assert (record.year, record.month, record.day) == (1970, 1, 1)
    assert (record.session_type, record.session_phase, record.elapsed_seconds) == (1, 0, 0.0)
    assert (record.ts, record.ordinal, record.timestamp) == (0.0, 719163, 0.0)
    assert convert(-1.0, ctypes.byref(record)) == 0
    assert (record.year, record.month, record.day, record.hour, record.minute, record.second) == (
        1969, 12, 31, 23, 59, 59)
    assert (record.ts, record.ordinal, record.timestamp) == (86399.0, 719162, -1.0)
    for bad in (math.nan, math.inf, 1e300):
        ctypes.memset(ctypes.byref(record), 0x5A, ctypes.sizeof(record))
        assert convert(bad, ctypes.byref(record)) == -1
        assert ctypes.string_at(ctypes.byref(record), 48) == b"\x5a" * 48


@pytest.mark.parametrize("ts, expected", [
    (0, dt.datetime(1970, 1, 1)),
    (1.5, dt.datetime(1970, 1, 1, 0, 0, 1, 500000)),
    (-1, dt.datetime(1969, 12, 31, 23, 59, 59)),
    (-0.5, dt.datetime(1969, 12, 31, 23, 59, 59, 500000)),
    (-1e-12, dt.datetime(1970, 1, 1)),  # the time of day rounds up to midnight of the next day
    (-62135596800, dt.datetime(1, 1, 1)),
    (253402300799, dt.datetime(9999, 12, 31, 23, 59, 59)),
    (True, dt.datetime(1970, 1, 1, 0, 0, 1)),
])
def test_unix_to_datetime_values(ts, expected):
    result = vc.unix_to_datetime(ts)
    assert result == expected and result.tzinfo is None


@pytest.mark.parametrize("ts, text", [
    (math.nan, "unix_ts: nan out of range."),
    (1e300, "unix_ts: 1e+300 out of range."),
    (math.inf, "unix_ts: inf out of range."),
    (-math.inf, "unix_ts: -inf out of range."),
    (-62135596801, "unix_ts: -62135596801.0 out of range."),
    (253402300800, "unix_ts: 253402300800.0 out of range."),
    (10**20, "unix_ts: 1e+20 out of range."),
])
def test_unix_to_datetime_out_of_range(ts, text):
    with pytest.raises(ValueError) as error:
        vc.unix_to_datetime(ts)
    assert str(error.value) == text


@pytest.mark.parametrize("call", [
    lambda: vc.unix_to_datetime("x"), lambda: vc.unix_to_datetime(),
    lambda: vc.unix_to_datetime(1, 2), lambda: vc.unix_to_datetime(10**400),
    lambda: vc.local_utc_offset_seconds(1),
])
def test_bad_arguments(call):
    with pytest.raises((TypeError, OverflowError)):
        call()


def test_unix_to_datetime_follows_the_active_profile_offset(no_profile):
    # without any profile the offset is 0 and the result stays naive
    assert vc.unix_to_datetime(3600.25) == dt.datetime(1970, 1, 1, 1, 0, 0, 250000)


@pytest.mark.parametrize("tz, expected", [
    ("UTC", 0.0), ("XXX-8", 28800.0), ("XXX-5:30", 19800.0), ("XXX+3", -10800.0),
])
def test_local_utc_offset(tz, expected):
    result = run_python("""
        from vantorra.exchange_profile import venuecal
        print(repr(venuecal.local_utc_offset_seconds()))
    """, TZ=tz)
    assert result.returncode == 0, result.stderr
    assert float(result.stdout) == expected


def test_local_utc_offset_includes_daylight_saving():
    result = run_python("""
        import time
        from vantorra.exchange_profile import venuecal
        print(venuecal.local_utc_offset_seconds(), float(time.localtime().tm_gmtoff))
    """, TZ="EST5EDT,M3.2.0,M11.1.0")
    assert result.returncode == 0, result.stderr
    offset, expected = result.stdout.split()
    assert offset == expected


def test_second_execution_is_refused():
    """Executing the module definition into a fresh module object is refused."""
    with pytest.raises(ImportError) as error:
        execute_into_fresh_module(vc)
    assert str(error.value) == "Module 'venuecal' has already been imported. Re-initialisation is not supported."
    # importing again through the normal machinery hands back the loaded module
    spec = importlib.util.find_spec(vc.__name__)
    assert importlib.util.module_from_spec(spec) is vc


def test_second_interpreter_is_refused():
    _testcapi = pytest.importorskip("_testcapi")
    if not hasattr(_testcapi, "run_in_subinterp"):
        pytest.skip("no legacy subinterpreter support in this build")
    result = run_python("""
        import os, tempfile, _testcapi
        from vantorra.exchange_profile import venuecal
        path = os.path.join(tempfile.mkdtemp(), "out")
        _testcapi.run_in_subinterp(f'''
        try:
            from vantorra.exchange_profile import venuecal
            message = "imported"
        except ImportError as error:
            message = str(error)
        open({path!r}, "w").write(message)
        ''')
        print(open(path).read())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        "Interpreter change detected - this module can only be loaded into one interpreter per process.")


def test_import_fails_when_the_profile_library_has_no_active_profile():
    result = run_python("""
        import traceback
        from vantorra_testing import venuecore_control
        venuecore_control.set_active(None)
        try:
            from vantorra.exchange_profile import venuecal
        except ImportError as error:
            print(error)
            print("|".join(f.name for f in traceback.extract_tb(error.__traceback__)))
    """)
    assert result.returncode == 0, result.stderr
    message, frames = result.stdout.splitlines()
    assert message == "exchange_profile globals not promoted \u2014 build issue"
    assert "init vantorra.exchange_profile.venuecal" in frames.split("|")
