// The heap allocator: size classes, carving, free-list search rules, page
// sizes, argument checks and chunk return.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "allocator_protocol/page_sizing.h"
#include "test_allocator_support.h"

using namespace allocator_test;

namespace {

constexpr size_t kMiB = 1u << 20;

// Up to 64 KiB a class is the size divided by 8, so 104 gives 13 and 65536 gives 8192. Above that,
// each class covers one doubling: 65544 up to 131072 share 8193, 131080 opens 8194, and the
// doubling that ends at 16 MiB is 8200. Anything larger falls into 8201, up to the largest
// multiple of 8 that a size_t holds.
TEST(SizeClasses, Boundaries) {
    const struct {
        size_t rounded;
        size_t size_class;
    } cases[] = {
        {8, 1},          {104, 13},        {65536, 8192},           {65544, 8193},
        {131072, 8193},  {131080, 8194},   {16u * kMiB, 8200},      {16u * kMiB + 8, 8201},
        {1ull << 32, 8201}, {SIZE_MAX & ~static_cast<size_t>(7), 8201},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_ap_size_class(c.rounded), c.size_class) << c.rounded;
    }
}

TEST(HeapAllocator, FirstRequestCarvesTheFirstPage) {
    HeapAllocatorPtr heap = make_heap(64 * 1024, 4096);
    void *area = c_heap_request(heap.get(), 100, nullptr);
    ASSERT_NE(area, nullptr);
    heap_page *page = heap->pages;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(heap->n_pages, 1u);
    EXPECT_EQ(page->capacity, 65536u);
    EXPECT_EQ(page->used, 184u);  // page header 40 + chunk prefix 40 + 104
    EXPECT_EQ(page->allocator, heap.get());
    auto *chunk = reinterpret_cast<ap_chunk *>(reinterpret_cast<char *>(page) + 40);
    EXPECT_EQ(area, reinterpret_cast<char *>(chunk) + 40);
    EXPECT_EQ(chunk->size, 104u);
    EXPECT_EQ(chunk->requested, 100u);
    EXPECT_EQ(chunk->prev, nullptr);
    EXPECT_EQ(chunk->page, page);
    EXPECT_EQ(page->last_chunk, chunk);

    // Subtracting one ap_chunk steps back over the 40-byte prefix from the area to its chunk. The
    // request takes 8 + 40 = 48 bytes directly behind the first chunk, and prev links back to that
    // chunk.
    auto *second = static_cast<ap_chunk *>(c_heap_request(heap.get(), 8, nullptr)) - 1;
    EXPECT_EQ(second->prev, chunk);
    EXPECT_EQ(page->last_chunk, second);
    EXPECT_EQ(page->used, 184u + 48u);
}

// A reused chunk is neither split nor shrunk. It keeps size 120 while requested drops to 104, and
// those 104 bytes are what gets zeroed: the 96-byte block header and 8 payload bytes. The other 16
// payload bytes still hold the old pattern.
TEST(HeapAllocator, ReuseKeepsTheLargerChunkAndZeroesOnlyTheRequest) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), false));
    auto *p = static_cast<unsigned char *>(c_ap_request(24, descriptor.get()));  // 120 bytes: class 15
    std::memset(p, 0xAA, 24);
    c_ap_free(p);
    // With classes 13 and 14 empty, the next request has to go as far as class 15 to find a chunk.
    ASSERT_EQ(heap->free_lists[13], nullptr);
    ASSERT_EQ(heap->free_lists[14], nullptr);

    auto *q = static_cast<unsigned char *>(c_ap_request(8, descriptor.get()));  // 104 bytes: class 13, takes 15
    ASSERT_EQ(q, p);
    EXPECT_EQ(chunk_of(q)->size, 120u);
    EXPECT_EQ(chunk_of(q)->requested, 104u);
    EXPECT_EQ(chunk_of(q)->next_free, nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(q[i], 0x00) << i;
    }
    for (int i = 8; i < 24; ++i) {
        EXPECT_EQ(q[i], 0xAA) << i;
    }
    // Release files the chunk by size, 120 / 8 = 15. Filing by requested, 104 / 8 = 13, would lose
    // track of the chunk's real length.
    c_ap_free(q);
    EXPECT_EQ(heap->free_lists[15], chunk_of(q));  // back to the class of its own size
    EXPECT_EQ(heap->free_lists[13], nullptr);
}

TEST(HeapAllocator, SearchStaysWithinItsRules) {
    HeapAllocatorPtr heap = make_heap(1 * kMiB);
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), false));
    // The block header adds 96 bytes, so taking them off first lets each case below name the exact
    // size the heap allocator sees.
    auto request_total = [&](size_t total) { return c_ap_request(total - 96, descriptor.get()); };

    // Up to 64 KiB only the class and the next two are looked at.
    void *class16 = request_total(128);
    c_ap_free(class16);
    // 104 bytes is class 13, so classes 13, 14 and 15 are searched. The free chunk of 128 bytes
    // waits in class 16, one step too far, and a new chunk is carved.
    EXPECT_NE(request_total(104), class16);
    EXPECT_EQ(heap->free_lists[16], chunk_of(class16));

    // Class 8192 never takes from 8193.
    void *above = request_total(65544);
    c_ap_free(above);
    EXPECT_NE(request_total(65536), above);
    EXPECT_EQ(heap->free_lists[8193], chunk_of(above));
    // Taking the chunk back empties list 8193, so the next part starts with a list that holds its
    // own two chunks and nothing else.
    EXPECT_EQ(request_total(65544), above);

    // Above 64 KiB: first fit within the class, unlinked from the middle.
    void *large = request_total(100000);
    void *small = request_total(70000);
    c_ap_free(large);
    c_ap_free(small);  // list 8193: 70,000 then 100,000
    // The head of 70,000 bytes is too small, so the search moves on to the 100,000-byte chunk
    // behind it. Unlinking that one must leave the head in place with a null next_free.
    EXPECT_EQ(request_total(90000), large);
    EXPECT_EQ(heap->free_lists[8193], chunk_of(small));
    EXPECT_EQ(chunk_of(small)->next_free, nullptr);
    // 120,000 bytes is also class 8193, but the one chunk left there has 70,000. Sharing a class
    // above 64 KiB does not mean a chunk fits, so its size has to be compared.
    EXPECT_NE(request_total(120000), small);
    EXPECT_EQ(heap->free_lists[8193], chunk_of(small));
}

// The starting size is twice the newest page, capped at 128 MiB, but not below the default. It
// then doubles until request, 40-byte prefix and page header fit, and is rounded up to the
// alignment. The cap limits growth, not need: a 200 MiB request still gets 256 MiB. At the edge,
// 4096 - 80 + 40 + 40 is exactly 4096 and stays in one 4096-byte page.
TEST(PageSizes, ChosenFromTheNewestPage) {
    using vantorra::allocator::next_page_size;
    constexpr size_t kHeapHeader = sizeof(heap_page), kShmHeader = sizeof(shm_page_meta);
    const struct {
        const char *what;
        bool has_page;
        uint64_t newest;
        uint64_t default_size;
        uint64_t alignment;
        size_t len;
        size_t header;
        size_t expected;
    } cases[] = {
        {"first page", false, 0, kMiB, 4096, 100, kHeapHeader, kMiB},
        {"doubles the newest", true, kMiB, kMiB, 4096, 100, kHeapHeader, 2 * kMiB},
        {"newest below the default", true, 4096, kMiB, 4096, 100, kHeapHeader, kMiB},
        {"200 MiB request", false, 0, kMiB, 4096, 200 * kMiB, kHeapHeader, 256 * kMiB},
        {"growth capped at 128 MiB", true, 256 * kMiB, kMiB, 4096, 100, kHeapHeader, 128 * kMiB},
        {"exactly 128 MiB", true, 128 * kMiB, kMiB, 4096, 100, kHeapHeader, 128 * kMiB},
        {"prefix and header must fit", false, 0, 4096, 4096, 4096 - 80, kHeapHeader, 4096},
        {"one byte more doubles", false, 0, 4096, 4096, 4096 - 72, kHeapHeader, 8192},
        {"shared-memory header", false, 0, 4096, 4096, 4096 - 592, kShmHeader, 4096},
        {"rounded to the alignment", false, 0, 5000, 4096, 8, kHeapHeader, 8192},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(next_page_size(c.has_page, c.newest, c.default_size, c.alignment, c.len, c.header), c.expected)
            << c.what;
    }

    // Each row stops at a different step. Doubling 0 stays 0, SIZE_MAX - 50 plus 80 wraps, a
    // request of 2^63 needs more than the last power of two, and 2^63 + 8 rounded up to a multiple
    // of 2^63 would be 2^64.
    const struct {
        const char *what;
        uint64_t default_size;
        uint64_t alignment;
        size_t len;
        int error;
    } failures[] = {
        {"zero default would double forever", 0, 4096, 8, EINVAL},
        {"prefix and header overflow", kMiB, 4096, SIZE_MAX - 50, ENOMEM},
        {"doubling overflows", kMiB, 4096, (SIZE_MAX >> 1) + 1, ENOMEM},
        {"alignment overflows", (1ull << 63) + 8, 1ull << 63, 8, ENOMEM},
    };
    for (const auto &f : failures) {
        // Clearing errno first ties the value checked below to this call and not to an earlier
        // row.
        errno = 0;
        EXPECT_EQ(next_page_size(false, 0, f.default_size, f.alignment, f.len, kHeapHeader), 0u) << f.what;
        EXPECT_EQ(errno, f.error) << f.what;
    }
}

TEST(HeapAllocator, NewPagesFollowTheSizeRules) {
    HeapAllocatorPtr heap = make_heap(1 * kMiB);
    ASSERT_NE(c_heap_request(heap.get(), 900 * 1024, nullptr), nullptr);
    ASSERT_NE(c_heap_request(heap.get(), 900 * 1024, nullptr), nullptr);  // does not fit: a new page
    EXPECT_EQ(heap->n_pages, 2u);
    EXPECT_EQ(heap->pages->capacity, 2 * kMiB);
    EXPECT_EQ(heap->pages->next->capacity, 1 * kMiB);

    // Pages come zeroed and are not touched beyond their headers, so a large
    // request costs address space only.
    ASSERT_NE(c_heap_request(heap.get(), 200 * kMiB, nullptr), nullptr);
    EXPECT_EQ(heap->pages->capacity, 256 * kMiB);
    // The 256 MiB page has less than 56 MiB left after the 200 MiB request, so 60 MiB needs a page
    // of its own. Twice 256 MiB is cut to the 128 MiB cap, which makes the new page smaller than
    // the one before.
    ASSERT_NE(c_heap_request(heap.get(), 60 * kMiB, nullptr), nullptr);
    EXPECT_EQ(heap->pages->capacity, 128 * kMiB);
    EXPECT_EQ(heap->n_pages, 4u);
}

// The sizes fail one step after another. SIZE_MAX - 3 cannot be rounded up to 8. SIZE_MAX - 40
// rounds to 2^64 - 40, and the 40-byte prefix then wraps it to 0. 1ull << 62 passes the arithmetic
// and fails when the memory itself is asked for.
TEST(HeapAllocator, BadArgumentsAndImpossibleSizes) {
    HeapAllocatorPtr heap = make_heap();
    const struct {
        const char *what;
        heap_allocator *allocator;
        size_t size;
        int error;
    } cases[] = {
        {"no allocator", nullptr, 8, EINVAL},
        {"size 0", heap.get(), 0, EINVAL},
        {"rounding overflows", heap.get(), SIZE_MAX - 3, ENOMEM},
        {"prefix overflows", heap.get(), SIZE_MAX - 40, ENOMEM},
        {"page size overflows", heap.get(), (SIZE_MAX >> 1) + 8, ENOMEM},
        {"no memory for the page", heap.get(), 1ull << 62, ENOMEM},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(c_heap_request(c.allocator, c.size, nullptr), nullptr) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    // A failed request must leave the heap as it was, with no page counted or linked.
    EXPECT_EQ(heap->n_pages, 0u);
    EXPECT_EQ(heap->pages, nullptr);
}

TEST(HeapAllocator, ChunkWithoutPageOrAllocatorJoinsNoList) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), true));
    void *no_page = c_ap_request(8, descriptor.get());
    void *no_allocator = c_ap_request(8, descriptor.get());
    heap_page *page = heap->pages;

    // Release finds its free list through chunk, page and allocator. With the first link cut the
    // block is still marked dead, but errno reports EINVAL and class 13, for 8 + 96 = 104 bytes,
    // stays empty.
    chunk_of(no_page)->page = nullptr;
    errno = 0;
    c_ap_free(no_page);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(header_of(no_page)->magic, AP_DEALLOC_MAGIC);
    EXPECT_EQ(heap->free_lists[13], nullptr);

    page->allocator = nullptr;
    errno = 0;
    c_ap_free(no_allocator);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(heap->free_lists[13], nullptr);
    // The page gets its owner back before the heap goes out of scope at the end of the test.
    page->allocator = heap.get();
}

}  // namespace
