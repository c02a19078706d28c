// The allocator protocol's entry points: requesting and releasing blocks with
// a 96-byte header, and the heap and shared-memory allocators behind them.
#pragma once

#include <cstddef>

#include "abi/allocator_protocol.h"

extern "C" {

// A zeroed payload of `size` bytes from the allocator `ap` describes (the C
// heap when `ap` is NULL); NULL when no memory can be had.
void *c_ap_request(size_t size, allocator_protocol *ap);
// The header of a live block; NULL for NULL. A released or foreign pointer
// ends the process with a diagnostic.
allocator_protocol *c_ap_protocol_from_ptr(void *payload);
// Checked release; NULL does nothing. Misuse ends the process.
void c_ap_free(void *payload);
// Unchecked release of a header: frees its hook nodes, marks it released and
// gives the memory back to its allocator.
void c_ap_allocator_protocol_free(allocator_protocol *header);

// Size class of a request already rounded up to a multiple of 8.
size_t c_ap_size_class(size_t rounded_size);

// `size` zeroed bytes behind a fresh chunk prefix (the address after the
// prefix). `lock` is held for the whole request when given.
void *c_heap_request(heap_allocator *allocator, size_t size, ap_lock *lock);
void *c_shm_request(shm_allocator *allocator, size_t size, ap_lock *lock);
// Maps one more page of `page_size` bytes (0: chosen from the last page) and
// makes it the newest.
shm_page *c_shm_extend(shm_allocator *allocator, size_t page_size, ap_lock *lock);

}  // extern "C"

namespace vantorra::allocator {

// Bytes of an operating-system object name: "/", up to 255 bytes, NUL.
inline constexpr size_t kShmObjectNameSize = 257;

// The shared-memory object name of a page: "/" followed by "Global\" and the
// page name without one leading '/', cut at 255 bytes after the "/".
// 0, or -1 with errno EINVAL when the rest holds another '/'.
int shm_object_name(const char *page_name, char (&object_name)[kShmObjectNameSize]);

}  // namespace vantorra::allocator
