// Size classes and page sizes of the allocators.
#include "allocator_protocol/page_sizing.h"

#include <cerrno>

#include "allocator_protocol/allocator_protocol.h"

namespace vantorra::allocator {

// Sizes pages for both allocators: next_page_size picks a starting size, doubles it until the
// chunk fits, then aligns it with round_up. The remainder arithmetic works for alignments that are
// not powers of two. Overflow is reported, never wrapped.
bool round_up(size_t n, uint64_t alignment, size_t *rounded) {
    if (alignment == 0) {
        *rounded = n;
        return true;
    }
    size_t remainder = n % alignment;
    if (remainder == 0) {
        *rounded = n;
        return true;
    }
    return !__builtin_add_overflow(n, alignment - remainder, rounded);
}

size_t next_page_size(bool has_page, uint64_t newest_size, uint64_t default_size, uint64_t alignment, size_t len,
                      size_t page_header) {
    size_t needed;
    if (__builtin_add_overflow(len, kChunkPrefix, &needed) || __builtin_add_overflow(needed, page_header, &needed)) {
        errno = ENOMEM;
        return 0;
    }
    size_t size;
    if (!has_page || newest_size < default_size) {
        size = default_size;
    } else {
        // Comparing with half the cap first keeps the doubling from overflowing: a 100 MiB page is
        // followed by one of 128 MiB, not 200.
        size = newest_size >= kPageGrowthCap / 2 ? kPageGrowthCap : newest_size * 2;
    }
    if (size == 0) {
        errno = EINVAL;  // a zero default would double forever
        return 0;
    }
    // The growth cap does not bound this loop, so a larger chunk still gets a page that holds it.
    while (size < needed) {
        if (size > SIZE_MAX / 2) {
            errno = ENOMEM;
            return 0;
        }
        size *= 2;
    }
    if (!round_up(size, alignment, &size)) {
        errno = ENOMEM;
        return 0;
    }
    return size;
}

}  // namespace vantorra::allocator

size_t c_ap_size_class(size_t rounded_size) { return vantorra::allocator::size_class_of(rounded_size); }
