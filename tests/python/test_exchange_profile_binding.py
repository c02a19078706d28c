"""ExchangeProfile: construction refusal, binding to a profile record, the time
zone rule, activation and the listener that keeps PROFILE on the active
profile, the listener's error reporting, release during an activation walk,
the calendar cache copy, and objects that were never bound.

Profile records are read and patched through ctypes at their binding offsets;
each patch is undone after its test."""
import ctypes
import datetime as dt
import gc
import os
import pathlib
import pickle
import subprocess
import sys
import textwrap

import pytest

from vantorra.exchange_profile import venuecal as vc
from vantorra_testing import venuecore_control as control

EP = vc.ExchangeProfile
NOT_PICKLABLE = "self.header cannot be converted to a Python object for pickling"
LISTENER_CONTEXT = "vantorra.exchange_profile.venuecal.ExchangeProfile.c_listener_adapter"
LIB = ctypes.CDLL(str(pathlib.Path(control.__file__).resolve().parents[1] / "vantorra" / "_libs" / "libvenuecore.so"))

# exchange_profile_t offsets
PROFILE_ID, TZ_NAME, TZ_OFFSET, RECORD_SIZE = 0, 144, 152, 208


def table_slot(index, restype, *argtypes):
    """Slot `index` of ExchangeProfile's C method table as a ctypes function."""
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    table = get_pointer(EP.__dict__["__vtable__"], b"vtable")
    address = ctypes.c_void_p.from_address(table + 8 * index).value
    return ctypes.PYFUNCTYPE(restype, *argtypes)(address)


new_bound_instance = table_slot(0, ctypes.py_object)
from_header = table_slot(1, ctypes.py_object, ctypes.c_void_p)
bind = table_slot(3, None, ctypes.py_object, ctypes.c_void_p)


def listener_ids():
    ids = []
    node = ctypes.c_void_p.in_dll(LIB, "EX_PROFILE_ACTIVATION_LISTENERS").value
    while node:
        ids.append(ctypes.c_uint64.from_address(node).value)
        node = ctypes.c_void_p.from_address(node + 24).value
    return ids


@pytest.fixture
def back_to_default():
    yield
    vc.PROFILE_DEFAULT.activate()


@pytest.fixture
def cn_record(back_to_default):
    """The CN record's address; its bytes are restored after the test."""
    address = control.cn_address()
    saved = ctypes.string_at(address, RECORD_SIZE)
    yield address
    vc.PROFILE_DEFAULT.activate()
    ctypes.memmove(address, saved, RECORD_SIZE)


@pytest.fixture
def unraisable(monkeypatch):
    caught = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: caught.append((u.exc_type, str(u.object))))
    return caught


def test_class_shape():
    assert EP.__basicsize__ == 96 and EP.__doc__ == "ExchangeProfile()"
    assert vc.PROFILE.bound_instance is True
    assert vc.PROFILE_DEFAULT.bound_instance is False and vc.PROFILE_CN.bound_instance is False
    for slot in range(4):
        assert table_slot(slot, ctypes.c_void_p)  # filled
    assert (repr(vc.PROFILE), repr(vc.PROFILE_CN)) == ("<ExchangeProfile>(DEFAULT)", "<ExchangeProfile>(CN)")
    for name in ("profile_id", "tz_offset_seconds", "time_zone", "bound_instance", "session_breaks"):
        with pytest.raises(AttributeError):
            setattr(vc.PROFILE, name, "x")


class Sub(EP):
    pass


@pytest.mark.parametrize("make, error, text", [
    (lambda: EP(), NotImplementedError, "ExchangeProfile should not be initialized from python interface."),
    (lambda: Sub(), NotImplementedError, "Sub should not be initialized from python interface."),
    (lambda: EP(1), TypeError, "__init__() takes exactly 0 positional arguments (1 given)"),
    (lambda: EP(x=1), TypeError, "__init__() got an unexpected keyword argument 'x'"),
    (lambda: pickle.dumps(vc.PROFILE), TypeError, NOT_PICKLABLE),
    (lambda: vc.PROFILE.__setstate__(None), TypeError, NOT_PICKLABLE),
    (lambda: vc.PROFILE.activate(1), TypeError, "ExchangeProfile.activate() takes no arguments (1 given)"),
])
def test_refusals(make, error, text):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == text


def test_bound_fields():
    cn = vc.PROFILE_CN
    assert (cn.profile_id, cn.session_start_ts, cn.session_end_ts, cn.session_length_seconds) == (
        "CN", 34200.0, 54000.0, 14400.0)
    assert repr(cn.session_start) == "<SessionTime>(09:30:00)" and repr(cn.session_end) == "<SessionTime>(15:00:00)"
    assert cn.session_start is cn.session_start  # fields are made once, at binding
    assert isinstance(cn.open_call_auction, vc.CallAuction) and isinstance(cn.close_call_auction, vc.CallAuction)
    assert [b.break_start_ts for b in cn.session_breaks] == [41400.0]
    assert vc.PROFILE_DEFAULT.time_zone is None  # DEFAULT's offset is the machine's (TZ=UTC)
    assert cn.time_zone.utcoffset(None) == dt.timedelta(hours=8) and cn.time_zone.tzname(None) == "Asia/Shanghai"


def test_activation_rebinds_profile_and_logs(logger_records, back_to_default):
    vc.PROFILE.activate()
    assert logger_records == []
    vc.PROFILE_CN.activate()
    assert logger_records == ["Active ExchangeProfile switched: DEFAULT -> CN"]
    assert control.active_address() == control.cn_address()
    assert vc.PROFILE.profile_id == "CN" and vc.PROFILE.tz_offset_seconds == 28800.0
    assert [b.break_start_ts for b in vc.PROFILE.session_breaks] == [41400.0]
    assert repr(vc.PROFILE) == "<ExchangeProfile>(CN)"
    assert vc.unix_to_datetime(0) == dt.datetime(1970, 1, 1, 8, tzinfo=vc.PROFILE.time_zone)
    assert vc.unix_to_datetime(0).tzinfo is vc.PROFILE.time_zone
    cache = vc.PROFILE.trade_calendar_cache
    assert isinstance(cache, vc.SessionDateRange) and cache.n_days > 0
    vc.PROFILE_CN.activate()
    assert len(logger_records) == 1
    vc.PROFILE.deactivate()
    assert logger_records[1] == "Active ExchangeProfile switched: CN -> DEFAULT"
    assert vc.PROFILE.profile_id == "DEFAULT" and vc.PROFILE.trade_calendar_cache is None
    assert vc.PROFILE.session_breaks == () and vc.PROFILE.time_zone is None


def test_deactivate_is_a_no_op_unless_active_and_not_default(logger_records):
    vc.PROFILE_CN.deactivate()
    vc.PROFILE_DEFAULT.deactivate()
    vc.PROFILE.deactivate()
    assert logger_records == [] and control.active_address() == control.default_address()


def test_first_activation_without_a_previous_profile(no_profile, logger_records):
    vc.PROFILE_CN.activate()
    assert logger_records == ["Active ExchangeProfile switched: None -> CN"]
    vc.PROFILE_DEFAULT.activate()  # back to DEFAULT before the fixture restores the pointer


def test_bound_instance_needs_an_active_profile(no_profile):
    with pytest.raises(RuntimeError):
        new_bound_instance()


@pytest.mark.parametrize("offset, name, expected_offset, expected_name", [
    (19800.5, None, dt.timedelta(hours=5, minutes=30), "Asia/Shanghai"),  # truncated toward zero
    (-19800.5, None, -dt.timedelta(hours=5, minutes=30), "Asia/Shanghai"),
    (28800.0, 0, dt.timedelta(hours=8), "CN Specific TimeZone"),  # no tz_name
])
def test_time_zone_rule(cn_record, offset, name, expected_offset, expected_name):
    ctypes.c_double.from_address(cn_record + TZ_OFFSET).value = offset
    if name is not None:
        ctypes.c_void_p.from_address(cn_record + TZ_NAME).value = name
    vc.PROFILE_CN.activate()
    zone = vc.PROFILE.time_zone
    assert zone.utcoffset(None) == expected_offset and zone.tzname(None) == expected_name


def test_time_zone_follows_the_machine_zone():
    code = textwrap.dedent("""
        from vantorra.exchange_profile import venuecal as vc
        print(vc.PROFILE_CN.time_zone, "|", vc.PROFILE_DEFAULT.time_zone.tzname(None))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), TZ="CST-8")
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "None | DEFAULT Specific TimeZone"


def test_failed_bind_in_the_listener_is_reported_and_activation_completes(cn_record, logger_records, unraisable,
                                                                           capsys):
    ctypes.c_double.from_address(cn_record + TZ_OFFSET).value = 86400.0  # timezone refuses a whole day
    vc.PROFILE_CN.activate()
    assert [t for t, _ in unraisable] == [ValueError]
    assert LISTENER_CONTEXT in unraisable[0][1]
    assert "ValueError" in capsys.readouterr().err
    assert control.active_address() == cn_record and vc.PROFILE.tz_offset_seconds == 86400.0
    assert logger_records == []
    # a failed bind is partial: the fields before the time zone are new, the zone is the old one
    assert vc.PROFILE.profile_id == "CN" and vc.PROFILE.time_zone is None


@pytest.mark.parametrize("logger, error", [
    (object(), AttributeError),
    (type("Exits", (), {"info": staticmethod(lambda m: sys.exit(3))})(), SystemExit),
    (type("Fails", (), {"info": staticmethod(lambda m: 1 / 0)})(), ZeroDivisionError),
])
def test_logger_errors_are_reported(monkeypatch, unraisable, capsys, back_to_default, logger, error):
    monkeypatch.setattr(vc, "LOGGER", logger)
    vc.PROFILE_CN.activate()  # SystemExit included: the process goes on
    assert [t for t, _ in unraisable] == [error] and LISTENER_CONTEXT in unraisable[0][1]
    assert error.__name__ in capsys.readouterr().err
    assert vc.PROFILE.profile_id == "CN"


def test_missing_logger_is_a_name_error(monkeypatch, unraisable, back_to_default):
    monkeypatch.delattr(vc, "LOGGER")
    vc.PROFILE_CN.activate()
    assert [t for t, _ in unraisable] == [NameError]


def test_missing_timezone_global_fails_the_bind(monkeypatch):
    monkeypatch.delattr(vc, "timezone")
    with pytest.raises(NameError, match="'timezone'"):
        from_header(control.cn_address())


@pytest.mark.parametrize("offset, error", [(float("nan"), ValueError), (float("inf"), OverflowError)])
def test_non_finite_offset_fails_the_bind(cn_record, offset, error):
    ctypes.c_double.from_address(cn_record + TZ_OFFSET).value = offset
    with pytest.raises(error):
        from_header(cn_record)
    target = from_header(control.default_address())
    with pytest.raises(error):
        bind(target, cn_record)
    assert target.profile_id == "CN" and len(target.session_breaks) == 1 and target.time_zone is None


def test_profile_id_without_terminator(cn_record):
    ctypes.memmove(cn_record + PROFILE_ID, b"X" * 64, 64)
    assert from_header(cn_record).profile_id == "X" * 64


def test_bound_instances_follow_in_creation_order_and_release_their_own_node(logger_records, back_to_default):
    before = listener_ids()
    first, second = new_bound_instance(), new_bound_instance()
    ids = listener_ids()
    assert first.bound_instance and ids[:-2] == before and len(ids) == len(before) + 2
    first_id = ids[-2]
    vc.PROFILE_CN.activate()
    assert logger_records == ["Active ExchangeProfile switched: DEFAULT -> CN"] * 3
    assert first.profile_id == second.profile_id == "CN"
    del first
    gc.collect()
    assert first_id not in listener_ids() and len(listener_ids()) == len(before) + 1
    del second
    assert listener_ids() == before


def test_release_during_the_activation_walk(monkeypatch, back_to_default):
    """Each log call drops the last outside reference to another bound instance,
    so nodes are released while the activation's log lines are still being written."""
    before = listener_ids()
    holder = [new_bound_instance() for _ in range(3)]

    class Dropping:
        calls = 0

        def info(self, message):
            Dropping.calls += 1
            if Dropping.calls > 1 and holder:  # the first call is PROFILE's
                holder.pop(0)

    monkeypatch.setattr(vc, "LOGGER", Dropping())
    vc.PROFILE_CN.activate()
    assert Dropping.calls == 4 and holder == []
    assert listener_ids() == before and vc.PROFILE.profile_id == "CN"
    vc.PROFILE_DEFAULT.activate()
    assert Dropping.calls == 5


STAMP = 1.7e9  # 2023-11-14 22:13:20 UTC


def consistent(result):
    """A reading of PROFILE.timestamp_to_datetime(STAMP) that one profile gives
    whole: DEFAULT's naive UTC wall time (TZ is UTC), or CN's +08:00 one."""
    if result.tzinfo is None:
        return result == dt.datetime(2023, 11, 14, 22, 13, 20)
    return result.utcoffset() == dt.timedelta(hours=8) and result.timestamp() == STAMP


def test_the_log_line_sees_the_switch_completed(monkeypatch, back_to_default):
    readings = []

    class Converting:
        def info(self, message):
            readings.append((message, vc.PROFILE.timestamp_to_datetime(STAMP)))

    monkeypatch.setattr(vc, "LOGGER", Converting())
    vc.PROFILE_CN.activate()
    vc.PROFILE_DEFAULT.activate()
    assert readings == [
        ("Active ExchangeProfile switched: DEFAULT -> CN", dt.datetime(2023, 11, 15, 6, 13, 20,
                                                                        tzinfo=vc.PROFILE_CN.time_zone)),
        ("Active ExchangeProfile switched: CN -> DEFAULT", dt.datetime(2023, 11, 14, 22, 13, 20)),
    ]


def test_readers_on_other_threads_never_see_a_half_switched_profile(monkeypatch, back_to_default):
    import logging
    import threading

    monkeypatch.setattr(vc, "LOGGER", logging.getLogger("vantorra.test.activation"))
    previous_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    done = threading.Event()
    wrong, reads = [], [0] * 8

    def read(k):
        while not done.is_set():
            result = vc.PROFILE.timestamp_to_datetime(STAMP)
            reads[k] += 1
            if not consistent(result):
                wrong.append(result)

    threads = [threading.Thread(target=read, args=(k,)) for k in range(8)]
    try:
        for t in threads:
            t.start()
        for _ in range(400):
            vc.PROFILE_CN.activate()
            vc.PROFILE_DEFAULT.activate()
    finally:
        done.set()
        for t in threads:
            t.join()
        sys.setswitchinterval(previous_interval)
    assert wrong == [] and sum(reads) > 0


def test_activation_from_inside_an_activation_is_refused(monkeypatch, unraisable, capsys, back_to_default):
    """A logger that activates again gets RuntimeError, reported like every other
    logger error; the outer activation completes and keeps its one cache."""
    attempts = []

    class Reactivating:
        def info(self, message):
            attempts.append(message)
            vc.PROFILE_DEFAULT.activate()

    monkeypatch.setattr(vc, "LOGGER", Reactivating())
    vc.PROFILE_CN.activate()
    assert attempts == ["Active ExchangeProfile switched: DEFAULT -> CN"]
    assert [t for t, _ in unraisable] == [RuntimeError] and LISTENER_CONTEXT in unraisable[0][1]
    assert "profile activation already in progress" in capsys.readouterr().err
    assert control.active_address() == control.cn_address() and vc.PROFILE.profile_id == "CN"
    cache = control.cache_address()
    for _ in range(50):  # each round is refused the same way; nothing accumulates
        vc.PROFILE.deactivate()
        vc.PROFILE_CN.activate()
    assert control.active_address() == control.cn_address()
    assert len(attempts) == 101 and len(unraisable) == 101
    assert control.cache_address() != 0 and vc.PROFILE.trade_calendar_cache.n_days > 0
    del cache


def test_calendar_cache_is_an_owning_copy(calendar_cache, back_to_default):
    calendar_cache([(2024, 1, 8, 1), (2024, 1, 9, 1), (2024, 1, 10, 4)])
    address = control.cache_address()
    for profile in (vc.PROFILE_DEFAULT, vc.PROFILE_CN, vc.PROFILE):
        assert profile.trade_calendar_cache.n_days == 3
    kept = vc.PROFILE_DEFAULT.trade_calendar_cache
    first_date = kept.dates[0]
    vc.PROFILE.activate()  # already active: the cache stays
    assert control.cache_address() == address
    vc.PROFILE_CN.activate()  # frees that cache
    assert control.cache_address() != address
    assert kept.n_days == 3 and [d.day for d in kept.dates] == [8, 9, 10]
    del kept
    gc.collect()
    assert (first_date.year, first_date.month, first_date.day) == (2024, 1, 8)


def test_objects_never_bound_refuse(logger_records):
    class Skips(EP):
        def __init__(self):
            pass

    active = control.active_address()
    for unbound in (EP.__new__(EP), Skips()):
        assert repr(unbound).endswith(">(None)") and unbound.bound_instance is False
        assert unbound.profile_id is None and unbound.session_breaks is None
        for call in (unbound.activate, unbound.deactivate, lambda: unbound.tz_offset_seconds,
                     lambda: unbound.session_start_ts):
            with pytest.raises(ValueError, match="ExchangeProfile is not bound to a profile"):
                call()
    assert control.active_address() == active and logger_records == []

