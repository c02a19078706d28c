// Giving a released block's chunk back to the free lists of its allocator.
#pragma once

#include "abi/allocator_protocol.h"

namespace vantorra::allocator {

inline ap_chunk *chunk_of(allocator_protocol *header) { return reinterpret_cast<ap_chunk *>(header) - 1; }

// Under the lock when the header is locked. A chunk without a page, or a page
// without its allocator, sets errno EINVAL and joins no list.
void return_heap_chunk(allocator_protocol *header);
void return_shm_chunk(allocator_protocol *header);

}  // namespace vantorra::allocator
