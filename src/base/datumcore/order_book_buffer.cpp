// Order-book buffers: allocation, book-order sorting, level queries and byte
// images.
#include "base/datumcore/order_book_buffer.h"

#include <cstdlib>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"

namespace vantorra::order_book {
namespace {

// Runs up to this length are sorted by insertion; books rarely hold more.
constexpr size_t kInsertionRun = 16;
// Merge scratch that lives on the stack: 64 levels, 1,536 bytes.
constexpr size_t kStackScratchLevels = 64;

// The order count alone marks a slot as empty; its price and volume are not looked at.
bool is_empty(const md_orderbook_level &level) { return level.n_orders == 0; }

// Book-order comparison: negative when a goes first. Every NaN test is false,
// so a NaN price ties with everything.
template <bool kDescending>
inline int compare(const md_orderbook_level &a, const md_orderbook_level &b) {
    // Empty levels go last in both directions, so after a sort the occupied ones form a prefix.
    // loc_volume stops at the first empty level on that ground.
    const bool a_empty = is_empty(a);
    const bool b_empty = is_empty(b);
    if (a_empty || b_empty) {
        return a_empty == b_empty ? 0 : (a_empty ? 1 : -1);
    }
    if (b.price > a.price) {
        return kDescending ? 1 : -1;
    }
    if (a.price > b.price) {
        return kDescending ? -1 : 1;
    }
    return 0;
}

// Both sorts below touch only indices inside [0, n), whatever the comparison
// answers: the loops are bounded by the index arithmetic alone. (A quicksort
// partition trusts the comparison to stop its scans, which a NaN can defeat.)
template <bool kDescending>
void insertion_sort(md_orderbook_level *levels, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const md_orderbook_level moving = levels[i];
        size_t j = i;
        // j > 0 is tested first so that levels[j - 1] exists. The strict > 0 stops at a tie, which
        // keeps equal prices in their old order.
        while (j > 0 && compare<kDescending>(levels[j - 1], moving) > 0) {
            levels[j] = levels[j - 1];
            --j;
        }
        levels[j] = moving;
    }
}

// Merges the neighbouring sorted runs [lo, mid) and [mid, hi). The scratch must hold hi - lo
// levels and may not overlap them.
template <bool kDescending>
void merge(md_orderbook_level *levels, size_t lo, size_t mid, size_t hi, md_orderbook_level *scratch) {
    size_t left = lo;
    size_t right = mid;
    size_t out = 0;
    while (left < mid && right < hi) {
        // Ties take the left run first, so the sort is stable.
        scratch[out++] = compare<kDescending>(levels[right], levels[left]) < 0 ? levels[right++] : levels[left++];
    }
    while (left < mid) {
        scratch[out++] = levels[left++];
    }
    while (right < hi) {
        scratch[out++] = levels[right++];
    }
    // By now out equals hi - lo, so the copy covers exactly the two runs.
    std::memcpy(levels + lo, scratch, out * kLevelSize);
}

// Bottom-up merge sort over insertion-sorted runs. Without scratch memory it
// falls back to insertion sort, slower on large books but just as correct.
template <bool kDescending>
void sort_levels(md_orderbook_level *levels, size_t n) {
    if (n <= kInsertionRun) {
        insertion_sort<kDescending>(levels, n);
        return;
    }
    md_orderbook_level stack_scratch[kStackScratchLevels];
    md_orderbook_level *scratch = stack_scratch;
    if (n > kStackScratchLevels) {
        scratch = static_cast<md_orderbook_level *>(std::malloc(n * kLevelSize));
        if (scratch == nullptr) {
            insertion_sort<kDescending>(levels, n);
            return;
        }
    }
    // For n = 40 this sorts [0,16), [16,32) and [32,40). Width 16 then merges the first two and
    // leaves the third alone, as it has no right neighbour; width 32 merges [0,32) with [32,40).
    for (size_t lo = 0; lo < n; lo += kInsertionRun) {
        insertion_sort<kDescending>(levels + lo, n - lo < kInsertionRun ? n - lo : kInsertionRun);
    }
    for (size_t width = kInsertionRun; width < n; width *= 2) {
        for (size_t lo = 0; lo + width < n; lo += 2 * width) {
            const size_t mid = lo + width;
            // The last right-hand run may be short: with n = 40 and mid = 32, 8 is less than the
            // width of 32, so hi is 40.
            const size_t hi = n - mid < width ? n : mid + width;
            merge<kDescending>(levels, lo, mid, hi, scratch);
        }
    }
    if (scratch != stack_scratch) {
        std::free(scratch);
    }
}

uint64_t read_u64(const void *data, size_t offset) {
    uint64_t value;
    // Copied bytewise because an image may start at any address, where a direct uint64_t read
    // could be misaligned.
    std::memcpy(&value, static_cast<const unsigned char *>(data) + offset, sizeof value);
    return value;
}

}  // namespace

size_t block_size(uint64_t capacity) {
    size_t slots;
    size_t bytes;
    // The block has one slot more than the capacity: 10 levels take 11 * 24 = 264 bytes. Overflow
    // returns 0, which no real block can have, so callers treat 0 as failure.
    if (__builtin_add_overflow(capacity, 1u, &slots) || __builtin_mul_overflow(slots, kLevelSize, &bytes)) {
        return 0;
    }
    return bytes;
}

md_orderbook *allocate(uint64_t capacity, allocator_protocol *allocator, md_direction direction, bool sorted) {
    const size_t bytes = block_size(capacity);
    if (bytes == 0) {
        return nullptr;
    }
    auto *book = static_cast<md_orderbook *>(c_ap_request(bytes, allocator));
    if (book == nullptr) {
        return nullptr;
    }
    // Only these header fields are written here; the level slots are left as c_ap_request
    // delivered them.
    book->capacity = capacity;
    book->size = 0;
    book->direction = direction;
    book->sorted = sorted ? 1 : 0;
    return book;
}

md_orderbook *allocate(const Settings &settings, md_direction direction, bool sorted) {
    // Settings holds pointers that are read at each call, so a changed default capacity or
    // allocator applies from the next book on.
    return allocate(*settings.capacity, *settings.allocator, direction, sorted);
}

double loc_volume(const md_orderbook *book, double p0, double p1) {
    const uint64_t n = levels_in_use(book);
    double sum = 0.0;
    for (uint64_t i = 0; i < n && !is_empty(book->levels[i]); ++i) {
        const md_orderbook_level &level = book->levels[i];
        // The range is half open: with p0 = 100 and p1 = 101 a level at 100 counts and one at 101
        // does not, so adjoining ranges never count a level twice.
        if (p0 <= level.price && level.price < p1) {
            sum += level.volume;
        }
    }
    return sum;
}

const md_orderbook_level *at_price(const md_orderbook *book, double price) {
    const uint64_t n = levels_in_use(book);
    // A linear scan, so it does not depend on the book being sorted. The price must match exactly,
    // and NaN finds nothing. The result points into the book, so a later sort can put another
    // level there.
    for (uint64_t i = 0; i < n; ++i) {
        if (book->levels[i].price == price) {
            return &book->levels[i];
        }
    }
    return nullptr;
}

const md_orderbook_level *at_level(const md_orderbook *book, int64_t index) {
    const uint64_t n = levels_in_use(book);
    uint64_t position;
    if (index >= 0) {
        position = static_cast<uint64_t>(index);
    } else {
        // For -1 this gives 1, the last level. For INT64_MIN, which cannot be negated, it gives
        // 2**63.
        const uint64_t back = static_cast<uint64_t>(-(index + 1)) + 1;  // |index| without overflow
        // Must come before the subtraction: with 5 levels, index -6 gives back = 6, and 5 - 6
        // would wrap around.
        if (back > n) {
            return nullptr;
        }
        position = n - back;
    }
    return position < n ? &book->levels[position] : nullptr;
}

size_t image_size(const md_orderbook *book) { return block_size(book->capacity); }

ImageStatus check_image(const void *data, size_t length) {
    // The length is checked before the header fields are read, since they lie within the first
    // sizeof(md_orderbook) bytes.
    if (data == nullptr || length < sizeof(md_orderbook)) {
        return ImageStatus::too_short;
    }
    const uint64_t capacity = read_u64(data, offsetof(md_orderbook, capacity));
    const uint64_t size = read_u64(data, offsetof(md_orderbook, size));
    const size_t bytes = block_size(capacity);
    // 0 means the stated capacity overflows. Data longer than the block is accepted, and
    // from_image copies only the block itself.
    if (bytes == 0 || bytes > length) {
        return ImageStatus::too_short;
    }
    if (size > capacity) {
        return ImageStatus::size_over_capacity;
    }
    return ImageStatus::ok;
}

ImageStatus from_image(const Settings &settings, const void *data, size_t length, md_orderbook **book) {
    *book = nullptr;
    const ImageStatus status = check_image(data, length);
    if (status != ImageStatus::ok) {
        return status;
    }
    // check_image has already shown that this size is not 0 and lies within the data.
    const size_t bytes = block_size(read_u64(data, offsetof(md_orderbook, capacity)));
    void *block = c_ap_request(bytes, *settings.allocator);
    if (block == nullptr) {
        return ImageStatus::no_memory;
    }
    // Direction and the sorted flag come over with the levels, so the book is not sorted again
    // here.
    std::memcpy(block, data, bytes);
    *book = static_cast<md_orderbook *>(block);
    return ImageStatus::ok;
}

}  // namespace vantorra::order_book

using namespace vantorra::order_book;

// Has the signature qsort expects. NaN prices tie with every price, so with them the answers are
// not a consistent order.
extern "C" int c_orderbook_cmp_desc(const void *a, const void *b) {
    return compare<true>(*static_cast<const md_orderbook_level *>(a), *static_cast<const md_orderbook_level *>(b));
}

extern "C" int c_orderbook_cmp_asc(const void *a, const void *b) {
    return compare<false>(*static_cast<const md_orderbook_level *>(a), *static_cast<const md_orderbook_level *>(b));
}

extern "C" int c_orderbook_sort(md_orderbook *book) {
    // The flag is believed without looking at the levels, so code that changes their order must
    // clear it or this call does nothing. A null or empty book counts as success.
    if (book == nullptr || book->size == 0 || book->sorted) {
        return 0;
    }
    const size_t n = levels_in_use(book);
    switch (book->direction) {
        case DIRECTION_LONG: sort_levels<true>(book->levels, n); break;
        case DIRECTION_SHORT: sort_levels<false>(book->levels, n); break;
        // Any other direction has no book order: the levels and the flag stay as they were.
        default: return -1;
    }
    book->sorted = 1;
    return 0;
}
