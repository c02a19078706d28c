// The record byte form's length rule and writer.
#include "backtest/byte_form/byte_form.h"

#include <cstring>

namespace vantorra::byte_form {
namespace {

// A null ticker counts as length 0, just like an empty text, so both give the same image.
size_t ticker_length(const md_variant *record) {
    return record->meta.ticker != nullptr ? std::strlen(record->meta.ticker) : 0;
}

// Sized by `size`, not `capacity`, because only the levels in use are written: a book with 5
// levels takes 19 + 5 * 24 = 139 bytes, a null book just its presence byte.
size_t book_part_size(const md_orderbook *book) {
    return book == nullptr ? 1 : kBookPartHeadSize + book->size * sizeof(md_orderbook_level);
}

uint8_t *put(uint8_t *out, const void *bytes, size_t length) {
    std::memcpy(out, bytes, length);
    return out + length;
}

uint8_t *put_book_part(uint8_t *out, const md_orderbook *book) {
    const uint8_t present = book != nullptr ? 1 : 0;
    out = put(out, &present, 1);
    if (book == nullptr) {
        return out;
    }
    out = put(out, &book->capacity, sizeof book->capacity);
    out = put(out, &book->size, sizeof book->size);
    const uint8_t direction = static_cast<uint8_t>(book->direction);
    // Any nonzero flag is stored as 1.
    const uint8_t sorted = book->sorted != 0 ? 1 : 0;
    out = put(out, &direction, 1);
    out = put(out, &sorted, 1);
    return put(out, book->levels, book->size * sizeof(md_orderbook_level));
}

}  // namespace

size_t serialized_size(const md_variant *record) {
    if (record == nullptr) {
        return 0;
    }
    // Only the low byte of dtype counts, as in the single byte c_md_serialize stores; both must
    // choose the same body or the size would not fit the image. A DTYPE_BAR record with ticker
    // "ABC" takes 62 + 3 + 64 = 129 bytes.
    const uint32_t dtype = record->meta.dtype & 0xFFu;
    size_t size = kFixedHeaderSize + ticker_length(record) + body_size(dtype);
    if (dtype == DTYPE_TICK) {
        size += book_part_size(record->tick.bid) + book_part_size(record->tick.ask);
    }
    return size;
}

}  // namespace vantorra::byte_form

using namespace vantorra::byte_form;

int64_t c_md_serialize(const md_variant *record, uint8_t *buffer) noexcept {
    if (record == nullptr || buffer == nullptr) {
        return 0;
    }
    const md_meta &meta = record->meta;
    const uint8_t dtype = static_cast<uint8_t>(meta.dtype);
    const size_t text_length = ticker_length(record);
    const uint32_t stored_length = static_cast<uint32_t>(text_length);
    uint8_t *out = put(buffer, &dtype, 1);
    out = put(out, &meta.timestamp, sizeof meta.timestamp);
    out = put(out, &meta.session_datetime, sizeof meta.session_datetime);
    out = put(out, &stored_length, sizeof stored_length);
    // A null ticker has length 0 and must not reach memcpy. The terminator is written either way,
    // and kFixedHeaderSize already counts it.
    if (text_length != 0) {
        out = put(out, meta.ticker, text_length);
    }
    *out++ = 0;
    // For a full tick the copy ends just before the `bid` pointer, so no book address enters the
    // image; the books follow by value, bid first.
    out = put(out, reinterpret_cast<const uint8_t *>(record) + kBodyOffset, body_size(dtype));
    if (dtype == DTYPE_TICK) {
        out = put_book_part(out, record->tick.bid);
        out = put_book_part(out, record->tick.ask);
    }
    return static_cast<int64_t>(out - buffer);
}
