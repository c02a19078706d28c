"""MarketData.from_bytes: round trips of every record type through the byte
form c_md_serialize writes, the record constructor it goes through, the
books of a full tick, the last image kept, and every malformed image
refused with ValueError."""
import copy
import ctypes
import random
import struct

import pytest

from vantorra.base.datumcore import datumcore
from vantorra_testing import datumcore_probe as probe

MarketData = datumcore.MarketData
TS = 1700000000.5
BODY = {0: 0, 1: 8, 10: 0, 20: 112, 30: 48, 31: 80, 32: 112, 40: 64, 50: 320, 51: 224}
HOOKS = ["tick_lite_from_header", "tick_from_header", "bar_from_header", "transaction_from_header",
         "order_from_header", "report_from_header", "instruction_from_header", "internal_from_header"]


@pytest.fixture
def plain_records():
    """Every record-constructor hook unset for the test: from_bytes gives plain MarketData."""
    saved = {name: probe.swap_hook(name, 0) for name in HOOKS}
    probe.hook_calls()
    yield
    for name, address in saved.items():
        probe.swap_hook(name, address or 0)


def ticker_pointer(address):
    return ctypes.c_void_p.from_address(address + 8).value


def made_record(dtype, ticker="AAPL", seed=0):
    """An owning object over a c_init_buffer record whose body holds random bytes."""
    obj = probe.wrap(probe.make_record(dtype, ticker, TS), 1)
    body = random.Random(seed * 100 + dtype).randbytes(BODY[dtype])
    ctypes.memmove(obj.data_addr + 72, body, len(body))
    return obj


def image_of(dtype):
    """The byte form of a made record (kept alive while it is written)."""
    source = made_record(dtype)
    return probe.serialize(source.data_addr)


def book_part(capacity, levels, direction=2, sorted_flag=1):
    head = struct.pack("<BQQBB", 1, capacity, len(levels), direction, sorted_flag)
    return head + b"".join(struct.pack("<ddQ", *level) for level in levels)


def tick_image(bid, ask, ticker=b"AAPL"):
    """A hand-made full-tick image with the book parts given (b"\\0" for a missing book)."""
    head = bytes([32]) + struct.pack("<d", TS) + bytes(range(48)) + struct.pack("<I", len(ticker)) + ticker + b"\0"
    return head + bytes(range(100, 212)) + bid + ask


@pytest.mark.parametrize("dtype", sorted(BODY))
def test_round_trip_of_every_type(plain_records, dtype):
    source = made_record(dtype)
    image = probe.serialize(source.data_addr)
    assert len(image) == 62 + 4 + BODY[dtype] + (2 if dtype == 32 else 0)
    rebuilt = MarketData.from_bytes(image)
    assert type(rebuilt) is MarketData
    assert rebuilt.data_addr != source.data_addr
    assert probe.serialize(rebuilt.data_addr) == image
    assert (rebuilt.ticker, rebuilt.timestamp) == ("AAPL", TS)
    assert ticker_pointer(rebuilt.data_addr) == ticker_pointer(source.data_addr)  # interned
    assert rebuilt.market_time == source.market_time  # the session date-time as stored
    assert datumcore._LAST_FROM_BYTES is image


def test_rebuilt_record_goes_through_its_constructor_hook(plain_records):
    probe.swap_hook("report_from_header", probe.probe_constructor())
    image = image_of(50)
    probe.hook_calls()
    rebuilt = MarketData.from_bytes(image)
    assert type(rebuilt) is probe.ProbeRecord
    assert probe.hook_calls() == [(50, 1)]
    assert probe.serialize(rebuilt.data_addr) == image


def test_session_datetime_is_copied_not_recomputed(plain_records):
    image = bytearray(image_of(10))
    image[1:9] = struct.pack("<d", 0.0)  # the stored date-time no longer matches the timestamp
    rebuilt = MarketData.from_bytes(bytes(image))
    assert rebuilt.timestamp == 0.0
    assert probe.serialize(rebuilt.data_addr)[9:57] == bytes(image[9:57])


def test_null_ticker_round_trips_as_none(plain_records):
    source = probe.wrap(probe.make_record(20, None, TS), 1)
    image = probe.serialize(source.data_addr)
    assert image[57:62] == b"\0\0\0\0\0"
    rebuilt = MarketData.from_bytes(image)
    assert rebuilt.ticker is None
    assert probe.serialize(rebuilt.data_addr) == image


TICK_BOOKS = pytest.mark.parametrize("bid, ask", [
    (b"\0", b"\0"),
    (book_part(10, [(101.0, 5.0, 2), (100.5, 7.0, 1)]), b"\0"),
    (book_part(3, [], direction=2, sorted_flag=0), book_part(2, [(102.0, 1.0, 1), (103.0, 2.0, 3)], direction=0)),
], ids=["no books", "bid only", "empty bid, full ask"])


def book_at(record, offset):
    return ctypes.c_void_p.from_address(record.data_addr + offset).value


@TICK_BOOKS
def test_full_tick_gets_its_own_books(plain_records, bid, ask):
    image = tick_image(bid, ask)
    rebuilt = MarketData.from_bytes(image)
    assert probe.serialize(rebuilt.data_addr) == image
    address = rebuilt.data_addr
    for part, offset in ((bid, 184), (ask, 192)):
        book = ctypes.c_void_p.from_address(address + offset).value
        if part == b"\0":
            assert book is None
        else:
            capacity = struct.unpack_from("<Q", part, 1)[0]
            assert ctypes.c_uint64.from_address(book).value == capacity
            # The unused levels of the new block are zero.
            assert ctypes.string_at(book + 24 * (1 + struct.unpack_from("<Q", part, 9)[0]),
                                    24 * (capacity - struct.unpack_from("<Q", part, 9)[0])).count(0) == \
                24 * (capacity - struct.unpack_from("<Q", part, 9)[0])
    # Two rebuilds never share books.
    again = MarketData.from_bytes(image)
    if bid != b"\0":
        assert ctypes.c_void_p.from_address(again.data_addr + 184).value != \
            ctypes.c_void_p.from_address(address + 184).value


@TICK_BOOKS
def test_copy_of_a_rebuilt_tick_outlives_it(plain_records, bid, ask):
    image = tick_image(bid, ask)
    source = MarketData.from_bytes(image)
    duplicate = copy.copy(source)
    for offset in (184, 192):  # bid, ask
        book, copied = book_at(source, offset), book_at(duplicate, offset)
        if book is None:
            assert copied is None
        else:
            block = 24 * (1 + ctypes.c_uint64.from_address(book).value)
            assert copied != book and ctypes.string_at(copied, block) == ctypes.string_at(book, block)
    del source  # its books go with it
    assert probe.serialize(duplicate.data_addr) == image


def test_tick_releases_the_books_it_made_not_what_its_fields_point_at(plain_records):
    # A holder may point a tick's book fields at books it owns itself (as a
    # copy that makes its own books does); the tick still releases only its own.
    tick = MarketData.from_bytes(tick_image(GOOD_BID, GOOD_BID))
    foreign = probe.make_record(10, None, TS)  # any block of the protocol
    ctypes.c_void_p.from_address(tick.data_addr + 184).value = foreign
    del tick
    probe.free_record(foreign)  # released once, here


def valid_report_image():
    return image_of(50)


def with_ticker_length(image, length):
    return image[:57] + struct.pack("<I", length) + image[61:]


GOOD_BID = book_part(4, [(101.0, 5.0, 2)])
MALFORMED = [
    ("empty", lambda: b"", "shorter than the 62-byte header"),
    ("header cut", lambda: valid_report_image()[:60], "shorter than the 62-byte header"),
    ("ticker past the end", lambda: with_ticker_length(valid_report_image(), 1000), "ticker of 1000 bytes runs past"),
    ("ticker length huge", lambda: with_ticker_length(valid_report_image(), 0xFFFFFFFF), "runs past its end"),
    ("ticker without NUL", lambda: with_ticker_length(valid_report_image(), 3), "not a NUL-terminated"),
    ("NUL inside ticker", lambda: valid_report_image()[:62] + b"\0" + valid_report_image()[63:],
     "not a NUL-terminated"),
    ("unknown type", lambda: bytes([99]) + valid_report_image()[1:], "unknown record type 99"),
    ("body cut", lambda: valid_report_image()[:-1], "ends inside its TradeReport body"),
    ("trailing byte", lambda: valid_report_image() + b"\0", "1 trailing bytes"),
    ("generic with a body", lambda: bytes([10]) + valid_report_image()[1:], "320 trailing bytes"),
    ("tick without book parts", lambda: tick_image(b"", b""), "ends before its bid book"),
    ("tick without ask part", lambda: tick_image(GOOD_BID, b""), "ends before its ask book"),
    ("bad presence byte", lambda: tick_image(b"\2", b"\0"), "presence byte 2"),
    ("book head cut", lambda: tick_image(b"", b"")+ GOOD_BID[:10], "inside the head of its bid book"),
    ("size over capacity", lambda: tick_image(book_part(1, [(1.0, 1.0, 1)] * 2), b"\0"),
     "2 levels in use but capacity 1"),
    ("levels past the end", lambda: tick_image(GOOD_BID[:-1], b""), "1 levels but only 23 bytes are left"),
    ("size past the end", lambda: tick_image(b"", b"") + struct.pack("<BQQBB", 1, 2**62, 2**61, 2, 1),
     "levels but only 0 bytes are left"),
    *[(f"impossible capacity {capacity:#x}", lambda capacity=capacity: tick_image(
        struct.pack("<BQQBB", 1, capacity, 0, 2, 1), b"\0"), "impossible capacity")
      for capacity in (2**64 - 1, 2**62)],
]


@pytest.mark.parametrize("make, text", [case[1:] for case in MALFORMED], ids=[case[0] for case in MALFORMED])
def test_malformed_images_are_refused(plain_records, make, text):
    image = make()
    with pytest.raises(ValueError, match=text):
        MarketData.from_bytes(image)
    assert datumcore._LAST_FROM_BYTES is image
    assert probe.hook_calls() == []


def test_only_bytes_are_read():
    with pytest.raises(TypeError, match="must be bytes, not bytearray"):
        MarketData.from_bytes(bytearray(valid_report_image()))
