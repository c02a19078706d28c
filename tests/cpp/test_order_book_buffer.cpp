// Order-book buffers: allocation from each allocator kind under the current
// settings, book-order sorting (NaN prices included), the level queries and
// byte images with their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/datumcore/order_book_buffer.h"
#include "test_allocator_support.h"

using namespace allocator_test;
namespace book = vantorra::order_book;

namespace {

struct Level {
    double price;
    double volume;
    uint64_t n_orders;
};

// Frees without being told the allocator, so one deleter serves books from the C heap, a heap
// allocator and shared memory. unique_ptr skips the call for null, so a refused allocation can sit
// in a BookPtr. A book must still go before the allocator it came from, which is why the tests
// declare allocators first.
struct BookFree {
    void operator()(md_orderbook *b) const { c_ap_free(b); }
};
using BookPtr = std::unique_ptr<md_orderbook, BookFree>;

// A C-heap book of `capacity` levels holding `levels` in use.
BookPtr make_book(uint64_t capacity, md_direction direction, bool sorted, const std::vector<Level> &levels) {
    // The loop below has no bound check, so callers must pass at most `capacity` levels. Levels
    // past the given ones keep what allocation left there, which is zeros.
    BookPtr b(book::allocate(capacity, nullptr, direction, sorted));
    for (size_t i = 0; i < levels.size(); ++i) {
        b->levels[i] = {levels[i].price, levels[i].volume, levels[i].n_orders};
    }
    // Only the count is updated: `sorted` stays as the caller asked even if the levels are out of
    // order, and the "marked sorted" case of the sort test relies on that.
    b->size = levels.size();
    return b;
}

// Walks `size`, not the block's capacity, so a head claiming more levels than it has must not be
// passed here. Expected lists must be free of NaN, since NaN compares unequal to itself.
std::vector<double> prices(const md_orderbook *b) {
    std::vector<double> out;
    for (uint64_t i = 0; i < b->size; ++i) {
        out.push_back(b->levels[i].price);
    }
    return out;
}

// Copies the head and the full capacity of levels, used or not, so the result is a snapshot that a
// later sort of the same book cannot change.
std::vector<unsigned char> image_of(const md_orderbook *b) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(b);
    return {bytes, bytes + book::image_size(b)};
}

// Other events reach the hook too and are ignored, so freeing a block does not disturb the count.
// `user_data` must point to an int that outlives the descriptor; the tests declare that int before
// the descriptor.
void count_request(uint32_t event, void *, void *user_data) noexcept {
    if (event == AP_EVENT_REQUESTED) {
        ++*static_cast<int *>(user_data);
    }
}

TEST(BookAllocation, FromEachAllocatorKind) {
    HeapAllocatorPtr heap = make_heap();
    SharedMemory shm("vtbook");
    const struct {
        const char *label;
        allocator_protocol *descriptor;
        uint8_t with_freelist, with_shm, locked;
    } cases[] = {
        {"C heap", nullptr, 0, 0, 0},
        {"heap", lumic::create_heap_descriptor(heap.get(), false), 1, 0, 0},
        {"heap, locked", lumic::create_heap_descriptor(heap.get(), true), 1, 0, 1},
        {"shared memory", lumic::create_shm_descriptor(shm.allocator(), false), 0, 1, 0},
        {"shared memory, locked", lumic::create_shm_descriptor(shm.allocator(), true), 0, 1, 1},
    };
    size_t capacity = 10;
    allocator_protocol *current = nullptr;
    // Settings keeps the addresses of the two variables, so assigning `current` inside the loop
    // switches the allocator without building new settings.
    const book::Settings settings{&capacity, &current};
    for (const auto &c : cases) {
        current = c.descriptor;
        BookPtr b(book::allocate(settings, DIRECTION_LONG, true));
        ASSERT_NE(b, nullptr) << c.label;
        const allocator_protocol *header = header_of(b.get());
        EXPECT_EQ(header->magic, AP_MAGIC) << c.label;
        EXPECT_EQ(header->size, 264u) << c.label;  // (10 + 1) * 24
        EXPECT_EQ(header->with_freelist, c.with_freelist) << c.label;
        EXPECT_EQ(header->with_shm, c.with_shm) << c.label;
        EXPECT_EQ(header->locked, c.locked) << c.label;
        EXPECT_EQ(b->capacity, 10u);
        EXPECT_EQ(b->size, 0u);
        EXPECT_EQ(b->direction, DIRECTION_LONG);
        EXPECT_EQ(b->sorted, 1);
        // Compares the level area byte for byte: ten levels of 24 bytes make 240. Zeroed levels
        // have n_orders 0 and so start out empty.
        const std::vector<unsigned char> levels(reinterpret_cast<unsigned char *>(b->levels),
                                                reinterpret_cast<unsigned char *>(b->levels + 10));
        EXPECT_EQ(levels, std::vector<unsigned char>(240, 0)) << c.label;
    }
    // Each book was freed at the end of its own pass through the loop above, so no block still
    // depends on these descriptors.
    for (const auto &c : cases) {
        lumic::destroy_descriptor(c.descriptor);
    }
}

TEST(BookAllocation, ReadsTheSettingsAtEachAllocation) {
    size_t capacity = 5;
    allocator_protocol *current = nullptr;
    const book::Settings settings{&capacity, &current};
    BookPtr first(book::allocate(settings, DIRECTION_SHORT, false));
    // Changed after `settings` was built and used once. The second book must pick up 20, while the
    // first keeps the capacity of 5 it was made with.
    capacity = 20;
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), false));
    current = descriptor.get();
    BookPtr second(book::allocate(settings, DIRECTION_SHORT, false));
    EXPECT_EQ(first->capacity, 5u);
    EXPECT_EQ(header_of(first.get())->with_freelist, 0);
    EXPECT_EQ(second->capacity, 20u);
    // One 24-byte head plus twenty 24-byte levels, 504 bytes in total.
    EXPECT_EQ(header_of(second.get())->size, 21u * 24u);
    EXPECT_EQ(header_of(second.get())->with_freelist, 1);
}

TEST(BookAllocation, OverflowingCapacityNeverReachesTheAllocator) {
    int requests = 0;
    DescriptorPtr descriptor(lumic::create_c_heap_descriptor(false));
    ASSERT_NE(lumic::append_hook(descriptor.get(), count_request, &requests), nullptr);
    // With 64-bit sizes, (capacity + 1) * 24 goes wrong in a different way for each value.
    // UINT64_MAX + 1 wraps to 0. For UINT64_MAX / 24 the levels alone still fit, and adding the
    // head wraps the total to 8. For the last value the levels alone overflow already, and the
    // total wraps to 32. An unchecked result would be a tiny block for a huge book.
    for (uint64_t capacity : {UINT64_MAX, UINT64_MAX / 24, SIZE_MAX / 24 + 1}) {
        // Zero can serve as the overflow answer because a real block has at least the 24-byte
        // head.
        EXPECT_EQ(book::block_size(capacity), 0u) << capacity;
        EXPECT_EQ(book::allocate(capacity, descriptor.get(), DIRECTION_LONG, false), nullptr) << capacity;
    }
    EXPECT_EQ(requests, 0);
    // Capacity 0 is a valid book. This request also proves that the hook does count, without which
    // the zero checked above would mean nothing.
    BookPtr fits(book::allocate(0, descriptor.get(), DIRECTION_LONG, false));
    EXPECT_NE(fits, nullptr);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(header_of(fits.get())->size, 24u);  // the head alone
}

TEST(BookComparators, EmptyLevelsLastNaNTies) {
    // The empty level has a real price of 5, so the cases show that n_orders decides emptiness and
    // not a zero price.
    const md_orderbook_level empty{5.0, 1.0, 0}, ten{10.0, 1.0, 1}, twelve{12.0, 9.0, 3}, nan{NAN, 1.0, 1};
    // `desc` and `asc` are the expected signs for bid and ask order; negative puts `a` first. The
    // two differ only where both levels are in use with different prices: 10 against 12 gives 1
    // for bids and -1 for asks. NaN ties with 10 in both, yet goes before an empty level, so
    // emptiness has to be tested before price.
    const struct {
        md_orderbook_level a, b;
        int desc, asc;
    } cases[] = {
        {empty, empty, 0, 0}, {empty, ten, 1, 1},   {ten, empty, -1, -1}, {ten, twelve, 1, -1},
        {twelve, ten, -1, 1}, {ten, ten, 0, 0},     {nan, ten, 0, 0},     {ten, nan, 0, 0},
        {nan, empty, -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_orderbook_cmp_desc(&c.a, &c.b), c.desc) << c.a.price << " " << c.b.price;
        EXPECT_EQ(c_orderbook_cmp_asc(&c.a, &c.b), c.asc) << c.a.price << " " << c.b.price;
    }
}

TEST(BookSort, BookOrderAndItsNoOpConditions) {
    // The empty level has price 0, which would come first in an ask book if price alone counted.
    // It has to end up last in both directions.
    const std::vector<Level> mixed = {{10, 1, 1}, {0, 0, 0}, {12, 1, 1}, {11, 1, 1}};
    // The cases fix which condition wins. A book marked sorted or with size 0 returns 0 whatever
    // its direction; -1 is left for an unsorted book that has levels and a direction without an
    // order. Size 0 also leaves `sorted` at 0 and does not set it.
    const struct {
        const char *label;
        // Kept as a plain number so that 7, which no case treats as a book order, can be cast and
        // passed in.
        uint32_t direction;
        bool sorted;
        std::vector<Level> levels;
        int result;
        std::vector<double> prices;
        uint8_t sorted_after;
    } cases[] = {
        {"bid", DIRECTION_LONG, false, mixed, 0, {12, 11, 10, 0}, 1},
        {"ask", DIRECTION_SHORT, false, mixed, 0, {10, 11, 12, 0}, 1},
        {"marked sorted", DIRECTION_LONG, true, {{10, 1, 1}, {12, 1, 1}}, 0, {10, 12}, 1},
        {"size 0 keeps the flag", DIRECTION_LONG, false, {}, 0, {}, 0},
        {"no book order", DIRECTION_UNKNOWN, false, {{2, 1, 1}, {1, 1, 1}}, -1, {2, 1}, 0},
        {"no book order, size 0", 7, false, {}, 0, {}, 0},
        {"no book order, marked sorted", DIRECTION_UNKNOWN, true, {{2, 1, 1}, {1, 1, 1}}, 0, {2, 1}, 1},
    };
    for (const auto &c : cases) {
        BookPtr b = make_book(4, static_cast<md_direction>(c.direction), c.sorted, c.levels);
        const std::vector<unsigned char> before = image_of(b.get());
        EXPECT_EQ(c_orderbook_sort(b.get()), c.result) << c.label;
        EXPECT_EQ(prices(b.get()), c.prices) << c.label;
        EXPECT_EQ(b->sorted, c.sorted_after) << c.label;
        // A refused sort must change nothing, so the whole image is compared: flag, unused levels
        // and all.
        if (c.result != 0) {
            EXPECT_EQ(image_of(b.get()), before) << c.label;
        }
    }
    EXPECT_EQ(c_orderbook_sort(nullptr), 0);
    BookPtr bid = make_book(4, DIRECTION_LONG, false, mixed);
    c_orderbook_sort(bid.get());
    EXPECT_EQ(bid->levels[3].n_orders, 0u);  // the empty level moved last, whole
}

// Random books of every size the sort treats differently (insertion runs,
// stack scratch, heap scratch), with duplicates, empty levels and NaN prices.
// The sort must stay inside the levels in use and keep every level; without
// NaN the result must be in book order.
TEST(BookSort, StaysInBoundsAndKeepsEveryLevel) {
    // The fixed seed gives the same books on each run, so a failure can be reproduced.
    std::mt19937_64 random(7);
    for (size_t n : {2, 3, 15, 16, 17, 40, 64, 65, 200}) {
        for (bool with_nan : {false, true}) {
            for (uint32_t direction : {DIRECTION_LONG, DIRECTION_SHORT}) {
                std::vector<Level> levels;
                for (size_t i = 0; i < n; ++i) {
                    // Twenty possible prices make duplicates certain once more than 20 levels have
                    // numbers. About one level in four gets NaN when NaN is wanted.
                    const double price = with_nan && random() % 4 == 0 ? NAN : static_cast<double>(random() % 20);
                    // The volume is the level's original index, which works as an identity tag
                    // once the levels have been moved.
                    levels.push_back({price, static_cast<double>(i), random() % 5 == 0 ? 0u : 1u + i});
                }
                // One spare level beyond `size` must come through untouched.
                BookPtr b = make_book(n + 1, static_cast<md_direction>(direction), false, levels);
                // The price of -1 is below all the others, so an ask sort of numeric prices that
                // ran one level too far would pull this one to the front.
                b->levels[n] = {-1.0, -1.0, 99};
                b->size = n;
                ASSERT_EQ(c_orderbook_sort(b.get()), 0);
                EXPECT_EQ(b->levels[n].n_orders, 99u);

                std::vector<double> volumes_in, volumes_out;
                for (size_t i = 0; i < n; ++i) {
                    volumes_in.push_back(levels[i].volume);
                    volumes_out.push_back(b->levels[i].volume);
                }
                // volumes_in is ascending by construction. After sorting the output the same way,
                // a lost level shows as a gap and a duplicated one as a repeat.
                std::sort(volumes_out.begin(), volumes_out.end());
                EXPECT_EQ(volumes_out, volumes_in) << n;  // volumes are 0..n-1: a permutation

                // This check also holds for books with NaN prices, because emptiness is decided
                // before price.
                bool seen_empty = false;
                for (size_t i = 0; i < n; ++i) {
                    const md_orderbook_level &level = b->levels[i];
                    if (level.n_orders == 0) {
                        seen_empty = true;
                    } else {
                        EXPECT_FALSE(seen_empty) << "non-empty level after an empty one, n=" << n;
                    }
                    // NaN books are left out because a NaN ties with numbers that differ from each
                    // other, so neighbours that look fine would not prove an order. Comparing with
                    // `<= 0` allows equal prices side by side.
                    if (!with_nan && i > 0 && level.n_orders != 0) {
                        const int order = direction == DIRECTION_LONG ? c_orderbook_cmp_desc(&b->levels[i - 1], &level)
                                                                      : c_orderbook_cmp_asc(&b->levels[i - 1], &level);
                        EXPECT_LE(order, 0) << "n=" << n << " at " << i;
                    }
                }
            }
        }
    }
}

TEST(BookSort, SizeBeyondCapacityStopsAtTheBlock) {
    // The block holds exactly 3 levels; a head claiming 5 must not send the
    // sort or the queries past them (the sanitizer build would report it).
    BookPtr b = make_book(3, DIRECTION_SHORT, false, {{3, 1, 1}, {1, 1, 1}, {2, 1, 1}});
    b->size = 5;
    // The usable count is the smaller of size and capacity, here min(5, 3) = 3. The lookups below
    // follow it: index 3 is out of range, and -1 means 3 - 1 = 2, not 4.
    EXPECT_EQ(book::levels_in_use(b.get()), 3u);
    ASSERT_EQ(c_orderbook_sort(b.get()), 0);
    EXPECT_EQ(b->levels[0].price, 1.0);
    EXPECT_EQ(b->levels[2].price, 3.0);
    EXPECT_EQ(book::at_price(b.get(), 99.0), nullptr);
    EXPECT_EQ(book::at_level(b.get(), 3), nullptr);
    EXPECT_EQ(book::at_level(b.get(), -1), &b->levels[2]);
    // All three levels lie in [0, 100) with volume 1, so the sum is 3.
    EXPECT_EQ(book::loc_volume(b.get(), 0.0, 100.0), 3.0);
}

TEST(BookQueries, VolumeBetweenPrices) {
    // Volumes 1, 2 and 4 give each subset of levels its own sum: 3 can only be the levels at 10
    // and 11, and 6 only those at 11 and 12.
    BookPtr ask = make_book(4, DIRECTION_SHORT, true, {{10, 1, 1}, {11, 2, 1}, {12, 4, 1}});
    BookPtr gap = make_book(3, DIRECTION_SHORT, true, {{10, 1, 1}, {0, 0, 0}, {11, 5, 1}});
    // A NaN bound gives 0, as no price compares as inside the range. In the gap book the volume of
    // 5 at price 11 lies behind the empty level and is not reached.
    const struct {
        const md_orderbook *b;
        double p0, p1, volume;
    } cases[] = {
        {ask.get(), 10.0, 12.0, 3.0},      // half-open: 12 is out
        {ask.get(), 10.5, 100.0, 6.0},     {ask.get(), 13.0, 100.0, 0.0},
        {ask.get(), NAN, 100.0, 0.0},      {ask.get(), 0.0, NAN, 0.0},
        {gap.get(), 0.0, 100.0, 1.0},      // stops at the empty level
    };
    for (const auto &c : cases) {
        EXPECT_EQ(book::loc_volume(c.b, c.p0, c.p1), c.volume) << c.p0 << " " << c.p1;
    }
    // Unlike an empty level, a NaN price does not end the walk: its 7 is left out and the level
    // after it still counts.
    BookPtr nan_level = make_book(2, DIRECTION_SHORT, true, {{NAN, 7, 1}, {10, 1, 1}});
    EXPECT_EQ(book::loc_volume(nan_level.get(), 0.0, 100.0), 1.0);
}

TEST(BookQueries, LevelByPriceAndByPosition) {
    BookPtr b = make_book(4, DIRECTION_LONG, false, {{10, 1, 1}, {10, 2, 1}, {0, 0, 0}, {11, 1, 1}});
    EXPECT_EQ(book::at_price(b.get(), 10.0), &b->levels[0]);  // the first in stored order
    EXPECT_EQ(book::at_price(b.get(), 0.0), &b->levels[2]);   // empty levels are not skipped
    EXPECT_EQ(book::at_price(b.get(), 100.0), nullptr);
    EXPECT_EQ(book::at_price(b.get(), NAN), nullptr);
    EXPECT_EQ(b->sorted, 0);  // no query sorts

    // Negative indexes count back from the size, 4 here: -4 becomes 0 and -5 becomes -1, which is
    // refused. The two extremes check that the arithmetic holds at the ends of the 64-bit range.
    const struct {
        int64_t index;
        int position;  // -1: out of range
    } cases[] = {{0, 0}, {3, 3}, {-1, 3}, {-4, 0}, {4, -1}, {-5, -1}, {INT64_MIN, -1}, {INT64_MAX, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(book::at_level(b.get(), c.index), c.position < 0 ? nullptr : &b->levels[c.position]) << c.index;
    }
}

TEST(BookImages, RoundTripIntoTheConfiguredAllocator) {
    BookPtr source = make_book(10, DIRECTION_LONG, true, {{12, 1, 1}, {11, 2, 3}});
    source->levels[9] = {1.0, 2.0, 3};  // beyond `size`, still part of the image
    const std::vector<unsigned char> image = image_of(source.get());
    ASSERT_EQ(image.size(), 264u);

    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), false));
    // If this setting were used, the new block would be 4 * 24 = 96 bytes instead of 264.
    size_t capacity = 3;  // the image's own capacity wins
    allocator_protocol *current = descriptor.get();
    md_orderbook *rebuilt = nullptr;
    ASSERT_EQ(book::from_image({&capacity, &current}, image.data(), image.size(), &rebuilt), book::ImageStatus::ok);
    // Takes ownership at once, because `rebuilt` is overwritten by the second call below.
    BookPtr owned(rebuilt);
    EXPECT_NE(rebuilt, source.get());
    EXPECT_EQ(image_of(rebuilt), image);
    EXPECT_EQ(header_of(rebuilt)->with_freelist, 1);
    EXPECT_EQ(header_of(rebuilt)->size, 264u);

    // An image at an odd address, inside a longer buffer, reads the same.
    std::vector<unsigned char> shifted(1 + image.size() + 5, 0xAB);
    // The offset of 1 leaves the 64-bit fields misaligned, and the length passed in is 269 where
    // 264 are needed. The rebuilt image must contain none of the 0xAB filler.
    std::memcpy(shifted.data() + 1, image.data(), image.size());
    ASSERT_EQ(book::from_image({&capacity, &current}, shifted.data() + 1, image.size() + 5, &rebuilt),
              book::ImageStatus::ok);
    BookPtr again(rebuilt);
    EXPECT_EQ(image_of(rebuilt), image);
}

// Builds a head with capacity at byte 0 and size at byte 8, zeros elsewhere. The length checks
// keep the copies inside a buffer too short for both fields.
std::vector<unsigned char> head_image(uint64_t capacity, uint64_t size, size_t length) {
    std::vector<unsigned char> bytes(length, 0);
    std::memcpy(bytes.data(), &capacity, std::min<size_t>(8, length));
    if (length >= 16) {
        std::memcpy(bytes.data() + 8, &size, 8);
    }
    return bytes;
}

TEST(BookImages, BadImagesAreRefusedBeforeAnyAllocation) {
    using Status = book::ImageStatus;
    // Each refusal is isolated: size 11 over capacity 10 comes with the full 264 bytes, and 263 is
    // short by exactly one. For UINT64_MAX / 24 an unchecked size would wrap to 8, and 264 bytes
    // would then look long enough.
    const struct {
        const char *label;
        std::vector<unsigned char> bytes;
        Status status;
    } cases[] = {
        {"eight bytes of 0xff", std::vector<unsigned char>(8, 0xFF), Status::too_short},
        {"empty", {}, Status::too_short},
        {"size above capacity", head_image(10, 11, 264), Status::size_over_capacity},
        {"cut to 100 bytes", head_image(10, 0, 100), Status::too_short},
        {"one byte short", head_image(10, 10, 263), Status::too_short},
        {"capacity overflows", head_image(UINT64_MAX, 0, 264), Status::too_short},
        {"capacity overflows the multiplication", head_image(UINT64_MAX / 24, 0, 264), Status::too_short},
        {"exact", head_image(10, 10, 264), Status::ok},
        {"capacity 0", head_image(0, 0, 24), Status::ok},
    };
    int requests = 0;
    DescriptorPtr descriptor(lumic::create_c_heap_descriptor(false));
    ASSERT_NE(lumic::append_hook(descriptor.get(), count_request, &requests), nullptr);
    size_t capacity = 10;
    allocator_protocol *current = descriptor.get();
    int expected_requests = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(book::check_image(c.bytes.data(), c.bytes.size()), c.status) << c.label;
        // Starts as a non-null address that is never read, so the null expected after a refusal
        // must have been written by from_image.
        md_orderbook *rebuilt = reinterpret_cast<md_orderbook *>(&requests);  // must be reset
        EXPECT_EQ(book::from_image({&capacity, &current}, c.bytes.data(), c.bytes.size(), &rebuilt), c.status)
            << c.label;
        if (c.status == Status::ok) {
            ++expected_requests;
            c_ap_free(rebuilt);
        } else {
            EXPECT_EQ(rebuilt, nullptr) << c.label;
        }
        // An accepted image costs exactly one request, and a refused one leaves the total where it
        // was.
        EXPECT_EQ(requests, expected_requests) << c.label;
    }
}

}  // namespace
