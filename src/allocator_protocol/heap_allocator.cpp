// The heap allocator: chunks carved from large pages of the C heap, with
// size-class free lists that are used before new space is carved.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"
#include "allocator_protocol/chunk_return.h"
#include "allocator_protocol/free_lists.h"
#include "allocator_protocol/lock_scope.h"
#include "allocator_protocol/page_sizing.h"

namespace vantorra::allocator {
namespace {

bool fits(uint64_t used, uint64_t size, size_t len) { return used <= size && len + kChunkPrefix <= size - used; }

// A new newest page able to hold a chunk of `len` bytes, or NULL with errno.
heap_page *add_heap_page(heap_allocator *allocator, size_t len, ap_lock *request_lock) {
    heap_page *newest = allocator->pages;
    size_t size = next_page_size(newest != nullptr, newest != nullptr ? newest->capacity : 0,
                                 allocator->default_page_size, allocator->page_alignment, len, sizeof(heap_page));
    if (size == 0) {
        return nullptr;
    }
    // A lock other than the allocator's own does not guard its page list.
    LockScope own(request_lock != nullptr && request_lock != &allocator->lock ? &allocator->lock : nullptr);
    if (own.error() != 0) {
        errno = own.error();
        return nullptr;
    }
    auto *page = static_cast<heap_page *>(calloc(1, size));
    if (page == nullptr) {
        return nullptr;
    }
    page->capacity = size;
    page->used = sizeof(heap_page);
    page->allocator = allocator;
    page->next = allocator->pages;
    allocator->pages = page;
    allocator->n_pages += 1;
    return page;
}

}  // namespace

void return_heap_chunk(allocator_protocol *header) {
    ap_chunk *chunk = chunk_of(header);
    auto *page = static_cast<heap_page *>(chunk->page);
    heap_allocator *allocator = page != nullptr ? page->allocator : nullptr;
    if (allocator == nullptr) {
        errno = EINVAL;
        return;
    }
    heap_allocator *lock_owner = header->heap_allocator != nullptr ? header->heap_allocator : allocator;
    LockScope scope(header->locked ? &lock_owner->lock : nullptr);
    if (scope.error() != 0) {
        errno = scope.error();
        return;
    }
    push_free_chunk(allocator->free_lists, chunk);
}

}  // namespace vantorra::allocator

using namespace vantorra::allocator;

void *c_heap_request(heap_allocator *allocator, size_t size, ap_lock *lock) {
    if (allocator == nullptr || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    size_t len;
    if (!round_to_8(size, &len) || len > SIZE_MAX - kChunkPrefix) {
        errno = ENOMEM;
        return nullptr;
    }
    LockScope scope(lock);
    if (scope.error() != 0) {
        errno = scope.error();
        return nullptr;
    }
    if (ap_chunk *chunk = take_free_chunk(allocator->free_lists, len)) {
        chunk->requested = size;
        chunk->next_free = nullptr;
        scope.leave();
        std::memset(chunk + 1, 0, len);
        return chunk + 1;
    }
    heap_page *page = allocator->pages;
    if (page == nullptr || !fits(page->used, page->capacity, len)) {
        page = add_heap_page(allocator, len, lock);
        if (page == nullptr) {
            return nullptr;
        }
    }
    auto *chunk = reinterpret_cast<ap_chunk *>(reinterpret_cast<char *>(page) + page->used);
    chunk->size = len;
    chunk->requested = size;
    chunk->next_free = nullptr;
    chunk->prev = page->last_chunk;
    chunk->page = page;
    page->used += len + kChunkPrefix;
    page->last_chunk = chunk;
    // No zeroing: pages come zeroed from calloc and carved space is never
    // handed out twice, so the `len` bytes are still zero.
    return chunk + 1;
}
