// Binary layouts of the allocator protocol: the 96-byte block header, hook
// nodes, chunk prefixes and the heap and shared-memory allocator objects.
// These are fixed formats shared with the foundation library that creates the
// allocators and, for shared-memory pages, with other processes.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Header words that tell live, released and foreign payload pointers apart.
inline constexpr uint64_t AP_MAGIC = 0xCFBBBBFCu;
inline constexpr uint64_t AP_DEALLOC_MAGIC = 0xDEADDEADu;

// Bytes of the header in front of every payload.
inline constexpr size_t AP_HEADER_SIZE = 96;
// Size classes 0..8201: n/8 up to 64 KiB, then one class per power of two up
// to 16 MiB (8193..8200), and 8201 for everything larger.
inline constexpr size_t AP_SIZE_CLASSES = 8202;
inline constexpr size_t AP_LAST_EXACT_CLASS = 8192;  /* 65,536 / 8 */

// Events passed to hooks.
inline constexpr uint32_t AP_EVENT_REQUESTED = 0;  // a block was requested through the hook's descriptor
inline constexpr uint32_t AP_EVENT_RELEASED = 1;   // the hook's own block is being released

// The 40-byte lock slot of an allocator: a recursive mutex, because page
// creation re-enters the lock its request holds.
union ap_lock {
    pthread_mutex_t mutex;
    unsigned char bytes[40];
};

struct ap_chunk;
struct heap_page;
struct heap_allocator;
struct shm_allocator_ctx;
struct shm_allocator;
struct shm_page;
struct shm_page_meta;

typedef void (*ap_hook_callback)(uint32_t event, void *payload, void *user_data) noexcept;

// One node of a header's hook list. Nodes come from malloc/calloc: a release
// frees them with free().
struct ap_hook {
    ap_hook_callback callback;  // NULL nodes are skipped
    void *user_data;
    void *reserved;
    ap_hook *next;
};

// Block header and allocator descriptor; the payload follows at offset 96.
struct allocator_protocol {
    struct shm_allocator_ctx *shm_ctx;
    struct shm_allocator *shm_allocator;
    struct heap_allocator *heap_allocator;
    ap_hook *hooks;
    uint8_t locked;
    uint8_t with_shm;
    uint8_t with_freelist;
    uint8_t gap[5];
    uint64_t size;  // payload bytes asked for
    uint64_t magic;
    int64_t ref_count;
    allocator_protocol *parent;
    allocator_protocol *first_child;
    allocator_protocol *next_sibling;
    allocator_protocol *prev_sibling;
};

// Prefix in front of the header of every heap or shared-memory block.
struct ap_chunk {
    uint64_t size;       // bytes after the prefix, a multiple of 8; never shrinks
    uint64_t requested;  // bytes of the current request; 0 while free
    ap_chunk *next_free;
    ap_chunk *prev;  // chunk carved just before in the same page
    void *page;      // heap_page * or shm_page_meta *
};

// Header of a heap page; chunks follow it.
struct heap_page {
    uint64_t capacity;  // header included
    uint64_t used;      // starts at sizeof(heap_page)
    struct heap_allocator *allocator;
    heap_page *next;  // older page
    ap_chunk *last_chunk;
};

struct heap_allocator {
    ap_lock lock;  // the allocator's address is also its lock's
    uint64_t n_pages;
    heap_page *pages;  // newest
    uint64_t default_page_size;
    uint64_t max_page_size;
    uint64_t page_alignment;  // a power of two
    ap_chunk *free_lists[AP_SIZE_CLASSES];
};

// Start of every shared-memory page; chunks follow it.
struct shm_page_meta {
    uint64_t size;
    uint64_t used;    // starts at sizeof(shm_page_meta)
    uint64_t offset;  // the context's total_mapped before this page
    struct shm_allocator_ctx *ctx;  // in the creating process
    ap_chunk *last_chunk;
    char name[256];
    char prev_name[256];
};

// Process memory, one per mapped page.
struct shm_page {
    shm_page_meta *meta;  // start of the view
    void *mapping;        // NULL once the view exists
    void *base;           // start of the view
    shm_page *next;       // older page
};

struct shm_allocator_ctx {
    unsigned char owner_area[0x208];  // the creator's own bytes
    uint64_t total_mapped;
    char last_page_name[256];
    uint64_t n_pages;
    uint64_t default_page_size;
    uint64_t max_page_size;
    uint64_t page_alignment;  // a power of two
    ap_chunk *free_lists[AP_SIZE_CLASSES];
    char name_prefix[64];
    ap_lock lock;
};

struct shm_allocator {
    shm_allocator_ctx *ctx;
    unsigned char owner_area[16];  // the creator's own bytes
    shm_page *pages;               // newest
};

}  // extern "C"

static_assert(sizeof(pthread_mutex_t) <= 40, "the lock slot holds a pthread mutex");
static_assert(sizeof(size_t) == 8 && sizeof(void *) == 8);

static_assert(sizeof(allocator_protocol) == AP_HEADER_SIZE);
static_assert(alignof(allocator_protocol) == 8);
static_assert(offsetof(allocator_protocol, shm_ctx) == 0);
static_assert(offsetof(allocator_protocol, shm_allocator) == 8);
static_assert(offsetof(allocator_protocol, heap_allocator) == 16);
static_assert(offsetof(allocator_protocol, hooks) == 24);
static_assert(offsetof(allocator_protocol, locked) == 32);
static_assert(offsetof(allocator_protocol, with_shm) == 33);
static_assert(offsetof(allocator_protocol, with_freelist) == 34);
static_assert(offsetof(allocator_protocol, size) == 40);
static_assert(offsetof(allocator_protocol, magic) == 48);
static_assert(offsetof(allocator_protocol, ref_count) == 56);
static_assert(offsetof(allocator_protocol, parent) == 64);
static_assert(offsetof(allocator_protocol, first_child) == 72);
static_assert(offsetof(allocator_protocol, next_sibling) == 80);
static_assert(offsetof(allocator_protocol, prev_sibling) == 88);

static_assert(sizeof(ap_hook) == 32);
static_assert(offsetof(ap_hook, callback) == 0);
static_assert(offsetof(ap_hook, user_data) == 8);
static_assert(offsetof(ap_hook, next) == 24);

static_assert(sizeof(ap_chunk) == 40);
static_assert(offsetof(ap_chunk, size) == 0);
static_assert(offsetof(ap_chunk, requested) == 8);
static_assert(offsetof(ap_chunk, next_free) == 16);
static_assert(offsetof(ap_chunk, prev) == 24);
static_assert(offsetof(ap_chunk, page) == 32);

static_assert(sizeof(heap_page) == 40);
static_assert(offsetof(heap_page, capacity) == 0);
static_assert(offsetof(heap_page, used) == 8);
static_assert(offsetof(heap_page, allocator) == 16);
static_assert(offsetof(heap_page, next) == 24);
static_assert(offsetof(heap_page, last_chunk) == 32);

static_assert(sizeof(ap_lock) == 40);
static_assert(sizeof(heap_allocator) == 65696);
static_assert(offsetof(heap_allocator, lock) == 0);
static_assert(offsetof(heap_allocator, n_pages) == 40);
static_assert(offsetof(heap_allocator, pages) == 48);
static_assert(offsetof(heap_allocator, default_page_size) == 56);
static_assert(offsetof(heap_allocator, max_page_size) == 64);
static_assert(offsetof(heap_allocator, page_alignment) == 72);
static_assert(offsetof(heap_allocator, free_lists) == 80);

static_assert(sizeof(shm_page_meta) == 552);
static_assert(offsetof(shm_page_meta, size) == 0);
static_assert(offsetof(shm_page_meta, used) == 8);
static_assert(offsetof(shm_page_meta, offset) == 16);
static_assert(offsetof(shm_page_meta, ctx) == 24);
static_assert(offsetof(shm_page_meta, last_chunk) == 32);
static_assert(offsetof(shm_page_meta, name) == 40);
static_assert(offsetof(shm_page_meta, prev_name) == 296);

static_assert(sizeof(shm_page) == 32);
static_assert(offsetof(shm_page, meta) == 0);
static_assert(offsetof(shm_page, mapping) == 8);
static_assert(offsetof(shm_page, base) == 16);
static_assert(offsetof(shm_page, next) == 24);

static_assert(sizeof(shm_allocator_ctx) == 0x103E8);
static_assert(offsetof(shm_allocator_ctx, total_mapped) == 0x208);
static_assert(offsetof(shm_allocator_ctx, last_page_name) == 0x210);
static_assert(offsetof(shm_allocator_ctx, n_pages) == 0x310);
static_assert(offsetof(shm_allocator_ctx, default_page_size) == 0x318);
static_assert(offsetof(shm_allocator_ctx, max_page_size) == 0x320);
static_assert(offsetof(shm_allocator_ctx, page_alignment) == 0x328);
static_assert(offsetof(shm_allocator_ctx, free_lists) == 0x330);
static_assert(offsetof(shm_allocator_ctx, name_prefix) == 0x10380);
static_assert(offsetof(shm_allocator_ctx, lock) == 0x103C0);

static_assert(sizeof(shm_allocator) == 32);
static_assert(offsetof(shm_allocator, ctx) == 0);
static_assert(offsetof(shm_allocator, pages) == 24);
