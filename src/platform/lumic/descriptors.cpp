// Descriptors that name an allocator, and the hook nodes of a header.
#include <cerrno>
#include <cstdlib>

#include "platform/lumic/lumic_core.h"

namespace lumic {
namespace {

// Makes the small headers that tell allocation code which allocator to use, and edits the hook
// list each header carries. All three creators start from the same zeroed header with a reference
// count of 1, then set the pointers and the flag for their kind; the C heap kind sets neither. A
// descriptor borrows its allocator, so destroying it frees the hook nodes and the header but
// leaves the allocator alone.
allocator_protocol *new_descriptor(bool locked) {
    auto *descriptor = static_cast<allocator_protocol *>(calloc(1, sizeof(allocator_protocol)));
    if (descriptor != nullptr) {
        descriptor->locked = locked ? 1 : 0;
        descriptor->magic = AP_MAGIC;
        descriptor->ref_count = 1;
    }
    return descriptor;
}

// Returns an unlinked node with a null `next`; append_hook relies on that null to end the list.
ap_hook *new_hook(ap_hook_callback callback, void *user_data) {
    auto *node = static_cast<ap_hook *>(calloc(1, sizeof(ap_hook)));
    if (node == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    node->callback = callback;
    node->user_data = user_data;
    return node;
}

}  // namespace

allocator_protocol *create_c_heap_descriptor(bool locked) { return new_descriptor(locked); }

allocator_protocol *create_heap_descriptor(heap_allocator *allocator, bool locked) {
    if (allocator == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    allocator_protocol *descriptor = new_descriptor(locked);
    if (descriptor != nullptr) {
        descriptor->heap_allocator = allocator;
        descriptor->with_freelist = 1;
    }
    return descriptor;
}

// The context pointer is copied out of the allocator, so the allocator must already have its
// context here.
allocator_protocol *create_shm_descriptor(shm_allocator *allocator, bool locked) {
    if (allocator == nullptr || allocator->ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    allocator_protocol *descriptor = new_descriptor(locked);
    if (descriptor != nullptr) {
        descriptor->shm_ctx = allocator->ctx;
        descriptor->shm_allocator = allocator;
        descriptor->with_shm = 1;
    }
    return descriptor;
}

// Frees at once without looking at ref_count, so the caller must know that nobody else uses the
// descriptor. Each hook's user_data stays with whoever supplied it.
void destroy_descriptor(allocator_protocol *descriptor) {
    if (descriptor == nullptr) {
        return;
    }
    for (ap_hook *node = descriptor->hooks; node != nullptr;) {
        ap_hook *next = node->next;
        free(node);
        node = next;
    }
    free(descriptor);
}

// The new node becomes the head, so prepending A and then B gives B, A. When no node can be made
// the list is unchanged.
ap_hook *prepend_hook(allocator_protocol *header, ap_hook_callback callback, void *user_data) {
    ap_hook *node = new_hook(callback, user_data);
    if (node != nullptr) {
        node->next = header->hooks;
        header->hooks = node;
    }
    return node;
}

ap_hook *append_hook(allocator_protocol *header, ap_hook_callback callback, void *user_data) {
    ap_hook *node = new_hook(callback, user_data);
    if (node != nullptr) {
        // `link` is the address of the pointer to overwrite, which starts as the header's own
        // field. An empty list therefore needs no special case: the loop doesn't run and the node
        // becomes the head.
        ap_hook **link = &header->hooks;
        while (*link != nullptr) {
            link = &(*link)->next;
        }
        *link = node;
    }
    return node;
}

}  // namespace lumic
