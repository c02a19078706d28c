"""Helpers shared by the Python tests: a fresh interpreter on the same import
path, the ctypes form of a session date-time record, the allocator block
magics, executing a module's definition into a second module object, and a
default allocator that fails."""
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
