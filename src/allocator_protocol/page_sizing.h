// Size arithmetic of the allocators: rounding, size classes and the size of
// a new page, all overflow-checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/allocator_protocol.h"

namespace vantorra::allocator {

inline constexpr size_t kChunkPrefix = sizeof(ap_chunk);
inline constexpr size_t kExactClassLimit = AP_LAST_EXACT_CLASS * 8; /* 65,536: largest size with a class of its own */
inline constexpr size_t kLogClassBase = AP_LAST_EXACT_CLASS - 16;    /* 8176: ⌈log2⌉ of 17 (128 KiB) gives 8193 */
inline constexpr size_t kLastClass = AP_SIZE_CLASSES - 1;            /* 8201: everything above 16 MiB */
inline constexpr uint64_t kPageGrowthCap = 128ull << 20;              /* 128 MiB */

inline size_t size_class_of(size_t rounded_size) {
    if (rounded_size <= kExactClassLimit) {
        return rounded_size / 8;
    }
    size_t log2_ceiling = 64 - static_cast<size_t>(__builtin_clzll(rounded_size - 1));
    size_t size_class = kLogClassBase + log2_ceiling;
    return size_class < kLastClass ? size_class : kLastClass;
}

// `n` rounded up to a multiple of 8; false when that overflows.
inline bool round_to_8(size_t n, size_t *rounded) {
    if (n > SIZE_MAX - 7) {
        return false;
    }
    *rounded = (n + 7) & ~static_cast<size_t>(7);
    return true;
}

// `n` rounded up to a multiple of `alignment` (0 leaves it as it is); false on overflow.
bool round_up(size_t n, uint64_t alignment, size_t *rounded);

// Size of a new page for a chunk of `len` bytes: the default when there is no
// page yet or the newest is smaller than the default, else twice the newest up
// to 128 MiB; doubled until it holds the chunk, its prefix and the page header
// of `page_header` bytes; rounded up to `alignment`. 0 with errno EINVAL for a
// zero default, or ENOMEM when the size overflows.
size_t next_page_size(bool has_page, uint64_t newest_size, uint64_t default_size, uint64_t alignment, size_t len,
                      size_t page_header);

}  // namespace vantorra::allocator
