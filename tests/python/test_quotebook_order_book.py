"""OrderBook: a table of books through construction, sorting, the queries,
the NumPy and buffer exports and the byte image; outside memory through
from_buffer; the refusals of malformed images, bad arguments and books
without a buffer."""
import copy
import ctypes
import gc
import math
import pickle
import struct

import numpy as np
import pytest

from vantorra.base.datumcore import execrec
from vantorra.base.datumcore import quotebook as q
from support import book_owner, table_entry

OrderBook = q.OrderBook
NAN = float("nan")
CAPACITY = 10
LEVEL = struct.Struct("<ddQ")


def image_levels(image):
    """(capacity, size, direction, sorted, [levels]) read from a byte image."""
    capacity, size, direction, sorted_flag = struct.unpack_from("<QQIB", image)
    return capacity, size, direction, sorted_flag, [LEVEL.unpack_from(image, 24 + 24 * i) for i in range(capacity)]


def same_level(a, b):
    return all(x == y or (isinstance(x, float) and math.isnan(x) and math.isnan(y)) for x, y in zip(a, b))


# Each case: constructor keywords, then the levels in use after construction,
# in book order (None: NaN prices make the order undefined, compare as sets).
BOOK_CASES = {
    "empty": (dict(direction=2), []),
    "one level": (dict(direction=2, price=[5.0], volume=[1.5]), [(5.0, 1.5, 1)]),
    "full ask": (dict(direction=0, price=[float(p) for p in range(10, 0, -1)], volume=[1.0] * 10),
                 [(float(p), 1.0, 1) for p in range(1, 11)]),
    "unsorted bid": (dict(direction=2, price=[10.0, 12.0, 11.0], volume=[1.0, 2.0, 3.0]),
                     [(12.0, 2.0, 1), (11.0, 3.0, 1), (10.0, 1.0, 1)]),
    "unsorted ask": (dict(direction=0, price=[10.0, 12.0, 11.0], volume=[1.0, 2.0, 3.0], n_orders=[4, 5, 6]),
                     [(10.0, 1.0, 4), (11.0, 3.0, 6), (12.0, 2.0, 5)]),
    # size counts the levels holding orders: the third level lies past it.
    "interior empty level": (dict(direction=0, price=[3.0, 2.0, 1.0], n_orders=[1, 0, 1]),
                             [(3.0, NAN, 1), (2.0, NAN, 0)]),
    "nan prices": (dict(direction=2, price=[1.0, NAN, 3.0, NAN, 2.0], volume=[1.0] * 5), None),
    "kept unsorted": (dict(direction=2, price=[1.0, 2.0], is_sorted=True), [(1.0, NAN, 1), (2.0, NAN, 1)]),
    "numpy and tuple columns": (dict(direction=0, price=np.array([2.0, -1.0]), volume=(1.0, 2.0),
                                     n_orders=np.array([1, 3], dtype=np.uint64)), [(-1.0, 2.0, 3), (2.0, 1.0, 1)]),
}


@pytest.fixture(params=list(BOOK_CASES), ids=list(BOOK_CASES))
def book_case(request):
    keywords, expected = BOOK_CASES[request.param]
    return OrderBook(**keywords), keywords, expected


def test_book_cases_construct_and_sort(book_case):
    book, keywords, expected = book_case
    levels = list(book)
    assert len(book) == book.size == len(levels) and book.capacity == CAPACITY and book.sorted is True
    if expected is None:
        assert sorted(l for l in levels if not math.isnan(l[0])) == [(1.0, 1.0, 1), (2.0, 1.0, 1), (3.0, 1.0, 1)]
        assert sum(math.isnan(l[0]) for l in levels) == 2
    else:
        assert len(levels) == len(expected) and all(map(same_level, levels, expected))
        assert all(same_level(book[i], expected[i]) and same_level(book[i - len(expected)], expected[i])
                   for i in range(len(expected)))
    # The image holds every slot: the levels given, then NaN and no orders
    # (zeros, as allocated, when no level was given at all).
    capacity, size, direction, _, stored = image_levels(book.to_bytes())
    assert (capacity, size, direction) == (CAPACITY, len(levels), keywords["direction"])
    given = max(len(keywords.get("price", [])), len(keywords.get("volume", [])))
    unused = (NAN, NAN, 0) if given else (0.0, 0.0, 0)
    assert all(same_level(level, unused) for level in stored[given:])


def test_book_cases_queries(book_case):
    book, _, _ = book_case
    levels = list(book)
    for level in levels:
        if not math.isnan(level[0]):
            first = next(l for l in levels if l[0] == level[0])
            assert same_level(book.at_price(level[0]), first)
    with pytest.raises(IndexError, match=r"^price 100\.0 not found!$"):
        book.at_price(100)
    with pytest.raises(IndexError, match="^price nan not found!$"):
        book.at_price(NAN)
    with pytest.raises(IndexError, match="^OrderBook index out of range$"):
        book.at_level(len(levels))
    with pytest.raises(IndexError, match="^OrderBook index out of range$"):
        book[-len(levels) - 1]
    leading = []
    for level in levels:
        if level[2] == 0:
            break
        leading.append(level)
    finite = [l for l in leading if not math.isnan(l[0])]
    low, high = (min(l[0] for l in finite), max(l[0] for l in finite)) if finite else (0.0, 0.0)
    total = sum(l[1] for l in finite)  # a NaN volume makes the sum NaN
    counted = book.loc_volume(low, high + 1)
    assert (math.isnan(counted) and math.isnan(total)) or counted == pytest.approx(total)
    assert book.loc_volume(p0=high + 1, p1=high + 2) == 0.0


def test_book_cases_exports_share_memory(book_case):
    book, _, _ = book_case
    array = book.to_numpy()
    assert array.shape == (CAPACITY,) and array.dtype.names == ("price", "volume", "n_orders")
    assert array.tobytes() == book.to_bytes()[24:]
    if len(book) == 0:
        assert book.price is None and book.volume is None and book.n_orders is None
    else:
        assert len(book.price) == len(book) and list(book.n_orders) == [l[2] for l in book]
        array["volume"][0] = 42.0
        assert book.at_level(0)[1] == 42.0 and book.volume[0] == 42.0
    view = memoryview(book)
    assert (view.ndim, view.shape, view.strides, view.itemsize, view.nbytes, view.readonly) == (
        2, (CAPACITY, 3), (24, 8), 8, 24 * CAPACITY, False)


def test_book_cases_image_round_trip(book_case):
    book, _, _ = book_case
    image = book.to_bytes()
    assert len(image) == 24 * (CAPACITY + 1)
    rebuilt = OrderBook.from_bytes(image)
    assert type(rebuilt) is OrderBook and rebuilt.to_bytes() == image
    assert book_owner(rebuilt) == 1  # owns its copy
    rebuilt.to_numpy()["price"][:] = 0.0
    assert book.to_bytes() == image
    buffer = bytearray(image)
    view = OrderBook.from_buffer(buffer)
    assert book_owner(view) == 0
    assert view.to_bytes() == image
    buffer[24:32] = struct.pack("<d", 7.0)
    assert view.to_numpy()["price"][0] == 7.0


def book_image(direction, levels, sorted_flag=0, capacity=10):
    return (struct.pack("<QQIB3x", capacity, len(levels), direction, sorted_flag) +
            b"".join(LEVEL.pack(*level) for level in levels) + bytes(24 * (capacity - len(levels))))


def test_sort_follows_the_book_order_and_the_sorted_promise():
    levels = [(10.0, 1.0, 1), (0.0, 0.0, 0), (12.0, 1.0, 1), (11.0, 1.0, 1)]
    bid, ask = OrderBook.from_bytes(book_image(2, levels)), OrderBook.from_bytes(book_image(0, levels))
    assert bid.sorted is False
    assert [l[0] for l in bid] == [12.0, 11.0, 10.0, 0.0] and [l[0] for l in ask] == [10.0, 11.0, 12.0, 0.0]
    assert ask.loc_volume(10.0, 12.0) == 2.0 and ask.loc_volume(10.0, 12.5) == 3.0  # [p0, p1)
    # A book marked sorted is taken as it is: loc_volume stops at its empty level.
    marked = OrderBook.from_bytes(book_image(0, levels, sorted_flag=1))
    assert [l[0] for l in marked] == [10.0, 0.0, 12.0, 11.0] and marked.loc_volume(10.0, 13.0) == 1.0
    unknown = OrderBook.from_bytes(book_image(1, levels[:1], capacity=1))
    with pytest.raises(RuntimeError, match=r"^OrderBook sorting failed with error code -1\.$"):
        unknown.sort()
    assert repr(unknown) == "<OrderBook unknown>(size=1, capacity=1, sorted=False)"


def test_iteration_shares_one_position():
    book = OrderBook(direction=2, price=[3.0, 2.0, 1.0], volume=[1.0, 1.0, 1.0])
    it = iter(book)
    assert it is book and next(it) == (3.0, 1.0, 1)
    iter(book)
    assert next(it) == (3.0, 1.0, 1) and book.__next__() == (2.0, 1.0, 1)
    assert [l[0] for l in book] == [3.0, 2.0, 1.0]
    with pytest.raises(StopIteration):
        next(book)


def test_properties_and_repr():
    class Sub(OrderBook):
        pass

    assert repr(Sub(direction=0)) == "<Sub ask>(size=0, capacity=10, sorted=True)"
    assert repr(OrderBook()) == "<OrderBook>(Uninitialized)"
    book = OrderBook(direction=2, price=[1.0, 2.0])
    assert book.direction == execrec.TransactionDirection.DIRECTION_LONG
    assert book.side == (execrec.TransactionDirection(2) | execrec.TransactionOffset.OFFSET_ORDER)
    full = OrderBook(direction=2, price=list(range(20)))
    assert len(full) == 10 and len(full.price) == 10
    for name in ("size", "price", "sorted", "capacity"):
        with pytest.raises(AttributeError):
            setattr(book, name, 3)

    class Replaced(OrderBook):
        def to_numpy(self):
            return {"price": "replaced"}

    assert Replaced(direction=2, price=list(range(10))).price == "replaced"


@pytest.mark.parametrize("keywords, args, error, text", [
    (dict(direction=5), (), ValueError, "^Invalid Direction 5. expecting 0 or 2$"),
    (dict(direction=-1), (), ValueError, "^Invalid Direction -1. "),
    ({}, (2,), TypeError, r"takes exactly 0 positional arguments \(1 given\)"),
    (dict(direction=2 ** 40), (), OverflowError, "^value too large to convert to md_direction$"),
    (dict(direction=2, price=[1.0], n_orders=[-1]), (), OverflowError,
     "^can't convert negative value to uint64_t$"),
    (dict(direction=2, price=5), (), TypeError, None),
    (dict(direction=2, price=["a"]), (), TypeError, None),
    (dict(direction=2, sizes=[1]), (), TypeError, "unexpected keyword argument 'sizes'"),
])
def test_constructor_errors(keywords, args, error, text):
    with pytest.raises(error, match=text):
        OrderBook(*args, **keywords)


def test_book_without_buffer_refuses_everything():
    book = OrderBook()
    with pytest.raises(ValueError, match="^Cannot convert uninitialized data to bytes$"):
        book.to_bytes()
    for call in (book.sort, lambda: book.at_level(0), lambda: book[0], lambda: iter(book),
                 lambda: book.loc_volume(0, 1)):
        with pytest.raises(RuntimeError, match=r"^Uninitialized OrderBook cannot be sorted\.$"):
            call()
    for call in (lambda: len(book), lambda: book.at_price(1.0), book.to_numpy, lambda: next(book),
                 lambda: book.price, lambda: book.size, lambda: book.side):
        with pytest.raises(RuntimeError, match="^Uninitialized OrderBook has no buffer"):
            call()
    with pytest.raises(BufferError):
        memoryview(book)


def test_pickling_and_copy_are_refused():
    book = OrderBook(direction=2)
    for call in (lambda: pickle.dumps(book), lambda: copy.copy(book)):
        with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
            call()


def header(capacity, size, direction=2, sorted_flag=1):
    return struct.pack("<QQIB3x", capacity, size, direction, sorted_flag)


# Images that must be refused before anything reads them.
BAD_IMAGES = [
    ("shorter than the head", header(1, 0)[:23], "shorter than its capacity"),
    ("shorter than its capacity", header(3, 0) + bytes(24 * 2), "shorter than its capacity"),
    ("capacity wraps the size", header(2 ** 64 - 1, 0) + bytes(24), "shorter than its capacity"),
    ("capacity times 24 wraps", header(2 ** 64 // 24, 0) + bytes(48), "shorter than its capacity"),
    ("size over capacity", header(1, 2) + bytes(24), "more levels in use than its capacity"),
]


@pytest.mark.parametrize("image, text", [case[1:] for case in BAD_IMAGES], ids=[case[0] for case in BAD_IMAGES])
def test_malformed_images_are_refused(image, text):
    with pytest.raises(ValueError, match=text):
        OrderBook.from_bytes(image)
    with pytest.raises(ValueError, match=text):
        OrderBook.from_buffer(bytearray(image))


def test_image_flags_are_taken_as_stored():
    image = header(2, 1, direction=7, sorted_flag=0) + LEVEL.pack(1.0, 1.0, 1) + bytes(24)
    book = OrderBook.from_bytes(image)
    assert book.to_bytes() == image and book.sorted is False


@pytest.mark.parametrize("call, error, text", [
    (lambda: OrderBook.from_bytes(None), TypeError, "^expected bytes, NoneType found$"),
    (lambda: OrderBook.from_bytes(bytearray(8)), TypeError,
     r"^Argument 'data' has incorrect type \(expected bytes, got bytearray\)$"),
    (lambda: OrderBook.from_buffer(b""), IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    (lambda: OrderBook.from_buffer(np.zeros(40, dtype=np.float64)), ValueError,
     "^Buffer dtype mismatch, expected 'const unsigned char' but got 'double'$"),
    (lambda: OrderBook.from_buffer(np.zeros((2, 264), dtype=np.uint8)), ValueError,
     r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$"),
    (lambda: OrderBook.from_buffer(memoryview(bytearray(528))[::2]), ValueError, "contiguous"),
    (lambda: OrderBook.from_buffer(np.zeros(528, dtype=np.uint8)[::-2]), ValueError, "contiguous"),
    (lambda: OrderBook.from_buffer(memoryview(bytearray(272))[1:265]), ValueError, "aligned to 8 bytes"),
    (lambda: OrderBook.from_buffer(5), TypeError, None),
])
def test_class_method_argument_errors(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_from_buffer_keeps_its_memory_alive_and_in_place():
    source = OrderBook(direction=2, price=[3.0, 1.0])

    class Sub(OrderBook):
        pass

    buffer = bytearray(source.to_bytes())
    view = Sub.from_buffer(buffer)
    assert type(view) is Sub and type(Sub.from_bytes(source.to_bytes())) is OrderBook
    with pytest.raises(BufferError):
        buffer.extend(b"x")  # held: the bytearray cannot move under the book
    view = OrderBook.from_buffer(bytearray(source.to_bytes()))
    gc.collect()
    assert view.to_bytes() == source.to_bytes() and view.at_level(0)[0] == 3.0
    del view
    buffer.extend(b"x")


def test_from_buffer_rechecks_a_rewritten_head():
    buffer = bytearray(OrderBook(direction=2, price=[1.0]).to_bytes())
    view = OrderBook.from_buffer(buffer)
    buffer[0:8] = struct.pack("<Q", 1000)  # claims more levels than the memory holds
    for call in (view.to_bytes, lambda: len(view), view.sort, lambda: memoryview(view)):
        with pytest.raises(ValueError, match="shorter than its capacity"):
            call()


def test_read_only_memory_is_never_written():
    image = OrderBook(direction=2, price=[2.0, 1.0]).to_bytes()
    frozen = bytes(image)
    view = OrderBook.from_buffer(frozen)
    assert memoryview(view).readonly is True
    array = view.to_numpy()
    assert array.flags.writeable is False and array["price"][0] == 2.0
    with pytest.raises(ValueError):
        array["price"][0] = 5.0
    assert frozen == image


def test_read_only_memory_is_not_sorted_in_place():
    image = bytearray(OrderBook(direction=2, price=[2.0, 1.0]).to_bytes())
    image[24:48], image[48:72], image[20] = image[48:72], image[24:48], 0  # levels swapped, not sorted
    frozen = bytes(image)
    view = OrderBook.from_buffer(frozen)
    for call in (view.sort, lambda: view[0], lambda: list(view), lambda: view.at_level(0),
                 lambda: view.loc_volume(0.0, 5.0)):
        with pytest.raises(ValueError, match="^OrderBook views read-only memory; its unsorted levels cannot be sorted$"):
            call()
    assert frozen == image and view.at_price(1.0)[0] == 1.0  # reads in stored order need no sort
    assert OrderBook.from_buffer(bytearray(frozen)).at_level(0)[0] == 2.0


class PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


PyBUF_SIMPLE, PyBUF_WRITABLE, PyBUF_ND, PyBUF_STRIDES = 0, 1, 8, 0x18


def export(obj, flags):
    get, release = ctypes.pythonapi.PyObject_GetBuffer, ctypes.pythonapi.PyBuffer_Release
    get.argtypes, release.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int], [ctypes.POINTER(PyBuffer)]
    view = PyBuffer()
    if get(obj, ctypes.byref(view), flags) != 0:
        raise BufferError
    try:
        shape = tuple(view.shape[:view.ndim]) if view.shape else None
        strides = tuple(view.strides[:view.ndim]) if view.strides else None
        return view.len, view.readonly, view.itemsize, view.format, shape, strides, view.buf
    finally:
        release(ctypes.byref(view))


def test_export_geometry_follows_the_request_flags():
    book = OrderBook(direction=2, price=[1.0])
    levels_at = ctypes.c_void_p.from_address(id(book) + 24).value + 24
    assert export(book, PyBUF_SIMPLE) == (240, 0, 8, None, None, None, levels_at)
    assert export(book, PyBUF_ND)[4:6] == ((10, 3), None)
    assert export(book, PyBUF_STRIDES | PyBUF_WRITABLE)[4:6] == ((10, 3), (24, 8))
    view = OrderBook.from_buffer(bytes(book.to_bytes()))
    assert export(view, PyBUF_SIMPLE)[1] == 1
    with pytest.raises(BufferError):
        export(view, PyBUF_WRITABLE)


def test_memoryview_reads_the_formatless_export_as_bytes():
    # The export names no format; memoryview then assumes "B" while the item
    # size says 8, so its items are single bytes of the first level.
    view = memoryview(OrderBook(direction=2, price=[1.0], volume=[2.0]))
    assert view.format == "B" and view.itemsize == 8
    assert view.tolist()[0] == [0, 0, 1]  # low bytes of 1.0, 2.0 and one order


def test_c_table_entries_run_a_subclass_replacement():
    at_price = table_entry(OrderBook, 4, ctypes.py_object, ctypes.py_object, ctypes.c_double)
    at_level = table_entry(OrderBook, 5, ctypes.py_object, ctypes.py_object, ctypes.c_ssize_t)

    class Replaced(OrderBook):
        def at_price(self, price):
            return ("replaced", price)

        def at_level(self, idx):
            return "not a tuple"

    plain = OrderBook(direction=2, price=[5.0])
    book = Replaced(direction=2, price=[5.0])
    assert at_price(plain, 5.0)[::2] == (5.0, 1)
    assert at_price(book, 5.0) == ("replaced", 5.0)
    assert OrderBook.at_level(book, 0)[::2] == (5.0, 1)  # from Python: the C code
    assert OrderBook.at_price(book, 5.0)[::2] == (5.0, 1)
    with pytest.raises(TypeError, match="^Expected tuple, got str$"):
        at_level(book, 0)
