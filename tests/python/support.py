"""Helpers shared by the Python tests: a fresh interpreter on the same import
path, the ctypes form of a session date-time record, the allocator block
magics, executing a module's definition into a second module object, a
default allocator that fails, and the ctypes forms of the event engine's C
hooks, watchers and message payloads."""
import contextlib
import ctypes
import os
import subprocess
import sys
import textwrap


def run_python(code, *options, **env):
    """Runs code (dedented) in a fresh interpreter that sees the same staging
    tree; options go before -c, keyword arguments into the environment."""
    full_env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **env)
    return subprocess.run([sys.executable, *options, "-c", textwrap.dedent(code)], env=full_env,
                          capture_output=True, text=True, timeout=120)


class SessionDatetimeRecord(ctypes.Structure):
    """session_datetime_t, 48 bytes."""
    _fields_ = [
        ("elapsed_seconds", ctypes.c_double), ("nanosecond", ctypes.c_uint32),
        ("hour", ctypes.c_uint8), ("minute", ctypes.c_uint8), ("second", ctypes.c_uint8),
        ("session_phase", ctypes.c_uint8),
        ("year", ctypes.c_uint16), ("month", ctypes.c_uint8), ("day", ctypes.c_uint8),
        ("session_type", ctypes.c_uint16), ("_pad0", ctypes.c_uint16),
        ("timestamp", ctypes.c_double), ("ts", ctypes.c_double),
        ("ordinal", ctypes.c_uint32), ("_pad1", ctypes.c_uint32),
    ]


assert ctypes.sizeof(SessionDatetimeRecord) == 48
assert SessionDatetimeRecord.year.offset == 16 and SessionDatetimeRecord.ordinal.offset == 40


# The magic word of an allocator block's header while the block is live, and
# the word a released block's header holds.
AP_MAGIC, AP_DEALLOC_MAGIC = 0xCFBBBBFC, 0xDEADDEAD


def book_owner(book):
    """The owner flag of an OrderBook object (1: it releases its buffer)."""
    return ctypes.c_int32.from_address(id(book) + 32).value


def table_entry(cls, slot, restype, *argtypes):
    """Entry `slot` of a class's C method table as a ctypes function."""
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    table = get_pointer(cls.__dict__["__vtable__"], b"vtable")
    address = ctypes.c_void_p.from_address(table + slot * ctypes.sizeof(ctypes.c_void_p)).value
    return ctypes.PYFUNCTYPE(restype, *argtypes)(address)


class _Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


_PY_MOD_EXEC = 2
# PyModuleDef: the 40-byte base, then m_name, m_doc, m_size, m_methods, m_slots.
_SLOTS_OFFSET = 40 + 4 * 8


def execute_into_fresh_module(module):
    """Runs the exec slot of `module`'s definition on a new, empty module
    object of the same name (what a second initialisation would do)."""
    short_name = module.__name__.rsplit(".", 1)[-1]
    init = getattr(ctypes.PyDLL(module.__file__), "PyInit_" + short_name)
    init.restype = ctypes.c_void_p
    definition = init()
    slots = ctypes.cast(ctypes.c_void_p.from_address(definition + _SLOTS_OFFSET).value, ctypes.POINTER(_Slot))
    exec_slot = next(slots[i].value for i in range(8) if slots[i].slot == _PY_MOD_EXEC)
    execute = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(exec_slot)
    new_module = ctypes.pythonapi.PyModule_New
    new_module.restype = ctypes.py_object
    new_module.argtypes = [ctypes.c_char_p]
    return execute(new_module(module.__name__.encode()))


@contextlib.contextmanager
def failing_allocator():
    """MD_DEFAULT_ALLOCATOR names a descriptor whose every request fails."""
    from vantorra_testing import datumcore_probe as probe

    previous = probe.set_default_allocator(probe.failing_descriptor())
    try:
        yield
    finally:
        probe.set_default_allocator(previous)


# -- the event engine's C structures (abi/evt_engine.h)

LIBC = ctypes.CDLL(None)
LIBC.malloc.restype, LIBC.malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
LIBC.realloc.restype, LIBC.realloc.argtypes = ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_size_t]
LIBC.free.argtypes = [ctypes.c_void_p]
WatcherFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
MATCHER_WATCHER = 12  # the watcher type of the exchange binding


class CWatcher(ctypes.Structure):
    """evt_hook_watcher, 24 bytes."""
    _fields_ = [("type", ctypes.c_uint32), ("padding", ctypes.c_uint32),
                ("fn", ctypes.c_void_p), ("user", ctypes.c_void_p)]


class CHook(ctypes.Structure):
    """evt_hook: the C hook behind EventHook.hook_ptr."""
    _fields_ = [("topic", ctypes.c_void_p), ("watchers", ctypes.c_void_p), ("n_watchers", ctypes.c_uint64)]


class CPayload(ctypes.Structure):
    """evt_message_payload, 64 bytes: body is (topic, args, kwargs, topic_kwargs)."""
    _fields_ = [("data", ctypes.c_void_p), ("topic", ctypes.c_void_p), ("reserved", ctypes.c_uint64),
                ("release", ctypes.c_void_p), ("body", ctypes.c_void_p * 4)]


assert ctypes.sizeof(CWatcher) == 24 and ctypes.sizeof(CHook) == 24 and ctypes.sizeof(CPayload) == 64


def word(address):
    return ctypes.c_uint64.from_address(address).value


def pointer(address):
    return ctypes.c_void_p.from_address(address).value


def object_at(address):
    """The object whose pointer is stored at `address`."""
    return ctypes.cast(address, ctypes.POINTER(ctypes.py_object))[0]


def topic_ptr(topic):
    """The C record of a Topic."""
    return pointer(id(topic) + 24)


def c_hook_of(hook):
    """The C hook of an EventHook."""
    return CHook.from_address(pointer(id(hook) + 24))


def payload_body(address):
    """(topic, args, kwargs, topic_kwargs) of the message payload at `address`."""
    return tuple(object_at(address + CPayload.body.offset + 8 * i) for i in range(4))


def set_watchers(hook, rows):
    """Replaces the hook's watcher array by a malloc'd one holding `rows`
    ((type, fn, user) with fn a WatcherFn), as the exchange binding does."""
    c_hook = c_hook_of(hook)
    old, array = c_hook.watchers, None
    if rows:
        array = LIBC.malloc(ctypes.sizeof(CWatcher) * len(rows))
        for i, (kind, fn, user) in enumerate(rows):
            CWatcher.from_address(array + i * ctypes.sizeof(CWatcher)).__init__(
                kind, 0, ctypes.cast(fn, ctypes.c_void_p), user)
    c_hook.watchers, c_hook.n_watchers = array, len(rows)
    LIBC.free(old)


@contextlib.contextmanager
def added_watcher(hook, fn, user):
    """A watcher {12, fn, user} appended to the hook's C watchers for the block."""
    c_hook = c_hook_of(hook)
    n = c_hook.n_watchers
    grown = LIBC.realloc(c_hook.watchers, (n + 1) * ctypes.sizeof(CWatcher))
    assert grown
    CWatcher.from_address(grown + n * ctypes.sizeof(CWatcher)).__init__(MATCHER_WATCHER, 0, fn, user)
    c_hook.watchers, c_hook.n_watchers = grown, n + 1
    try:
        yield
    finally:
        assert c_hook.n_watchers == n + 1
        if n == 0:
            LIBC.free(c_hook.watchers)
            c_hook.watchers = None
        c_hook.n_watchers = n
