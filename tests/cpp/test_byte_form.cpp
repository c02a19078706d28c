// The record byte form: image length and bytes of every record type, NULL
// tickers, the header fields at their unaligned offsets, and full ticks with
// missing, empty and full books.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "backtest/byte_form/byte_form.h"
#include "base/datumcore/order_book_buffer.h"
#include "runtime/owned_record.h"

namespace bf = vantorra::byte_form;

namespace {

using RecordPtr = vantorra::runtime::ProtocolBlock<md_variant>;
using BookPtr = vantorra::runtime::ProtocolBlock<md_orderbook>;

// A C-heap record of `dtype` whose bytes from 16 on hold a pattern, so that
// every copied byte is told apart.
RecordPtr make_record(uint32_t dtype, const char *ticker) {
    // The size depends on the type, so the block is just large enough for that record, and a null
    // descriptor asks for C-heap memory. RecordPtr owns the block and releases it.
    const size_t size = c_md_record_size(dtype);
    RecordPtr record(static_cast<md_variant *>(c_ap_request(size, nullptr)));
    auto *bytes = reinterpret_cast<uint8_t *>(record.get());
    // Byte 16 gets 16 * 7 + 3 = 115, byte 17 gets 122, and the sequence repeats only after 256
    // bytes, so a copy shifted by a few bytes fails the comparison.
    for (size_t i = 16; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Assigned after the fill, which would overwrite a field lying at or past byte 16. The ticker
    // pointer is stored as it is, so the string must outlive the record; the tests pass literals
    // or null.
    record->meta.dtype = static_cast<md_data_type>(dtype);
    record->meta.ticker = ticker;
    record->meta.timestamp = 1704155400.25;
    return record;
}

std::vector<uint8_t> serialize(const md_variant *record) {
    // The vector is sized by serialized_size and the writer must report that same length, which
    // ties the two functions together. A byte the writer skips keeps 0xEE and shows up in the
    // callers' comparisons.
    std::vector<uint8_t> image(bf::serialized_size(record), 0xEE);
    EXPECT_EQ(c_md_serialize(record, image.data()), static_cast<int64_t>(image.size()));
    return image;
}

template <typename T>
T read_at(const std::vector<uint8_t> &image, size_t offset) {
    T value;
    // Copied with memcpy because the image is packed: the timestamp sits at byte 1 and the ticker
    // length at byte 57, where a cast pointer would be misaligned.
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

// The offset counts from the start of the record, not of its body, so the body is at 72 here but
// at 62 + n in an image with an n-byte ticker.
const uint8_t *record_bytes(const md_variant *record, size_t offset) {
    return reinterpret_cast<const uint8_t *>(record) + offset;
}

TEST(ByteForm, LengthAndBytesOfEveryType) {
    struct Case {
        uint32_t dtype;
        size_t length_without_ticker;  // the length rule with n = 0
        size_t body;
    };
    // The fixed 62 bytes are 1 for the type, 8 for the timestamp, 48 copied from the record, 4 for
    // the ticker length and 1 for the NUL. An order adds a body of 48, giving 110. The unlisted
    // type 99 has no body, like the generic record. Full ticks have a test of their own because
    // books follow their body.
    const Case cases[] = {
        {DTYPE_UNKNOWN, 62, 0}, {DTYPE_INTERNAL, 70, 8},       {DTYPE_GENERIC, 62, 0}, {DTYPE_TRANSACTION, 174, 112},
        {DTYPE_ORDER, 110, 48}, {DTYPE_TICK_LITE, 142, 80},    {DTYPE_BAR, 126, 64},   {DTYPE_REPORT, 382, 320},
        {DTYPE_INSTRUCTION, 286, 224}, {99, 62, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dtype);
        RecordPtr record = make_record(c.dtype, "ABC");
        const std::vector<uint8_t> image = serialize(record.get());
        // Fatal on a mismatch, since the checks below read at fixed offsets and could run past a
        // shorter image.
        ASSERT_EQ(image.size(), c.length_without_ticker + 3);
        EXPECT_EQ(image[0], c.dtype);
        EXPECT_EQ(read_at<double>(image, 1), record->meta.timestamp);
        EXPECT_EQ(std::memcmp(image.data() + 9, record_bytes(record.get(), 24), 48), 0);
        EXPECT_EQ(read_at<uint32_t>(image, 57), 3u);
        EXPECT_EQ(std::memcmp(image.data() + 61, "ABC", 4), 0);  // with its NUL
        EXPECT_EQ(std::memcmp(image.data() + 65, record_bytes(record.get(), 72), c.body), 0);
    }
}

TEST(ByteForm, ReportFieldsSitAtTheirImageOffsets) {
    RecordPtr record = make_record(DTYPE_REPORT, "AAPL");
    md_report &report = record->report;
    // Known values replace the pattern in the fields checked one by one; trade_id.data keeps its
    // pattern and is compared as raw bytes.
    report.price = 101.5;
    report.volume = 300;
    report.side = 2;
    report.reserved = 0;
    report.multiplier = 10;
    report.notional = 304500;
    report.fee = 1.25;
    report.trade_id.id_type = MD_ID_RANDOM;
    record->meta.session_datetime.date.session_type = 1;
    const std::vector<uint8_t> image = serialize(record.get());
    ASSERT_EQ(image.size(), 386u);
    EXPECT_EQ(image[0], 50);
    EXPECT_EQ(read_at<uint32_t>(image, 57), 4u);
    EXPECT_EQ(image[65], 0);
    // The body starts at 66 for record byte 72: image offset = record offset - 6.
    EXPECT_EQ(read_at<double>(image, 66), 101.5);
    EXPECT_EQ(read_at<double>(image, 74), 300);
    EXPECT_EQ(read_at<uint32_t>(image, 82), 2u);
    EXPECT_EQ(read_at<uint32_t>(image, 86), 0u);
    EXPECT_EQ(read_at<double>(image, 90), 10);
    EXPECT_EQ(read_at<double>(image, 98), 304500);
    EXPECT_EQ(read_at<double>(image, 106), 1.25);
    EXPECT_EQ(read_at<uint32_t>(image, 250), MD_ID_RANDOM);
    EXPECT_EQ(std::memcmp(image.data() + 254, report.trade_id.data, 16), 0);
    // The 48 copied bytes start at image byte 9 with the session datetime, so its nested offsets
    // are added to 9.
    EXPECT_EQ(read_at<uint16_t>(image, 9 + offsetof(session_datetime_t, date) + offsetof(session_date_t, session_type)),
              1);
}

TEST(ByteForm, NullTickerAndNullArguments) {
    RecordPtr record = make_record(DTYPE_GENERIC, nullptr);
    const std::vector<uint8_t> image = serialize(record.get());
    ASSERT_EQ(image.size(), 62u);
    // A null ticker is written like an empty one: length 0, then the NUL at byte 61, which is also
    // the last byte.
    EXPECT_EQ(read_at<uint32_t>(image, 57), 0u);
    EXPECT_EQ(image[61], 0);
    uint8_t buffer[8];
    // A null argument yields 0, which can't be mistaken for a real length because even a record
    // without ticker or body takes 62 bytes.
    EXPECT_EQ(c_md_serialize(nullptr, buffer), 0);
    EXPECT_EQ(c_md_serialize(record.get(), nullptr), 0);
    EXPECT_EQ(bf::serialized_size(nullptr), 0u);
}

BookPtr make_book(uint64_t capacity, md_direction direction, uint8_t sorted, uint64_t size) {
    BookPtr book(vantorra::order_book::allocate(capacity, nullptr, direction, false));
    // Levels past `size` are filled too, so they hold plausible data that a writer going by
    // capacity would wrongly emit. Level 1, for instance, is {99, 20, 2}.
    for (uint64_t i = 0; i < capacity; ++i) {
        book->levels[i] = {100.0 - static_cast<double>(i), 10.0 * static_cast<double>(i + 1), i + 1};
    }
    book->size = size;
    book->sorted = sorted;
    return book;
}

// Where the book parts start: after the header, ticker and 112 body bytes.
constexpr size_t kBookPartsAt = 62 + 3 + 112;

TEST(ByteForm, FullTickBookParts) {
    RecordPtr record = make_record(DTYPE_TICK, "ABC");
    BookPtr bid = make_book(10, DIRECTION_LONG, 5, 2);
    BookPtr ask = make_book(4, DIRECTION_SHORT, 0, 0);
    md_tick &tick = record->tick;

    // Both pointers must be set before the first serialize call: make_record left pattern bytes in
    // them, which would be followed as book addresses. Later assignments only lend the books,
    // which the BookPtr locals own.
    tick.bid = nullptr;
    tick.ask = nullptr;
    EXPECT_EQ(serialize(record.get()).size(), 174u + 3 + 1 + 1);

    tick.bid = bid.get();
    std::vector<uint8_t> image = serialize(record.get());
    // A present book has a 19-byte head: 1 presence byte, 8 of capacity, 8 of size, 1 of direction
    // and 1 of sorted. Its two levels add 2 * 24 = 48, and the missing ask is a single zero byte.
    ASSERT_EQ(image.size(), 174u + 3 + 19 + 48 + 1);
    EXPECT_EQ(std::memcmp(image.data() + 65, record_bytes(record.get(), 72), 112), 0);
    EXPECT_EQ(image[kBookPartsAt], 1);
    EXPECT_EQ(read_at<uint64_t>(image, kBookPartsAt + 1), 10u);
    EXPECT_EQ(read_at<uint64_t>(image, kBookPartsAt + 9), 2u);
    EXPECT_EQ(image[kBookPartsAt + 17], DIRECTION_LONG);
    EXPECT_EQ(image[kBookPartsAt + 18], 1);  // sorted 5 is written as 1
    EXPECT_EQ(std::memcmp(image.data() + kBookPartsAt + 19, bid->levels, 48), 0);  // only the levels in use
    EXPECT_EQ(image.back(), 0);  // no ask book

    // An empty ask book is a head without levels; the direction keeps its low byte.
    tick.ask = ask.get();
    ask->direction = static_cast<md_direction>(0x100 | DIRECTION_SHORT);
    image = serialize(record.get());
    ASSERT_EQ(image.size(), 174u + 3 + 19 + 48 + 19);
    // The ask follows the bid's head and two levels, at 177 + 19 + 48 = 244. Its position depends
    // on the bid's size, so a reader has to go through the bid first.
    const size_t ask_at = kBookPartsAt + 19 + 48;
    EXPECT_EQ(image[ask_at], 1);
    EXPECT_EQ(read_at<uint64_t>(image, ask_at + 1), 4u);
    EXPECT_EQ(read_at<uint64_t>(image, ask_at + 9), 0u);
    EXPECT_EQ(image[ask_at + 17], DIRECTION_SHORT);
    EXPECT_EQ(image[ask_at + 18], 0);

    // A full book writes every level.
    ask->size = ask->capacity;
    image = serialize(record.get());
    ASSERT_EQ(image.size(), 174u + 3 + 19 + 48 + 19 + 4 * 24);
    EXPECT_EQ(std::memcmp(image.data() + ask_at + 19, ask->levels, 4 * 24), 0);
}

}  // namespace
