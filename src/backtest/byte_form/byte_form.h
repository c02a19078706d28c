// The record byte form: a flat, pointer-free, little-endian image of one
// market-data record that datumcore's MarketData.from_bytes turns back into
// a record. The writer and every caller that sizes a buffer for it share
// serialized_size, so the unchecked writer never outruns its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/md_records.h"

extern "C" {

// Writes the image of `record` at `buffer`, which the caller has sized with
// serialized_size; the size is not checked. The bytes written, or 0 when
// either argument is NULL.
int64_t c_md_serialize(const md_variant *record, uint8_t *buffer) noexcept;

}  // extern "C"

namespace vantorra::byte_form {

// The common part: dtype (1), timestamp (8), session date-time (48) and the
// ticker length (4), then the text and its terminator.
inline constexpr size_t kTickerLengthOffset = 1 + 8 + sizeof(session_datetime_t);
inline constexpr size_t kTickerOffset = kTickerLengthOffset + 4;
inline constexpr size_t kFixedHeaderSize = kTickerOffset + 1;  // with the terminator of an empty text

// Every body is a copy of the record bytes from 72 on.
inline constexpr size_t kBodyOffset = sizeof(md_meta);

// Bytes of the body of `dtype` copied from the record; for a full tick
// without its two book parts. 0 for the types without a body (0, 10, ...).
inline constexpr size_t body_size(uint32_t dtype) {
    return (dtype == DTYPE_TICK ? offsetof(md_tick, bid) : c_md_record_size(dtype)) - kBodyOffset;
}

// A book part: presence (1), then capacity (8), size (8), direction (1),
// sorted (1) and `size` levels of 24 bytes.
inline constexpr size_t kBookPartHeadSize = 1 + 8 + 8 + 1 + 1;

// Bytes the image of `record` takes (the length rule); 0 for NULL.
size_t serialized_size(const md_variant *record);

}  // namespace vantorra::byte_form

static_assert(vantorra::byte_form::body_size(DTYPE_INTERNAL) == 8);
static_assert(vantorra::byte_form::body_size(DTYPE_TRANSACTION) == 112);
static_assert(vantorra::byte_form::body_size(DTYPE_ORDER) == 48);
static_assert(vantorra::byte_form::body_size(DTYPE_TICK_LITE) == 80);
static_assert(vantorra::byte_form::body_size(DTYPE_TICK) == 112);
static_assert(vantorra::byte_form::body_size(DTYPE_BAR) == 64);
static_assert(vantorra::byte_form::body_size(DTYPE_REPORT) == 320);
static_assert(vantorra::byte_form::body_size(DTYPE_INSTRUCTION) == 224);
static_assert(vantorra::byte_form::body_size(DTYPE_GENERIC) == 0 && vantorra::byte_form::body_size(99) == 0);
static_assert(vantorra::byte_form::kTickerLengthOffset == 57 && vantorra::byte_form::kTickerOffset == 61);
