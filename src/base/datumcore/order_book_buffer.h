// Order-book buffers: allocation through the allocator protocol, sorting into
// book order, the level queries and byte images. Plain C++ on md_orderbook
// (no Python); the OrderBook class and the tick records build on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/allocator_protocol.h"
#include "abi/md_records.h"

extern "C" {

// qsort-style comparators of bid order (prices descending) and ask order
// (ascending), empty levels last. A NaN price compares equal to every price,
// so neither is a strict weak order: sort with c_orderbook_sort, which stays
// in bounds whatever the comparator answers.
int c_orderbook_cmp_desc(const void *a, const void *b);
int c_orderbook_cmp_asc(const void *a, const void *b);

// Puts the levels in use into book order and sets `sorted`. 0 also when
// there is nothing to do (NULL book, size 0, already sorted: `sorted` is
// then left as it is); -1, the book untouched, for a direction without book
// order.
int c_orderbook_sort(md_orderbook *book);

}  // extern "C"

namespace vantorra::order_book {

inline constexpr size_t kLevelSize = sizeof(md_orderbook_level);

// Python-facing texts of the buffer's failures.
inline constexpr const char kAllocationFailed[] = "Failed to allocate memory for OrderBook";
inline constexpr const char kImageTooShort[] = "OrderBook image is shorter than its capacity requires";
inline constexpr const char kImageSizeOverCapacity[] = "OrderBook image has more levels in use than its capacity";

// Where allocations read their settings: the current capacity and
// descriptor are read at each allocation, so a setting changed between two
// books applies to the second.
struct Settings {
    const size_t *capacity;                  // MD_CFG_BOOK_SIZE
    allocator_protocol *const *allocator;    // MD_DEFAULT_ALLOCATOR (NULL: the C heap)
};

// Bytes of the block of a book with `capacity` levels: (capacity + 1) * 24,
// or 0 when that does not fit in size_t.
size_t block_size(uint64_t capacity);

// Levels that take part in anything: `size`, but never more than `capacity`,
// so a book whose head was written by outside code is not read past its block.
inline uint64_t levels_in_use(const md_orderbook *book) {
    return book->size < book->capacity ? book->size : book->capacity;
}

// A new empty book of the configured capacity and descriptor, `size` 0.
// NULL when the block size overflows (the allocator is not called) or no
// memory is left.
md_orderbook *allocate(const Settings &settings, md_direction direction, bool sorted);

// Same, with the capacity and descriptor given.
md_orderbook *allocate(uint64_t capacity, allocator_protocol *allocator, md_direction direction, bool sorted);

// Sum of the volumes of the leading non-empty levels priced in [p0, p1).
// Expects book order (sort first): the walk stops at the first empty level.
double loc_volume(const md_orderbook *book, double p0, double p1);

// The first level in use, in stored order, whose price equals `price`
// exactly; NULL when none (NaN never matches). Empty levels are not skipped.
const md_orderbook_level *at_price(const md_orderbook *book, double price);

// The level at position `index` (negative counts from the end) among the
// levels in use; NULL outside -size <= index < size.
const md_orderbook_level *at_level(const md_orderbook *book, int64_t index);

// Byte images: the whole block payload, head and every level.
size_t image_size(const md_orderbook *book);  // 0 when the capacity overflows

enum class ImageStatus {
    ok,
    too_short,           // fewer bytes than the head or than its capacity needs
    size_over_capacity,  // more levels in use than level slots
    no_memory,           // a valid image, but the block could not be had
};

// Checks that `length` bytes at `data` (any alignment) hold a whole image.
ImageStatus check_image(const void *data, size_t length);

// A new book holding a copy of the image at `data`, from the configured
// descriptor. The image's size, direction and sorted flag are taken as they
// are. *book is NULL unless the status is ok.
ImageStatus from_image(const Settings &settings, const void *data, size_t length, md_orderbook **book);

}  // namespace vantorra::order_book
