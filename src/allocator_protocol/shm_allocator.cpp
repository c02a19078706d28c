// The shared-memory allocator: chunks carved from named shared-memory pages,
// with the size-class free lists kept in the process's context.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "allocator_protocol/allocator_protocol.h"
#include "allocator_protocol/chunk_return.h"
#include "allocator_protocol/free_lists.h"
#include "allocator_protocol/lock_scope.h"
#include "allocator_protocol/page_sizing.h"
#include "platform/posix/shared_mapping.h"

namespace vantorra::allocator {
namespace {

constexpr char kPageNameFormat[] = "%s_pg_%lx_%lx_%zx";
// The namespace the page names live in, kept from the Windows object names.
constexpr char kObjectNamespace[] = "Global\\";
constexpr uintptr_t kLow32Bits = 0xFFFFFFFFu;

bool fits(uint64_t used, uint64_t size, size_t len) { return used <= size && len + kChunkPrefix <= size - used; }

// Copies a fixed-size name field, always NUL-terminated.
template <size_t N>
void copy_name(char (&to)[N], const char (&from)[N]) {
    size_t length = strnlen(from, N - 1);
    std::memcpy(to, from, length);
    std::memset(to + length, 0, N - length);
}

// Prefix, process id, the low 32 bits of the context's address (the format
// came from a platform whose long is 32 bits) and the page index.
void format_page_name(const shm_allocator_ctx *ctx, char (&name)[256]) {
    char prefix[sizeof ctx->name_prefix];
    copy_name(prefix, ctx->name_prefix);
    std::snprintf(name, sizeof name, kPageNameFormat, prefix, static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ctx) & kLow32Bits),
                  static_cast<size_t>(ctx->n_pages));
}

// Page size for an extension without a requested size.
uint64_t chosen_page_size(const shm_allocator *allocator) {
    const shm_allocator_ctx *ctx = allocator->ctx;
    uint64_t size = ctx->default_page_size;
    if (allocator->pages != nullptr && allocator->pages->meta->size >= size) {
        uint64_t newest = allocator->pages->meta->size;
        size = newest > UINT64_MAX / 2 ? UINT64_MAX : newest * 2;
    }
    return size < ctx->max_page_size ? size : ctx->max_page_size;
}

}  // namespace

int shm_object_name(const char *page_name, char (&object_name)[kShmObjectNameSize]) {
    const char *rest = page_name[0] == '/' ? page_name + 1 : page_name;
    if (std::strchr(rest, '/') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    // "/" then at most 255 bytes: the longest name a POSIX object may carry.
    size_t length = 0;
    object_name[length++] = '/';
    for (const char *part : {static_cast<const char *>(kObjectNamespace), rest}) {
        while (*part != '\0' && length < kShmObjectNameSize - 1) {
            object_name[length++] = *part++;
        }
    }
    object_name[length] = '\0';
    return 0;
}

void return_shm_chunk(allocator_protocol *header) {
    ap_chunk *chunk = chunk_of(header);
    auto *meta = static_cast<shm_page_meta *>(chunk->page);
    shm_allocator_ctx *ctx = meta != nullptr ? meta->ctx : nullptr;
    if (ctx == nullptr) {
        errno = EINVAL;
        return;
    }
    shm_allocator_ctx *lock_owner = header->shm_ctx != nullptr ? header->shm_ctx : ctx;
    LockScope scope(header->locked ? &lock_owner->lock : nullptr);
    if (scope.error() != 0) {
        errno = scope.error();
        return;
    }
    push_free_chunk(ctx->free_lists, chunk);
}

}  // namespace vantorra::allocator

using namespace vantorra::allocator;

shm_page *c_shm_extend(shm_allocator *allocator, size_t page_size, ap_lock *lock) {
    if (allocator == nullptr || allocator->ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    shm_allocator_ctx *ctx = allocator->ctx;
    LockScope scope(lock);
    if (scope.error() != 0) {
        errno = scope.error();
        return nullptr;
    }
    size_t size = page_size != 0 ? page_size : chosen_page_size(allocator);
    if (!round_up(size, ctx->page_alignment, &size)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (size < sizeof(shm_page_meta)) {
        errno = EINVAL;  // the page could not even hold its own record
        return nullptr;
    }
    auto *page = static_cast<shm_page *>(calloc(1, sizeof(shm_page)));
    auto *meta = static_cast<shm_page_meta *>(calloc(1, sizeof(shm_page_meta)));
    if (page == nullptr || meta == nullptr) {
        free(page);
        free(meta);
        errno = ENOMEM;
        return nullptr;
    }
    meta->size = size;
    meta->used = sizeof(shm_page_meta);
    meta->offset = 0;
    format_page_name(ctx, meta->name);
    char object_name[kShmObjectNameSize];
    void *view = shm_object_name(meta->name, object_name) == 0
                     ? vantorra::posix::create_shared_mapping(object_name, size)
                     : nullptr;
    if (view == nullptr) {
        int error = errno;
        free(page);
        free(meta);
        errno = error;
        return nullptr;
    }
    std::memcpy(view, meta, sizeof(shm_page_meta));
    free(meta);
    meta = static_cast<shm_page_meta *>(view);
    page->meta = meta;
    page->mapping = nullptr;
    page->base = view;
    meta->offset = ctx->total_mapped;
    meta->ctx = ctx;
    copy_name(meta->prev_name, ctx->last_page_name);

    ctx->total_mapped += size;
    copy_name(ctx->last_page_name, meta->name);
    ctx->n_pages += 1;
    page->next = allocator->pages;
    allocator->pages = page;
    return page;
}

void *c_shm_request(shm_allocator *allocator, size_t size, ap_lock *lock) {
    if (allocator == nullptr || allocator->ctx == nullptr || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    shm_allocator_ctx *ctx = allocator->ctx;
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
    if (ap_chunk *chunk = take_free_chunk(ctx->free_lists, len)) {
        chunk->requested = size;
        chunk->next_free = nullptr;
        scope.leave();
        std::memset(chunk + 1, 0, len);
        return chunk + 1;
    }
    shm_page *page = allocator->pages;
    if (page == nullptr || !fits(page->meta->used, page->meta->size, len)) {
        size_t page_size = next_page_size(page != nullptr, page != nullptr ? page->meta->size : 0,
                                          ctx->default_page_size, ctx->page_alignment, len, sizeof(shm_page_meta));
        if (page_size == 0) {
            return nullptr;
        }
        // The extension takes the context's own lock whenever this request is
        // locked: re-entered when it is the lock already held.
        page = c_shm_extend(allocator, page_size, lock != nullptr ? &ctx->lock : nullptr);
        if (page == nullptr) {
            return nullptr;
        }
    }
    shm_page_meta *meta = page->meta;
    auto *chunk = reinterpret_cast<ap_chunk *>(static_cast<char *>(page->base) + meta->used);
    chunk->size = len;
    chunk->requested = size;
    chunk->next_free = nullptr;
    chunk->prev = meta->last_chunk;
    chunk->page = meta;
    meta->used += len + kChunkPrefix;
    meta->last_chunk = chunk;
    // No zeroing: a new shared-memory object reads as zeros and carved space
    // is never handed out twice.
    return chunk + 1;
}
