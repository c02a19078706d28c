// Creation and destruction of the heap and shared-memory allocator objects.
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"
#include "platform/lumic/lumic_core.h"
#include "platform/posix/recursive_mutex.h"
#include "platform/posix/shared_mapping.h"
#include "runtime/owned_record.h"

namespace lumic {
namespace {

using vantorra::runtime::HeapRecord;

// Builds and tears down two kinds of page-owning allocator. Creation refuses a zero page size or
// an alignment that isn't a power of two (4096 & 4095 is 0, while 24 & 23 is 16), then fills a
// zeroed block whose mutex is set up first. The heap allocator holds its own lock and settings,
// whereas a shared-memory allocator only points at a context that holds them. That context must
// outlive its allocators, since destroying one writes to it. Neither destroy path for allocators
// takes the lock, so no other thread may still be using the object.
bool valid_settings(size_t default_page_size, size_t page_alignment) {
    bool power_of_two = page_alignment != 0 && (page_alignment & (page_alignment - 1)) == 0;
    return default_page_size != 0 && power_of_two;
}

}  // namespace

heap_allocator *create_heap_allocator(size_t default_page_size, size_t max_page_size, size_t page_alignment) {
    if (!valid_settings(default_page_size, page_alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    // Zeroed memory gives an empty page list, so an allocator that never got a page can be
    // destroyed as it is.
    HeapRecord<heap_allocator> allocator(static_cast<heap_allocator *>(calloc(1, sizeof(heap_allocator))));
    if (!allocator) {
        return nullptr;
    }
    // The error arrives as a return value, not in errno. It is stored after reset() so that
    // releasing the block can't overwrite it.
    if (int error = vantorra::posix::init_recursive_mutex(&allocator->lock.mutex); error != 0) {
        allocator.reset();
        errno = error;
        return nullptr;
    }
    allocator->default_page_size = default_page_size;
    allocator->max_page_size = max_page_size;
    allocator->page_alignment = page_alignment;
    return allocator.release();
}

void destroy_heap_allocator(heap_allocator *allocator) {
    if (allocator == nullptr) {
        return;
    }
    for (heap_page *page = allocator->pages; page != nullptr;) {
        // The link is read first because the page that holds it is about to be freed.
        heap_page *older = page->next;
        free(page);
        page = older;
    }
    pthread_mutex_destroy(&allocator->lock.mutex);
    free(allocator);
}

shm_allocator_ctx *create_shm_context(const char *name_prefix, size_t default_page_size, size_t max_page_size,
                                      size_t page_alignment) {
    // The null test must precede strnlen. A result equal to the array's size means no terminator
    // was found within it; with an array of 8, for example, 7 characters would be the longest
    // prefix accepted.
    if (name_prefix == nullptr || !valid_settings(default_page_size, page_alignment) ||
        strnlen(name_prefix, sizeof shm_allocator_ctx::name_prefix) == sizeof shm_allocator_ctx::name_prefix) {
        errno = EINVAL;
        return nullptr;
    }
    HeapRecord<shm_allocator_ctx> ctx(static_cast<shm_allocator_ctx *>(calloc(1, sizeof(shm_allocator_ctx))));
    if (!ctx) {
        return nullptr;
    }
    if (int error = vantorra::posix::init_recursive_mutex(&ctx->lock.mutex); error != 0) {
        ctx.reset();
        errno = error;
        return nullptr;
    }
    // The length check above ensures that the prefix and its terminator fit.
    std::strcpy(ctx->name_prefix, name_prefix);
    ctx->default_page_size = default_page_size;
    ctx->max_page_size = max_page_size;
    ctx->page_alignment = page_alignment;
    return ctx.release();
}

// Frees only the context itself: pages belong to the allocators, which must be destroyed before
// it.
void destroy_shm_context(shm_allocator_ctx *ctx) {
    if (ctx == nullptr) {
        return;
    }
    pthread_mutex_destroy(&ctx->lock.mutex);
    free(ctx);
}

shm_allocator *create_shm_allocator(shm_allocator_ctx *ctx) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto *allocator = static_cast<shm_allocator *>(calloc(1, sizeof(shm_allocator)));
    if (allocator != nullptr) {
        allocator->ctx = ctx;
    }
    return allocator;
}

void destroy_shm_allocator(shm_allocator *allocator) {
    if (allocator == nullptr) {
        return;
    }
    for (shm_page *page = allocator->pages; page != nullptr;) {
        shm_page *older = page->next;
        char object_name[vantorra::allocator::kShmObjectNameSize];
        // The object name is built while the page's metadata is still mapped, so the unlink after
        // munmap needs only this local copy.
        bool named = vantorra::allocator::shm_object_name(page->meta->name, object_name) == 0;
        munmap(page->base, page->meta->size);
        if (named) {
            vantorra::posix::unlink_shared_mapping(object_name);
        }
        free(page);
        page = older;
    }
    // The lists live in the context, which survives this allocator, so they are emptied to keep no
    // pointers into pages just unmapped.
    if (allocator->ctx != nullptr) {
        std::memset(allocator->ctx->free_lists, 0, sizeof allocator->ctx->free_lists);
    }
    free(allocator);
}

}  // namespace lumic
