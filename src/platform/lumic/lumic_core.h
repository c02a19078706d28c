// The foundation library's allocator side: creates and destroys the heap and
// shared-memory allocators, the descriptors that name them and hook nodes.
// The allocator protocol works on these objects; it never creates them.
#pragma once

#include <cstddef>

#include "abi/allocator_protocol.h"

namespace lumic {

// Settings of the process-wide allocators the Python modules publish.
inline constexpr size_t kDefaultPageSize = 1u << 20;      /* 1 MiB */
inline constexpr size_t kMaxPageSize = 128u << 20;        /* 128 MiB */
inline constexpr size_t kPageAlignment = 4096;            /* one memory page */
inline constexpr char kSharedPagePrefix[] = "lumic";

// Each create function returns NULL with errno EINVAL for a zero default page
// size, an alignment that is not a power of two or a prefix that does not fit
// its 63 bytes, and ENOMEM (or the lock's error) when the object cannot be made.

// A heap allocator with an initialised lock and empty free lists.
heap_allocator *create_heap_allocator(size_t default_page_size, size_t max_page_size, size_t page_alignment);
// Frees every page, so no block of the allocator may be used afterwards.
void destroy_heap_allocator(heap_allocator *allocator);

// A shared-memory context whose pages are named after `name_prefix`.
shm_allocator_ctx *create_shm_context(const char *name_prefix, size_t default_page_size, size_t max_page_size,
                                      size_t page_alignment);
void destroy_shm_context(shm_allocator_ctx *ctx);

// An allocator drawing pages for `ctx`.
shm_allocator *create_shm_allocator(shm_allocator_ctx *ctx);
// Unmaps and unlinks the allocator's pages. The context's free lists are
// emptied too, since they may hold chunks of those pages.
void destroy_shm_allocator(shm_allocator *allocator);

// Descriptors: headers that name an allocator and the locking of requests
// made through them. They read as live headers of empty blocks, but they are
// not blocks: only destroy_descriptor releases them.
allocator_protocol *create_c_heap_descriptor(bool locked);
allocator_protocol *create_heap_descriptor(heap_allocator *allocator, bool locked);
allocator_protocol *create_shm_descriptor(shm_allocator *allocator, bool locked);
// Frees the descriptor and its hook nodes.
void destroy_descriptor(allocator_protocol *descriptor);

// Hook nodes come from calloc, because a release frees them with free().
// The new node, or NULL with errno ENOMEM.
ap_hook *prepend_hook(allocator_protocol *header, ap_hook_callback callback, void *user_data);
ap_hook *append_hook(allocator_protocol *header, ap_hook_callback callback, void *user_data);

}  // namespace lumic
