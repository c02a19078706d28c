"""The market-data base modules as the record modules use them: class sizes,
the capsule tables, records made by c_init_buffer, MarketData's attributes,
c_from_header and its hooks, copies, identifiers, and the context managers that
choose the book capacity and the allocator."""
import copy
import ctypes
import datetime as dt
import gc
import math
import os
import pickle
import struct
import sys
import uuid

import pytest

from support import AP_MAGIC, failing_allocator, run_python

from vantorra.base.datumcore import datumcore, execrec, memplex
from vantorra.exchange_profile import venuecal
from vantorra_testing import datumcore_probe as probe
from vantorra_testing import runtime_probe
from vantorra_testing import venuecore_control

DATUMCORE = "vantorra.base.datumcore.datumcore"
MEMPLEX = "vantorra.base.datumcore.memplex"
HOOKS = ["tick_lite_from_header", "tick_from_header", "bar_from_header", "transaction_from_header",
         "order_from_header", "report_from_header", "instruction_from_header", "internal_from_header"]
RECORD_SIZES = {0: 72, 1: 80, 10: 72, 20: 184, 30: 120, 31: 152, 32: 200, 40: 136, 50: 392, 51: 296, 99: 72}
TYPE_NAMES = {0: "GenericMarketData", 1: "InternalData", 10: "GenericMarketData", 20: "TransactionData",
              30: "OrderData", 31: "TickDataLite", 32: "TickData", 40: "BarData", 50: "TradeReport",
              51: "TradeInstruction", 99: "GenericMarketData"}
TS = 1700000000.5

pythonapi = ctypes.pythonapi
pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def variable(module, name, declaration):
    return runtime_probe.import_capsule(module, name, declaration, "variable")


def book_size():
    return ctypes.c_size_t.from_address(variable(DATUMCORE, "MD_CFG_BOOK_SIZE", "size_t")).value


def default_allocator():
    return ctypes.c_void_p.from_address(variable(MEMPLEX, "MD_DEFAULT_ALLOCATOR", "allocator_protocol *")).value


def header_flags(record_address):
    """(locked, with_shm, with_freelist) of the protocol header in front of a record."""
    return tuple(ctypes.c_uint8.from_address(record_address - 96 + offset).value for offset in (32, 33, 34))


def record(dtype=31, ticker="X", timestamp=TS):
    """A new owning object over a record made by c_init_buffer."""
    return probe.wrap(probe.make_record(dtype, ticker, timestamp), 1)


def owner_of(obj):
    return ctypes.c_int32.from_address(id(obj) + 40).value


@pytest.fixture
def hooks():
    """hooks(name=address_or_0, ...) sets record-constructor hooks for one
    test; every hook starts unset here, whichever record modules are loaded."""
    saved = {name: probe.swap_hook(name, 0) for name in HOOKS}

    def set_hooks(**addresses):
        for name, address in addresses.items():
            probe.swap_hook(name, address)
        probe.hook_calls()

    yield set_hooks
    for name, address in saved.items():
        probe.swap_hook(name, address or 0)


@pytest.mark.parametrize("module, name, size", [
    (DATUMCORE, "MarketData", 56), (DATUMCORE, "BookConfigContext", 40), (DATUMCORE, "FilterMode", 32),
    (MEMPLEX, "MDConfigContext", 48)])
def test_classes_pass_the_importers_checks(module, name, size):
    cls = runtime_probe.import_type(module, name, size, "exact", True)
    assert (cls.__module__, cls.__name__) == (module, name)


@pytest.mark.parametrize("module, name, declaration, kind", [
    *[(DATUMCORE, hook, "c_from_header_func", "variable") for hook in HOOKS],
    *[(DATUMCORE, name, "size_t", "variable") for name in ("MD_CFG_BOOK_SIZE", "MD_BOOK5", "MD_BOOK10", "MD_BOOK20")],
    (DATUMCORE, "c_init_buffer", "md_variant *(md_data_type, char const *, double)", "function"),
    (DATUMCORE, "c_get_long_id", "PyObject *(long_md_id *)", "function"),
    *[(MEMPLEX, name, "allocator_protocol *", "variable")
      for name in ("MD_DEFAULT_ALLOCATOR", "MD_HEAP_ALLOCATOR", "MD_SHM_ALLOCATOR")],
    *[(MEMPLEX, name, "int", "variable") for name in ("MD_CFG_FREELIST", "MD_CFG_LOCKED", "MD_CFG_SHARED",
                                                      "MD_FREELIST", "MD_LOCKED", "MD_LOCKFREE", "MD_SHARED")],
    (MEMPLEX, "HEAP_ALLOCATOR", "heap_allocator *", "variable"),
    (MEMPLEX, "SHM_ALLOCATOR", "shm_allocator *", "variable"),
])
def test_capsule_tables(module, name, declaration, kind):
    assert runtime_probe.import_capsule(module, name, declaration, kind)


def test_settings_at_load():
    # In a child process: record modules loaded here would have set hooks.
    result = run_python("""
        import ctypes
        from vantorra_testing import runtime_probe as rp
        base, memplex = "vantorra.base.datumcore.datumcore", "vantorra.base.datumcore.memplex"
        def read(module, name, declaration, kind):
            return kind.from_address(rp.import_capsule(module, name, declaration, "variable")).value
        hooks = [read(base, name, "c_from_header_func", ctypes.c_void_p) for name in %r]
        sizes = [read(base, name, "size_t", ctypes.c_size_t)
                 for name in ("MD_CFG_BOOK_SIZE", "MD_BOOK5", "MD_BOOK10", "MD_BOOK20")]
        default = read(memplex, "MD_DEFAULT_ALLOCATOR", "allocator_protocol *", ctypes.c_void_p)
        heap = read(memplex, "MD_HEAP_ALLOCATOR", "allocator_protocol *", ctypes.c_void_p)
        flags = [ctypes.c_uint8.from_address(heap + offset).value for offset in (32, 33, 34)]
        print(hooks == [None] * 8, sizes, default, flags)
    """ % HOOKS)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split(None, 1) == ["True", "[10, 5, 10, 20] None [1, 0, 1]\n"]


@pytest.mark.parametrize("dtype", sorted(RECORD_SIZES))
def test_c_init_buffer_heads_a_protocol_block(dtype):
    obj = record(dtype, "X", TS)
    address = obj.data_addr
    assert ctypes.c_uint64.from_address(address - 48).value == AP_MAGIC
    assert ctypes.c_uint64.from_address(address - 56).value == RECORD_SIZES[dtype]
    assert ctypes.c_int64.from_address(address - 40).value == 1
    assert ctypes.c_uint32.from_address(address).value == dtype
    assert ctypes.string_at(ctypes.c_void_p.from_address(address + 8).value) == b"X"
    assert ctypes.c_double.from_address(address + 16).value == TS
    assert ctypes.c_double.from_address(address + 48).value == TS  # session_datetime.timestamp
    body = ctypes.string_at(address + 72, RECORD_SIZES[dtype] - 72)
    assert body == bytes(len(body))


def test_object_layout(hooks):
    obj = record()
    view = probe.wrap(obj.data_addr, 0)
    table = pythonapi.PyCapsule_GetPointer(datumcore.MarketData.__dict__["__vtable__"], b"vtable")
    assert ctypes.c_void_p.from_address(id(obj) + 16).value == table
    assert ctypes.c_void_p.from_address(id(obj) + 48).value == obj.data_addr
    assert (owner_of(obj), owner_of(view)) == (1, 0)
    assert ctypes.c_uint64.from_address(id(obj) + 32).value == 0  # buffer_addr: a subclass constructor's
    entries = (ctypes.c_void_p * 5).from_address(table)
    assert all(entries)


def test_tickers_live_for_the_process():
    ticker = "".join(["AB", "C"])
    obj = record(31, ticker)
    del ticker
    gc.collect()
    assert obj.ticker == "ABC"
    again = record(20, "ABC")
    pointer = [ctypes.c_void_p.from_address(r.data_addr + 8).value for r in (obj, again)]
    assert pointer[0] == pointer[1]  # one text per ticker
    assert record(31, None).ticker is None
    assert record(31, "").ticker == ""
    assert record(31, "株式").ticker == "株式"


def test_ticker_table_keeps_every_text_as_it_grows():
    # Enough texts to grow the table several times, some prefixes of others.
    names = [f"T{i}" for i in range(400)] + ["", "T", "T1_"]
    def ticker_pointer(obj):
        return ctypes.c_void_p.from_address(obj.data_addr + 8).value
    first = [record(31, name) for name in names]
    pointers = [ticker_pointer(obj) for obj in first]
    assert len(set(pointers)) == len(names)
    again = [record(20, name) for name in reversed(names)]
    assert [ticker_pointer(obj) for obj in again] == pointers[::-1]
    assert [obj.ticker for obj in first] == names


@pytest.mark.parametrize("timestamp", [math.nan, math.inf, -math.inf, 1e300, -1e300])
def test_timestamps_without_a_session_datetime(hooks, timestamp):
    obj = record(40, "X", timestamp)
    assert ctypes.string_at(obj.data_addr + 24, 48) == bytes(48)
    assert math.isnan(obj.timestamp) if math.isnan(timestamp) else obj.timestamp == timestamp
    with pytest.raises(ValueError, match="has no session date-time"):
        obj.market_time


@pytest.fixture(params=["default", "cn", "none"])
def active_profile(request):
    previous = venuecore_control.active_address()
    chosen = {"default": venuecore_control.default_address(), "cn": venuecore_control.cn_address(),
              "none": None}[request.param]
    venuecore_control.set_active(chosen)
    yield request.param
    venuecore_control.set_active(previous)


@pytest.mark.parametrize("timestamp", [TS, 0.0, 20240105.0, 1709251199.999999])
def test_market_time_follows_the_profile_active_when_headed(active_profile, timestamp):
    obj = record(31, "X", timestamp)
    expected = venuecal.unix_to_datetime(timestamp).replace(tzinfo=None) if active_profile != "none" else \
        dt.datetime(1970, 1, 1) + dt.timedelta(seconds=timestamp)
    assert obj.market_time == expected
    venuecore_control.set_active(venuecore_control.default_address())
    assert obj.market_time == expected  # stamped once, when the record was headed


def test_attributes_of_an_object_without_a_record():
    class Sub(datumcore.MarketData):
        def __init__(self, ticker, timestamp):
            self.note = (ticker, timestamp)

    for obj, name in ((datumcore.MarketData(1, 2, ticker="X"), "MarketData"), (Sub("X", 1.0), "Sub")):
        for attribute in ("data_addr", "ticker", "timestamp", "market_time", "__copy__"):
            with pytest.raises(ValueError, match=f"^{name} has no record$"):
                getattr(obj, attribute)() if attribute == "__copy__" else getattr(obj, attribute)
        with pytest.raises(ValueError, match="has no record"):
            probe.dtype_name(obj)
    assert Sub("X", 1.0).note == ("X", 1.0)


def test_instance_dict_and_garbage_collection():
    class Flag:
        released = False

        def __del__(self):
            Flag.released = True

    obj = record()
    obj.flag = Flag()
    obj.me = obj  # a cycle through the instance dictionary
    assert set(obj.__dict__) == {"flag", "me"}
    obj.__dict__.update(extra=1)
    assert obj.extra == 1
    del obj
    gc.collect()
    assert Flag.released


def test_release_keeps_a_pending_exception():
    try:
        raise KeyError("pending")
    except KeyError:
        before = sys.exc_info()
        obj = record()
        del obj
        gc.collect()
        assert sys.exc_info() == before


def test_pickling_is_refused():
    with pytest.raises(TypeError, match="self.header cannot be converted to a Python object for pickling"):
        pickle.dumps(record())


@pytest.mark.parametrize("dtype", sorted(RECORD_SIZES))
def test_c_from_header_without_hooks_gives_a_plain_record_object(hooks, dtype):
    address = probe.make_record(dtype, "X", TS)
    view = probe.wrap(address, 0)
    assert type(view) is datumcore.MarketData and owner_of(view) == 0
    del view
    owning = probe.wrap(address, 1)  # releases the record
    assert type(owning) is datumcore.MarketData and owner_of(owning) == 1
    assert probe.dtype_name(owning) == TYPE_NAMES[dtype]


def test_c_from_header_of_null_is_none():
    assert probe.wrap(0, 1) is None


@pytest.mark.parametrize("hook, dtype", list(zip(HOOKS, [31, 32, 40, 20, 30, 50, 51, 1])))
def test_c_from_header_dispatches_to_the_hook_of_the_type(hooks, hook, dtype):
    hooks(**{hook: probe.probe_constructor()})
    obj = probe.wrap(probe.make_record(dtype, "X", TS), 1)
    assert type(obj) is probe.ProbeRecord and isinstance(obj, datumcore.MarketData)
    assert probe.hook_calls() == [(dtype, 1)]
    assert (obj.ticker, owner_of(obj)) == ("X", 1)
    others = [t for t in RECORD_SIZES if t != dtype]
    assert {type(probe.wrap(probe.make_record(t, "X", TS), 1)) for t in others} == {datumcore.MarketData}
    assert probe.hook_calls() == []


def test_copy_is_an_owning_byte_copy_from_the_default_allocator(hooks):
    with memplex.MDConfigContext("heap"):
        source = record(31, "X", TS)
    ctypes.c_double.from_address(source.data_addr + 104).value = 10.5
    duplicate = copy.copy(source)
    assert duplicate.data_addr != source.data_addr and owner_of(duplicate) == 1
    assert ctypes.string_at(duplicate.data_addr, 152) == ctypes.string_at(source.data_addr, 152)
    assert header_flags(source.data_addr) == (0, 0, 1)
    assert header_flags(duplicate.data_addr) == (0, 0, 0)  # the C heap, as configured now
    hooks(tick_lite_from_header=probe.probe_constructor())
    hooked = copy.copy(source)
    assert type(hooked) is probe.ProbeRecord and probe.hook_calls() == [(31, 1)]
    del source, duplicate, hooked


def test_copy_of_memory_that_is_not_a_protocol_block(hooks):
    # Scratch memory with a ticker the copy must not keep pointing at.
    text = ctypes.create_string_buffer(b"SCRATCH")
    scratch = ctypes.create_string_buffer(392)
    struct.pack_into("<IIQd", scratch, 0, 50, 0, ctypes.addressof(text), TS)
    struct.pack_into("<d", scratch, 72, 99.5)
    view = probe.wrap(ctypes.addressof(scratch), 0)
    duplicate = copy.copy(view)
    text.value = b"CHANGED"
    assert duplicate.ticker == "SCRATCH"
    assert ctypes.string_at(duplicate.data_addr + 16, 376) == scratch.raw[16:]
    assert ctypes.c_uint64.from_address(duplicate.data_addr - 48).value == AP_MAGIC


def test_allocation_failures_raise_memory_error():
    source = record(31)
    text = "^Failed to allocate 152 bytes for a TickDataLite record$"
    with failing_allocator():
        with pytest.raises(MemoryError, match=text):
            probe.make_record(31, "X", TS)
        with pytest.raises(MemoryError, match=text):
            copy.copy(source)
    assert copy.copy(source).ticker == "X"


LONG_IDS = [
    (1, (2**100 + 5).to_bytes(16, "little"), 2**100 + 5),
    (2, (-(2**90)).to_bytes(16, "little", signed=True), -(2**90)),
    (3, (2**64 - 1).to_bytes(8, "little") + b"ignored", 2**64 - 1),
    (4, (-7).to_bytes(8, "little", signed=True), -7),
    (5, b"ABC\0xyz", "ABC"),
    (5, b"A" * 128, "A" * 128),
    (5, b"\xffZ", "\udcffZ"),
    (6, b"raw", b"raw" + bytes(125)),
    (7, bytes(range(16)) + b"tail", uuid.UUID(bytes=bytes(range(16)))),
    (0, b"zero", b"zero" + bytes(124)),
    (99, b"odd", b"odd" + bytes(125)),
]


@pytest.mark.parametrize("id_type, data, value", LONG_IDS)
def test_long_id_values(id_type, data, value):
    identifier = struct.pack("<I", id_type) + data.ljust(128, b"\0") + b"TRLR"
    got = probe.long_id(identifier)
    assert got == value and type(got) is type(value)
    hash(got)


@pytest.mark.parametrize("kind, locked, flags", [
    ("c_heap", False, (0, 0, 0)), ("heap", False, (0, 0, 1)), ("heap", True, (1, 0, 1))])
def test_md_config_context_chooses_where_records_live(kind, locked, flags):
    settings = ("MD_CFG_LOCKED", "MD_CFG_SHARED", "MD_CFG_FREELIST")

    def mirrored():
        return tuple(ctypes.c_int.from_address(variable(MEMPLEX, name, "int")).value for name in settings)

    context = memplex.MDConfigContext(kind=kind, locked=locked)
    assert (context.kind, context.locked) == (kind, locked)
    with context as entered:
        assert entered is context
        inside = record()
        assert header_flags(inside.data_addr) == flags
        assert mirrored() == flags
        if kind != "c_heap":
            assert header_flags(default_allocator() + 96) == flags
    assert default_allocator() is None and mirrored() == (0, 0, 0)
    assert header_flags(record().data_addr) == (0, 0, 0)
    del inside  # released into its own allocator after the switch back


@pytest.mark.parametrize("locked", [False, True])
def test_md_config_context_puts_records_in_shared_memory(locked):
    # In a child process: this one must map no shared memory of its own.
    result = run_python(f"""
        import ctypes, os
        from vantorra.base.datumcore import memplex
        from vantorra_testing import datumcore_probe as probe
        with memplex.MDConfigContext("shm", locked={locked}):
            address = probe.make_record(31, "X", 1.0)
        flags = tuple(ctypes.c_uint8.from_address(address - 96 + offset).value for offset in (32, 33, 34))
        marker = f"_pg_{{os.getpid():x}}_"
        pages = [name for name in os.listdir("/dev/shm") if marker in name]
        probe.free_record(address)
        print(*flags, len(pages), marker)
    """)
    assert result.returncode == 0, result.stderr
    *flags, pages, marker = result.stdout.split()
    assert flags == [str(int(locked)), "1", "0"] and int(pages) >= 1
    assert [name for name in os.listdir("/dev/shm") if marker in name] == []  # unlinked at exit


def test_context_managers_nest_and_restore():
    with memplex.MDConfigContext("heap"):
        heap = default_allocator()
        with memplex.MDConfigContext("shm", locked=True):
            assert default_allocator() != heap
            with datumcore.BookConfigContext(5) as five:
                assert five.size == 5 and book_size() == 5
                with pytest.raises(ZeroDivisionError):
                    with datumcore.BookConfigContext(size=20):
                        assert book_size() == 20
                        1 / 0
                assert book_size() == 5
        assert default_allocator() == heap
    assert default_allocator() is None and book_size() == 10


@pytest.mark.parametrize("make", [lambda: datumcore.BookConfigContext(3), lambda: memplex.MDConfigContext("heap")])
def test_context_managers_refuse_reentry_and_stray_exit(make):
    context = make()
    with pytest.raises(RuntimeError, match="is not entered"):
        context.__exit__(None, None, None)
    with context:
        with pytest.raises(RuntimeError, match="is already entered"):
            context.__enter__()
    with context:  # usable again once left
        pass


@pytest.mark.parametrize("make, error, text", [
    (lambda: memplex.MDConfigContext("stack"), ValueError, "kind must be 'c_heap', 'heap' or 'shm', not 'stack'"),
    (lambda: memplex.MDConfigContext("c_heap", locked=True), ValueError, "the C heap takes no lock"),
    (lambda: datumcore.BookConfigContext(-1), OverflowError, "can't convert negative value"),
    (lambda: datumcore.BookConfigContext(2**64), OverflowError, "value too large"),
    (lambda: datumcore.BookConfigContext(2**64 - 1), ValueError, "is too large"),
    (lambda: datumcore.BookConfigContext(), TypeError, "size"),
])
def test_context_manager_arguments(make, error, text):
    with pytest.raises(error, match=text):
        make()


def test_transaction_sides():
    direction, offset = execrec.TransactionDirection, execrec.TransactionOffset
    assert [(m.name, int(m)) for m in direction] == [
        ("DIRECTION_SHORT", 0), ("DIRECTION_UNKNOWN", 1), ("DIRECTION_LONG", 2)]
    assert direction(2) is direction.DIRECTION_LONG
    assert format(direction.DIRECTION_SHORT, "") == "0" and format(direction.DIRECTION_LONG, "") == "2"
    side = direction(2) | offset.OFFSET_ORDER
    assert side & 3 == 2 and side & offset.OFFSET_ORDER == offset.OFFSET_ORDER
    assert offset.OFFSET_ORDER & 3 == 0  # flags sit above the direction bits
    assert direction.__module__ == offset.__module__ == "vantorra.base.datumcore.execrec"
