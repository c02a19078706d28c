// Block headers: requesting a block through a descriptor, looking a payload's
// header up, and the checked and unchecked releases.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"
#include "allocator_protocol/chunk_return.h"
#include "allocator_protocol/diagnostics.h"

namespace vantorra::allocator {
namespace {

// A hook walk in progress on this thread. A hook may release the header whose
// list is being walked; the release marks the walk, which then stops without
// touching the header or its freed hook nodes again.
struct HookWalk {
    allocator_protocol *header;
    bool released;
    HookWalk *outer;
};

thread_local HookWalk *t_walks = nullptr;
// Walks in progress on any thread: lets a release skip the thread-local
// lookup, a library call in a shared module, when no hook runs anywhere.
// A thread always sees its own increments, which is all the lookup needs.
std::atomic<unsigned> g_walks_in_progress{0};

void *payload_of(allocator_protocol *header) { return header + 1; }

// Calls each hook of `header` with `event` and `payload`, reading `next`
// before each call. Stops once a callback released the header (or changed its
// magic). True when the header was released meanwhile: it may be gone then.
bool run_hooks(allocator_protocol *header, uint32_t event, void *payload) {
    HookWalk walk{header, false, t_walks};
    t_walks = &walk;
    g_walks_in_progress.fetch_add(1, std::memory_order_relaxed);
    const uint64_t magic = header->magic;
    for (ap_hook *node = header->hooks; node != nullptr;) {
        ap_hook *next = node->next;
        if (node->callback != nullptr) {
            node->callback(event, payload, node->user_data);
            if (walk.released || header->magic != magic) {
                break;
            }
        }
        node = next;
    }
    g_walks_in_progress.fetch_sub(1, std::memory_order_relaxed);
    t_walks = walk.outer;
    return walk.released;
}

void mark_walks_released(allocator_protocol *header) {
    for (HookWalk *walk = t_walks; walk != nullptr; walk = walk->outer) {
        if (walk->header == header) {
            walk->released = true;
        }
    }
}

}  // namespace
}  // namespace vantorra::allocator

using namespace vantorra::allocator;

void *c_ap_request(size_t size, allocator_protocol *ap) {
    size_t total;
    if (__builtin_add_overflow(size, AP_HEADER_SIZE, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    allocator_protocol *header;
    if (ap != nullptr && ap->with_shm) {
        ap_lock *lock = nullptr;
        if (ap->locked) {
            if (ap->shm_ctx == nullptr) {
                errno = EINVAL;  // locked, but no context to hold the lock
                return nullptr;
            }
            lock = &ap->shm_ctx->lock;
        }
        header = static_cast<allocator_protocol *>(c_shm_request(ap->shm_allocator, total, lock));
        if (header == nullptr) {
            return nullptr;
        }
        header->shm_ctx = ap->shm_ctx;
        header->shm_allocator = ap->shm_allocator;
        header->with_shm = 1;
    } else if (ap != nullptr && ap->with_freelist) {
        heap_allocator *heap = ap->heap_allocator;
        ap_lock *lock = ap->locked && heap != nullptr ? &heap->lock : nullptr;
        header = static_cast<allocator_protocol *>(c_heap_request(heap, total, lock));
        if (header == nullptr) {
            return nullptr;
        }
        header->heap_allocator = heap;
        header->with_freelist = 1;
    } else {
        // malloc and a clear rather than calloc: glibc's calloc bypasses its
        // per-thread cache of small blocks.
        header = static_cast<allocator_protocol *>(malloc(total));
        if (header == nullptr) {
            return nullptr;
        }
        memset(header, 0, total);
    }
    header->locked = ap != nullptr ? ap->locked : 0;
    header->size = size;
    if (header->parent != nullptr || header->first_child != nullptr || header->next_sibling != nullptr ||
        header->prev_sibling != nullptr) {
        die_header_not_zeroed();
    }
    header->ref_count = 1;
    header->magic = AP_MAGIC;

    if (ap != nullptr && ap->hooks != nullptr) {
        run_hooks(ap, AP_EVENT_REQUESTED, payload_of(ap));
    }
    return payload_of(header);
}

allocator_protocol *c_ap_protocol_from_ptr(void *payload) {
    if (payload == nullptr) {
        return nullptr;
    }
    auto *header = static_cast<allocator_protocol *>(payload) - 1;
    uint64_t magic = header->magic;
    if (magic == AP_MAGIC) {
        return header;
    }
    if (magic == AP_DEALLOC_MAGIC) {
        die_use_after_free(payload);
    }
    die_lookup_magic_mismatch(magic);
}

void c_ap_free(void *payload) {
    if (payload == nullptr) {
        return;
    }
    allocator_protocol *header = c_ap_protocol_from_ptr(payload);
    // The hooks learn of the release before any check that can end the process.
    bool released_by_hook = header->hooks != nullptr && run_hooks(header, AP_EVENT_RELEASED, payload);
    if (released_by_hook || header->magic == AP_DEALLOC_MAGIC) {
        die_double_free(payload);
    }
    if (header->magic != AP_MAGIC) {
        die_release_magic_mismatch(header->magic);
    }
    if (header->ref_count > 1) {
        die_shared_release();
    }
    if (header->first_child != nullptr) {
        die_release_with_children();
    }
    if (allocator_protocol *parent = header->parent) {
        if (parent->first_child == header) {
            parent->first_child = header->next_sibling;
        } else if (header->prev_sibling != nullptr) {
            header->prev_sibling->next_sibling = header->next_sibling;
        }
        if (header->next_sibling != nullptr) {
            header->next_sibling->prev_sibling = header->prev_sibling;
        }
        header->parent = nullptr;
    }
    header->ref_count = 0;
    c_ap_allocator_protocol_free(header);
}

void c_ap_allocator_protocol_free(allocator_protocol *header) {
    if (header == nullptr) {
        return;
    }
    for (ap_hook *node = header->hooks; node != nullptr;) {
        ap_hook *next = node->next;
        free(node);
        node = next;
    }
    header->magic = AP_DEALLOC_MAGIC;
    if (g_walks_in_progress.load(std::memory_order_relaxed) != 0) {
        mark_walks_released(header);
    }
    if (header->with_shm) {
        if (header->with_freelist) {
            die_both_kinds();
        }
        return_shm_chunk(header);
    } else if (header->with_freelist) {
        return_heap_chunk(header);
    } else {
        free(header);
    }
}
