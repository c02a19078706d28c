// Owning record copies: byte-exact bodies for every record type, a full
// tick's books copied and released with the copy, the ticker kept inside the
// copy's own block, and a refused allocation leaving nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "allocator_protocol/allocator_protocol.h"
#include "base/datumcore/order_book_buffer.h"
#include "base/datumcore/record_copy.h"

namespace copy = vantorra::record_copy;

namespace {

// Freeing a record also releases the books attached to it, so a test must not free a tick's books
// separately.
struct RecordFree {
    void operator()(md_variant *record) const { c_ap_free(record); }
};
using RecordPtr = std::unique_ptr<md_variant, RecordFree>;

// A C-heap record of `dtype` whose bytes after the common part count up.
RecordPtr make_record(md_data_type dtype, const char *ticker) {
    const size_t size = c_md_record_size(dtype);
    RecordPtr record(static_cast<md_variant *>(c_ap_request(size, nullptr)));
    auto *bytes = reinterpret_cast<unsigned char *>(record.get());
    // The values run 1, 8, 15 and so on, wrapping at 256. Because 7 is odd they repeat only after
    // 256 bytes, so a body copied from a slightly wrong offset does not match.
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    // Set after the fill, which has overwritten these fields too. The ticker is kept as a pointer,
    // so its text must stay alive for as long as it is read through this record.
    record->meta.dtype = dtype;
    record->meta.ticker = ticker;
    record->meta.timestamp = 1700000000.5;
    return record;
}

// A full tick whose books the tick itself owns, as copies and rebuilt
// records do: bid levels priced 10, 9, ..., ask levels 11, 12, ...
RecordPtr make_tick(const char *ticker, uint64_t bid_levels, uint64_t ask_levels) {
    RecordPtr record = make_record(DTYPE_TICK, ticker);
    // The fill pattern left meaningless addresses in both book pointers, so they are cleared
    // before any book is attached.
    record->tick.bid = nullptr;
    record->tick.ask = nullptr;
    // These arrays end with this function while the tick lives on, so the attached books need
    // their own copy of the levels. `bid_levels` and `ask_levels` may be at most 8, the capacity
    // given below.
    md_orderbook_level bid[8];
    md_orderbook_level ask[8];
    for (uint64_t i = 0; i < 8; ++i) {
        bid[i] = {10.0 - static_cast<double>(i), 100.0 + static_cast<double>(i), i + 1};
        ask[i] = {11.0 + static_cast<double>(i), 200.0 + static_cast<double>(i), i + 2};
    }
    // Bid and ask differ in direction and in the sorted flag, so a copy that mixed up the two
    // sides would be noticed.
    copy::BookPart bid_part{true, 8, bid_levels, DIRECTION_LONG, 1, reinterpret_cast<const uint8_t *>(bid)};
    copy::BookPart ask_part{true, 8, ask_levels, DIRECTION_SHORT, 0, reinterpret_cast<const uint8_t *>(ask)};
    EXPECT_EQ(copy::attach_books(&record->tick, bid_part, ask_part, nullptr), copy::CopyStatus::ok);
    return record;
}

// Starts after the common part because a copy may point at a different ticker. The string is just
// a byte container here, and zero bytes are kept.
std::string body_of(const md_variant *record) {
    const auto *bytes = reinterpret_cast<const char *>(record);
    return {bytes + sizeof(md_meta), bytes + c_md_record_size(record->meta.dtype)};
}

// Covers the levels in use only, so a book of size 0 gives an empty string.
std::string levels_of(const md_orderbook *book) {
    const auto *bytes = reinterpret_cast<const char *>(book->levels);
    return {bytes, bytes + book->size * sizeof(md_orderbook_level)};
}

TEST(RecordCopy, CopiesEveryBodyByteForByteAndPointsAtTheGivenTicker) {
    static const char kTicker[] = "AAPL";
    // DTYPE_TICK is missing on purpose: its body holds book pointers, which must differ in a copy,
    // so a byte comparison would fail.
    for (md_data_type dtype : {DTYPE_UNKNOWN, DTYPE_INTERNAL, DTYPE_TRANSACTION, DTYPE_ORDER, DTYPE_TICK_LITE,
                               DTYPE_BAR, DTYPE_REPORT, DTYPE_INSTRUCTION}) {
        SCOPED_TRACE(c_md_dtype_name(dtype));
        RecordPtr source = make_record(dtype, "source text");
        copy::CopyStatus status;
        RecordPtr result(copy::copy_record(source.get(), nullptr, kTicker, &status));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(status, copy::CopyStatus::ok);
        EXPECT_NE(result.get(), source.get());
        // Compares addresses, not text: the copy must point at the caller's array, and the source
        // has another ticker to tell them apart.
        EXPECT_EQ(result->meta.ticker, kTicker);
        EXPECT_EQ(result->meta.dtype, dtype);
        EXPECT_EQ(result->meta.timestamp, source->meta.timestamp);
        EXPECT_EQ(body_of(result.get()), body_of(source.get()));
    }
}

TEST(RecordCopy, FullTickOwnsBooksThatOutliveTheSourceAndGoWithTheCopy) {
    // The second pair has an empty bid and a full ask. A book with no levels must be copied as a
    // book and not turned into null.
    for (auto [bid_levels, ask_levels] : {std::pair<uint64_t, uint64_t>{3, 5}, {0, 8}}) {
        RecordPtr source = make_tick("T", bid_levels, ask_levels);
        // Taken before the source is released, since its levels cannot be read afterwards.
        const std::string bid = levels_of(source->tick.bid);
        const std::string ask = levels_of(source->tick.ask);
        copy::CopyStatus status;
        RecordPtr result(copy::copy_record(source.get(), nullptr, "T", &status));
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result->tick.bid, source->tick.bid);
        EXPECT_NE(result->tick.ask, source->tick.ask);
        source.reset();  // the source's books go with it; the copy's stay
        const md_orderbook *copied_bid = result->tick.bid;
        const md_orderbook *copied_ask = result->tick.ask;
        // The full capacity is carried over, even though the bid has 3 levels or none in use.
        EXPECT_EQ(copied_bid->capacity, 8u);
        EXPECT_EQ(copied_bid->direction, DIRECTION_LONG);
        EXPECT_EQ(copied_bid->sorted, 1);
        EXPECT_EQ(copied_ask->direction, DIRECTION_SHORT);
        EXPECT_EQ(copied_ask->sorted, 0);
        EXPECT_EQ(levels_of(copied_bid), bid);
        EXPECT_EQ(levels_of(copied_ask), ask);
        // Releasing the copy releases its books through their hooks (the
        // sanitizer run reports a leak otherwise).
    }
}

TEST(RecordCopy, TickWithoutBooksStaysWithoutBooks) {
    RecordPtr source = make_record(DTYPE_TICK, "T");
    source->tick.bid = nullptr;
    source->tick.ask = nullptr;
    copy::CopyStatus status;
    RecordPtr result(copy::copy_record(source.get(), nullptr, "T", &status));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->tick.bid, nullptr);
    EXPECT_EQ(result->tick.ask, nullptr);
}

TEST(RecordCopy, OwnTickerLivesInTheCopysBlock) {
    auto text = std::make_unique<char[]>(8);
    std::strcpy(text.get(), "MSFT.O");
    RecordPtr source = make_tick(text.get(), 2, 2);
    copy::CopyStatus status;
    RecordPtr result(copy::copy_record_with_ticker(source.get(), nullptr, &status));
    ASSERT_NE(result, nullptr);
    // The text and the source both go before the copy's ticker is read, so a copy still pointing
    // into either would read freed memory.
    text.reset();
    source.reset();
    // The text is expected directly behind the tick structure in the same block, so it needs no
    // separate release.
    const char *block_end = reinterpret_cast<const char *>(result.get()) + sizeof(md_tick);
    EXPECT_EQ(result->meta.ticker, block_end);
    EXPECT_STREQ(result->meta.ticker, "MSFT.O");
    EXPECT_EQ(result->tick.bid->size, 2u);

    // A missing ticker stays null in the copy and does not become an empty string.
    RecordPtr no_ticker = make_record(DTYPE_BAR, nullptr);
    RecordPtr no_ticker_copy(copy::copy_record_with_ticker(no_ticker.get(), nullptr, &status));
    ASSERT_NE(no_ticker_copy, nullptr);
    EXPECT_EQ(no_ticker_copy->meta.ticker, nullptr);
}

TEST(RecordCopy, RefusedRecordAllocationIsReported) {
    // A descriptor that asks for a locked shared-memory block with no context
    // to hold the lock: every request through it fails.
    allocator_protocol failing = {};
    failing.with_shm = 1;
    failing.locked = 1;
    failing.magic = AP_MAGIC;
    failing.ref_count = 1;
    RecordPtr source = make_tick("T", 1, 1);
    // Starts as ok, so the failure status below must come from the call. The source was built on
    // the C heap, which leaves the copy as the one user of the failing descriptor.
    copy::CopyStatus status = copy::CopyStatus::ok;
    EXPECT_EQ(copy::copy_record(source.get(), &failing, "T", &status), nullptr);
    EXPECT_EQ(status, copy::CopyStatus::record_allocation_failed);
}

}  // namespace
