// Several threads requesting and releasing through one locked descriptor:
// no block is handed out twice, and afterwards every carved chunk sits on
// exactly one free list.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "test_allocator_support.h"

using namespace allocator_test;

namespace {

constexpr int kThreads = 4;
constexpr int kIterations = 4000;
constexpr int kLiveBlocks = 16;

// Each thread keeps a window of live blocks filled with its own tag and checks
// them before release; a block shared with another thread shows up as a
// foreign byte or as a request that is not zeroed.
void churn(allocator_protocol *descriptor, int thread, std::atomic<int> &faults) {
    std::array<unsigned char *, kLiveBlocks> live{};
    std::array<size_t, kLiveBlocks> sizes{};
    std::array<unsigned char, kLiveBlocks> tags{};
    uint32_t random = 0x9E3779B9u * static_cast<uint32_t>(thread + 1);
    auto release = [&](int slot) {
        for (size_t i = 0; i < sizes[slot]; ++i) {
            if (live[slot][i] != tags[slot]) {
                ++faults;
                break;
            }
        }
        c_ap_free(live[slot]);
        live[slot] = nullptr;
    };
    for (int n = 0; n < kIterations; ++n) {
        int slot = n % kLiveBlocks;
        if (live[slot] != nullptr) {
            release(slot);
        }
        random = random * 1664525u + 1013904223u;
        size_t size = 8 + (random >> 8) % 1500;
        auto *block = static_cast<unsigned char *>(c_ap_request(size, descriptor));
        if (block == nullptr) {
            ++faults;
            continue;
        }
        for (size_t i = 0; i < size; ++i) {
            if (block[i] != 0) {
                ++faults;
                break;
            }
        }
        tags[slot] = static_cast<unsigned char>(thread * kLiveBlocks + slot + 1);
        std::memset(block, tags[slot], size);
        live[slot] = block;
        sizes[slot] = size;
    }
    for (int slot = 0; slot < kLiveBlocks; ++slot) {
        if (live[slot] != nullptr) {
            release(slot);
        }
    }
}

// Every chunk on the lists, each counted once; false when one appears twice
// or is still marked in use.
bool collect_free(ap_chunk *const *lists, std::set<ap_chunk *> &found) {
    for (size_t c = 0; c < AP_SIZE_CLASSES; ++c) {
        for (ap_chunk *chunk = lists[c]; chunk != nullptr; chunk = chunk->next_free) {
            if (!found.insert(chunk).second || chunk->requested != 0) {
                return false;
            }
        }
    }
    return true;
}

void add_page_chunks(ap_chunk *last, std::set<ap_chunk *> &carved) {
    for (ap_chunk *chunk = last; chunk != nullptr; chunk = chunk->prev) {
        carved.insert(chunk);
    }
}

void run_threads(allocator_protocol *descriptor) {
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(churn, descriptor, t, std::ref(faults));
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

TEST(LockedAllocators, ThreadsShareAHeapAllocator) {
    HeapAllocatorPtr heap = make_heap(256 * 1024);
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), true));
    run_threads(descriptor.get());

    std::set<ap_chunk *> carved, free_chunks;
    for (heap_page *page = heap->pages; page != nullptr; page = page->next) {
        add_page_chunks(page->last_chunk, carved);
    }
    EXPECT_TRUE(collect_free(heap->free_lists, free_chunks));
    EXPECT_EQ(free_chunks, carved);
}

TEST(LockedAllocators, ThreadsShareASharedMemoryAllocator) {
    SharedMemory shm("vt", 256 * 1024);
    DescriptorPtr descriptor(lumic::create_shm_descriptor(shm.allocator(), true));
    run_threads(descriptor.get());

    std::set<ap_chunk *> carved, free_chunks;
    for (shm_page *page = shm.allocator()->pages; page != nullptr; page = page->next) {
        add_page_chunks(page->meta->last_chunk, carved);
    }
    EXPECT_TRUE(collect_free(shm.ctx()->free_lists, free_chunks));
    EXPECT_EQ(free_chunks, carved);
}

}  // namespace
