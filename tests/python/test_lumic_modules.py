"""The lumic stand-in's allocator modules as the deliverables import them:
class sizes, capsule variables and their declaration texts, and descriptors
that name the process-wide allocators."""
import ctypes
import importlib
import os

import pytest

from support import AP_MAGIC
from vantorra_testing import runtime_probe as probe

POOLWORKS = "lumic.allocator_protocol.poolworks"
SHAREZONE = "lumic.allocator_protocol.sharezone"
MEMPLEX = "lumic.allocator_protocol.memplex"
KEYGRID = "lumic.bytemap.keygrid"

CLASSES = [
    ("lumic.env", "EnvConfigContext", 40),
    ("lumic.allocator_protocol.slabunit", "MemoryBlock", 40),
    (POOLWORKS, "HeapMemoryPage", 32),
    (POOLWORKS, "HeapMemoryBlock", 48),
    (POOLWORKS, "HeapAllocator", 40),
    (MEMPLEX, "AllocatorConfigContext", 48),
    (MEMPLEX, "AllocatorProtocol", 32),
    ("lumic.allocator_protocol.twinport", "CCPType", 56),
    ("lumic.allocator_protocol.twinport", "CCPBoundBuffer", 80),
    ("lumic.allocator_protocol.twinport", "CCPDualInterfaceTestToolkit", 16),
    *[(KEYGRID, name, size) for name, size in (
        ("_ByteMapBase", 48), ("ByteMapEx", 48), ("ByteMapExDouble", 48), ("ByteMap", 48),
        ("_BoundByteMapBase", 88), ("BoundByteMapEx", 88), ("BoundByteMapExDouble", 96), ("BoundByteMap", 96),
        ("BoundByteSet", 240), ("ByteMapPerformanceTestToolkit", 104))],
]

CAPSULES = [
    (POOLWORKS, "C_ALLOCATOR", "allocator_protocol *"),
    (POOLWORKS, "ALLOCATOR", "heap_allocator *"),
    (SHAREZONE, "SHAREZONE", "shm_allocator *"),
    (MEMPLEX, "AP_DEFAULT_ALLOCATOR", "allocator_protocol *"),
    (MEMPLEX, "AP_HEAP_ALLOCATOR", "allocator_protocol *"),
    (MEMPLEX, "AP_SHM_ALLOCATOR", "allocator_protocol *"),
    (MEMPLEX, "AP_FREELIST", "int"),
    (MEMPLEX, "AP_LOCKED", "int"),
    (MEMPLEX, "AP_LOCKFREE", "int"),
    (MEMPLEX, "AP_SHARED", "int"),
    (KEYGRID, "NO_DEFAULT", "PyObject *"),
]


class Header(ctypes.Structure):
    """The leading fields of an allocator_protocol header."""
    _fields_ = [("shm_ctx", ctypes.c_void_p), ("shm_allocator", ctypes.c_void_p),
                ("heap_allocator", ctypes.c_void_p), ("hooks", ctypes.c_void_p),
                ("locked", ctypes.c_uint8), ("with_shm", ctypes.c_uint8),
                ("with_freelist", ctypes.c_uint8), ("gap", ctypes.c_uint8 * 5),
                ("size", ctypes.c_uint64), ("magic", ctypes.c_uint64), ("ref_count", ctypes.c_int64)]


def address_of(module, name, declaration):
    return probe.import_capsule(module, name, declaration, "variable")


def pointer(module, name, declaration):
    return ctypes.c_void_p.from_address(address_of(module, name, declaration)).value


def setting(name):
    return ctypes.c_int.from_address(address_of(MEMPLEX, name, "int")).value


@pytest.mark.parametrize("module, name, size", CLASSES)
def test_classes_pass_the_importers_size_check(module, name, size):
    cls = probe.import_type(module, name, size, "exact", False)
    assert (cls.__module__, cls.__name__, cls.__basicsize__) == (module, name, size)


@pytest.mark.parametrize("module, name, declaration", CAPSULES)
def test_capsule_variables_are_set_and_typed(module, name, declaration):
    address = address_of(module, name, declaration)
    assert address
    with pytest.raises(TypeError, match="has wrong signature"):
        probe.import_capsule(module, name, "void *", "variable")


@pytest.mark.parametrize("module", sorted({module for module, _, _ in CLASSES + CAPSULES}))
def test_nothing_callable_but_the_classes(module):
    # Only C callers reach the allocators: no Python input can misuse them.
    loaded = importlib.import_module(module)
    callables = [name for name, value in vars(loaded).items()
                 if callable(value) and not isinstance(value, type) and not name.startswith("__")]
    assert callables == []


def test_descriptors_name_the_process_wide_allocators():
    heap = pointer(POOLWORKS, "ALLOCATOR", "heap_allocator *")
    sharezone = pointer(SHAREZONE, "SHAREZONE", "shm_allocator *")
    context = ctypes.c_void_p.from_address(sharezone).value
    assert heap and sharezone and context
    # heap_allocator: default page size at 56, alignment at 72; the context's name prefix at 0x10380
    assert ctypes.c_uint64.from_address(heap + 56).value == 1 << 20
    assert ctypes.c_uint64.from_address(heap + 72).value == 4096
    assert ctypes.string_at(context + 0x10380) == b"lumic"

    c_heap = Header.from_address(pointer(POOLWORKS, "C_ALLOCATOR", "allocator_protocol *"))
    assert (c_heap.with_shm, c_heap.with_freelist, c_heap.magic) == (0, 0, AP_MAGIC)

    heap_address = pointer(MEMPLEX, "AP_HEAP_ALLOCATOR", "allocator_protocol *")
    on_heap = Header.from_address(heap_address)
    assert (on_heap.with_freelist, on_heap.with_shm, on_heap.locked) == (1, 0, 1)
    assert on_heap.heap_allocator == heap
    assert (on_heap.magic, on_heap.ref_count) == (AP_MAGIC, 1)

    shared = Header.from_address(pointer(MEMPLEX, "AP_SHM_ALLOCATOR", "allocator_protocol *"))
    assert (shared.with_shm, shared.with_freelist, shared.locked) == (1, 0, 1)
    assert (shared.shm_allocator, shared.shm_ctx) == (sharezone, context)

    assert pointer(MEMPLEX, "AP_DEFAULT_ALLOCATOR", "allocator_protocol *") == heap_address
    assert {name: setting(name) for name in ("AP_FREELIST", "AP_SHARED", "AP_LOCKED", "AP_LOCKFREE")} == {
        "AP_FREELIST": 1, "AP_SHARED": 0, "AP_LOCKED": 1, "AP_LOCKFREE": 0}


def test_loading_maps_no_shared_memory():
    for module in (POOLWORKS, SHAREZONE, MEMPLEX):
        importlib.import_module(module)
    marker = f"_pg_{os.getpid():x}_"
    assert [name for name in os.listdir("/dev/shm") if marker in name] == []
