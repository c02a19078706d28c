// Block headers: request through each kind of descriptor, hooks, ownership
// unlinking, reuse, impossible sizes, and the fatal misuse diagnostics.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "test_allocator_support.h"

using namespace allocator_test;

namespace {

// One recorded hook call, with the three arguments exactly as the hook received them, so that
// tests can compare order and addresses.
struct HookCall {
    uint32_t event;
    void *payload;
    void *user_data;
};
// Shared by all the hook tests, so a test clears it just before the action it wants to observe.
std::vector<HookCall> g_calls;

void record_hook(uint32_t event, void *payload, void *user_data) noexcept {
    g_calls.push_back({event, payload, user_data});
}

TEST(AllocatorProtocol, CHeapBlocks) {
    // Size 0 is a valid request: the block is a header with no payload, and it still has to be
    // released.
    void *empty = c_ap_request(0, nullptr);
    ASSERT_NE(empty, nullptr);
    allocator_protocol *h = header_of(empty);
    EXPECT_EQ(h->size, 0u);
    EXPECT_EQ(h->ref_count, 1);
    EXPECT_EQ(h->magic, AP_MAGIC);
    // Or-ing the three flags lets one comparison show that all of them are 0, which marks a plain
    // C-heap block.
    EXPECT_EQ(h->with_shm | h->with_freelist | h->locked, 0);
    EXPECT_EQ(h->parent, nullptr);
    EXPECT_EQ(h->first_child, nullptr);
    EXPECT_EQ(h->next_sibling, nullptr);
    EXPECT_EQ(h->prev_sibling, nullptr);
    EXPECT_EQ(h->hooks, nullptr);
    c_ap_free(empty);

    auto *p = static_cast<unsigned char *>(c_ap_request(40, nullptr));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header_of(p)->size, 40u);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    // The header lies 96 bytes in front of the payload. Lookup is therefore pure pointer
    // arithmetic plus the magic check, and null comes back as null.
    EXPECT_EQ(c_ap_protocol_from_ptr(p), reinterpret_cast<allocator_protocol *>(p - 96));
    EXPECT_EQ(c_ap_protocol_from_ptr(nullptr), nullptr);
    // Both release functions accept null and do nothing, one taking a payload pointer and the
    // other a header.
    c_ap_free(nullptr);
    c_ap_allocator_protocol_free(nullptr);
    c_ap_free(p);

    // locked is copied onto C-heap blocks too, where it has no effect
    DescriptorPtr locked_c_heap(lumic::create_c_heap_descriptor(true));
    void *q = c_ap_request(8, locked_c_heap.get());
    EXPECT_EQ(header_of(q)->locked, 1);
    EXPECT_EQ(header_of(q)->with_freelist, 0);
    c_ap_free(q);
}

TEST(AllocatorProtocol, HeapDescriptorBlock) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), true));
    void *p = c_ap_request(40, descriptor.get());
    ASSERT_NE(p, nullptr);
    allocator_protocol *h = header_of(p);
    EXPECT_EQ(h->with_freelist, 1);
    EXPECT_EQ(h->with_shm, 0);
    EXPECT_EQ(h->heap_allocator, heap.get());
    EXPECT_EQ(h->shm_ctx, nullptr);
    EXPECT_EQ(h->locked, 1);
    EXPECT_EQ(chunk_of(p)->size, 136u);  // 40 + 96, already a multiple of 8
    EXPECT_EQ(chunk_of(p)->requested, 136u);

    c_ap_free(p);
    // Reading the header after release works here because the chunk stays inside the heap's page.
    // A released C-heap block must not be read this way.
    EXPECT_EQ(h->magic, AP_DEALLOC_MAGIC);
    EXPECT_EQ(h->ref_count, 0);
    // 136 / 8 = 17. A chunk on a free list has requested set to 0, while its size stays.
    EXPECT_EQ(heap->free_lists[17], chunk_of(p));
    EXPECT_EQ(chunk_of(p)->requested, 0u);
}

TEST(AllocatorProtocol, ReleasedChunkIsReusedZeroedLastInFirstOut) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), false));
    auto *p = static_cast<unsigned char *>(c_ap_request(24, descriptor.get()));
    auto *other = static_cast<unsigned char *>(c_ap_request(24, descriptor.get()));
    std::memset(p, 0xAA, 24);
    // Each release puts its chunk at the head of the list, so this order leaves p in front of
    // other. The two requests below then return p first and other second.
    c_ap_free(other);
    c_ap_free(p);  // p is now the head of its list
    // Writes into a header that already sits on the free list. Reuse has to clear the 96 header
    // bytes along with the 24 payload bytes, or the new block would start out with a child it
    // never had.
    header_of(p)->first_child = header_of(other);  // leftovers in the released header

    auto *q = static_cast<unsigned char *>(c_ap_request(24, descriptor.get()));
    EXPECT_EQ(q, p);
    EXPECT_EQ(header_of(q)->magic, AP_MAGIC);
    EXPECT_EQ(header_of(q)->ref_count, 1);
    EXPECT_EQ(header_of(q)->hooks, nullptr);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(q[i], 0) << i;
    }
    EXPECT_EQ(c_ap_request(24, descriptor.get()), other);
}

TEST(AllocatorProtocol, DescriptorWithBothFlagsDrawsFromSharedMemory) {
    SharedMemory shm;
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_shm_descriptor(shm.allocator(), false));
    // Sets the second flag by hand on a shared-memory descriptor. Shared memory wins, and the new
    // block records that one kind with heap_allocator null, because release rejects a header with
    // both flags set.
    descriptor->with_freelist = 1;
    descriptor->heap_allocator = heap.get();
    void *p = c_ap_request(16, descriptor.get());
    ASSERT_NE(p, nullptr);
    allocator_protocol *h = header_of(p);
    EXPECT_EQ(h->with_shm, 1);
    EXPECT_EQ(h->with_freelist, 0);
    EXPECT_EQ(h->shm_ctx, shm.ctx());
    EXPECT_EQ(h->shm_allocator, shm.allocator());
    EXPECT_EQ(h->heap_allocator, nullptr);
    c_ap_free(p);
    // 16 + 96 = 112 bytes is class 14. The chunk comes back to the shared-memory context, and the
    // heap takes no part.
    EXPECT_EQ(shm.ctx()->free_lists[c_ap_size_class(16 + 96)], chunk_of(p));
}

// Requesting runs the hooks of the descriptor, while releasing runs the hooks of the block itself.
// The new block inherits none, so its release is silent.
TEST(AllocatorProtocol, DescriptorHooksLearnOfRequestsInOrder) {
    HeapAllocatorPtr heap = make_heap();
    for (bool heap_kind : {false, true}) {
        SCOPED_TRACE(heap_kind ? "heap descriptor" : "C-heap descriptor");
        DescriptorPtr descriptor(heap_kind ? lumic::create_heap_descriptor(heap.get(), false)
                                           : lumic::create_c_heap_descriptor(false));
        int a = 0, b = 0;
        lumic::append_hook(descriptor.get(), record_hook, &a);
        // A node without a function is skipped and does not end the walk: three nodes give two
        // calls, and b is still reached.
        lumic::append_hook(descriptor.get(), nullptr, nullptr);
        lumic::append_hook(descriptor.get(), record_hook, &b);
        g_calls.clear();
        void *p = c_ap_request(8, descriptor.get());
        ASSERT_EQ(g_calls.size(), 2u);
        // The payload handed to a descriptor's hook is the address just behind the descriptor's
        // header, not the block being requested.
        void *descriptor_payload = descriptor.get() + 1;
        EXPECT_EQ(g_calls[0].event, AP_EVENT_REQUESTED);
        EXPECT_EQ(g_calls[0].payload, descriptor_payload);
        EXPECT_EQ(g_calls[0].user_data, &a);
        EXPECT_EQ(g_calls[1].payload, descriptor_payload);
        EXPECT_EQ(g_calls[1].user_data, &b);
        EXPECT_EQ(header_of(p)->hooks, nullptr);  // hooks are not inherited
        g_calls.clear();
        c_ap_free(p);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST(AllocatorProtocol, OwnHooksLearnOfRelease) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), false));
    void *p = c_ap_request(32, descriptor.get());
    int first = 0, second = 0;
    // Appending second and then prepending first makes the run order differ from the order of
    // registration, so the checks below prove that list position decides.
    lumic::append_hook(header_of(p), record_hook, &second);
    lumic::prepend_hook(header_of(p), record_hook, &first);
    g_calls.clear();
    c_ap_free(p);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].event, AP_EVENT_RELEASED);
    EXPECT_EQ(g_calls[0].payload, p);
    EXPECT_EQ(g_calls[0].user_data, &first);
    EXPECT_EQ(g_calls[1].user_data, &second);
    EXPECT_EQ(header_of(p)->magic, AP_DEALLOC_MAGIC);
    EXPECT_EQ(header_of(p)->ref_count, 0);
}

// A descriptor's own hook may release the descriptor: the walk stops there
// instead of reading the freed nodes after it.
void release_descriptor(uint32_t, void *payload, void *) noexcept {
    g_calls.push_back({AP_EVENT_REQUESTED, payload, nullptr});
    // The payload belongs to the descriptor, so header_of leads back to the descriptor itself. Its
    // hook nodes go with it, including the one now running.
    c_ap_allocator_protocol_free(header_of(payload));
}

TEST(AllocatorProtocol, HookReleasingItsDescriptorEndsTheWalk) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr heap_descriptor(lumic::create_heap_descriptor(heap.get(), false));
    // live blocks serve as descriptors: one of the C heap, one of the heap allocator
    allocator_protocol *c_heap_block = header_of(c_ap_request(0, nullptr));
    // Neither block has a smart pointer, since the hook releases it during the request and a
    // second owner would release it twice.
    allocator_protocol *heap_block = header_of(c_ap_request(0, heap_descriptor.get()));
    for (allocator_protocol *descriptor : {c_heap_block, heap_block}) {
        lumic::append_hook(descriptor, release_descriptor, nullptr);
        lumic::append_hook(descriptor, record_hook, nullptr);
        g_calls.clear();
        void *p = c_ap_request(8, descriptor);
        // The single entry comes from release_descriptor. A second one would mean the walk went on
        // to record_hook after the descriptor was gone.
        EXPECT_EQ(g_calls.size(), 1u);
        // The block outlives the descriptor it was requested through and is released on its own.
        c_ap_free(p);
    }
}

// The links are set by hand to form parent with children a, b, c. Releasing b, then a, then c
// covers a middle child, a first child and an only child. The parent goes last because releasing a
// block that still has children is fatal. After each step the test reads survivors only, since
// these are C-heap blocks.
TEST(AllocatorProtocol, ReleaseUnlinksFromParent) {
    allocator_protocol *parent = header_of(c_ap_request(0, nullptr));
    allocator_protocol *a = header_of(c_ap_request(0, nullptr));
    allocator_protocol *b = header_of(c_ap_request(0, nullptr));
    allocator_protocol *c = header_of(c_ap_request(0, nullptr));
    parent->first_child = a;
    a->parent = b->parent = c->parent = parent;
    a->next_sibling = b;
    b->prev_sibling = a;
    b->next_sibling = c;
    c->prev_sibling = b;

    c_ap_free(b + 1);  // a middle child joins its neighbours
    EXPECT_EQ(parent->first_child, a);
    EXPECT_EQ(a->next_sibling, c);
    EXPECT_EQ(c->prev_sibling, a);

    c_ap_free(a + 1);  // the first child hands first_child on
    EXPECT_EQ(parent->first_child, c);
    EXPECT_EQ(c->prev_sibling, nullptr);

    c_ap_free(c + 1);
    EXPECT_EQ(parent->first_child, nullptr);
    c_ap_free(parent + 1);
}

TEST(AllocatorProtocol, ImpossibleSizesGiveNull) {
    HeapAllocatorPtr heap = make_heap();
    SharedMemory shm;
    DescriptorPtr heap_descriptor(lumic::create_heap_descriptor(heap.get(), true));
    DescriptorPtr shm_descriptor(lumic::create_shm_descriptor(shm.allocator(), true));
    // The null descriptor stands for the C heap, so the same sizes run through all three kinds of
    // memory.
    for (allocator_protocol *descriptor : {static_cast<allocator_protocol *>(nullptr), heap_descriptor.get(),
                                           shm_descriptor.get()}) {
        // The first two sizes wrap when the 96-byte header is added: SIZE_MAX - 95 + 96 is exactly
        // 0. SIZE_MAX - 200 survives that addition, so the refusal has to come from a later step,
        // and it must give the same null and ENOMEM.
        for (size_t size : {SIZE_MAX, SIZE_MAX - 95, SIZE_MAX - 200}) {
            errno = 0;
            EXPECT_EQ(c_ap_request(size, descriptor), nullptr) << size;
            EXPECT_EQ(errno, ENOMEM) << size;
        }
    }
    EXPECT_EQ(heap->n_pages, 0u);
    EXPECT_EQ(shm.ctx()->n_pages, 0u);

    // A locked shared-memory descriptor without a context has no lock to take.
    DescriptorPtr no_context(lumic::create_shm_descriptor(shm.allocator(), true));
    // Clears the context in the descriptor while the allocator keeps its own. The request has to
    // notice this before it tries to lock, and report EINVAL.
    no_context->shm_ctx = nullptr;
    errno = 0;
    EXPECT_EQ(c_ap_request(8, no_context.get()), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// ---- fatal misuse: the exact lines on the error stream, then SIGABRT ----

void print_hook(uint32_t, void *, void *) noexcept { std::fputs("HOOK\n", stderr); }
void release_own_header(uint32_t, void *payload, void *) noexcept { c_ap_allocator_protocol_free(header_of(payload)); }
// The value reappears as "Got: 0x1234" in the expected diagnostic below.
void damage_magic(uint32_t, void *payload, void *) noexcept { header_of(payload)->magic = 0x1234; }
// Releases its own block, whose chunk the next request through `descriptor` takes again.
void release_and_request(uint32_t, void *payload, void *descriptor) noexcept {
    c_ap_allocator_protocol_free(header_of(payload));
    // The chunk just released is the head of its list, so this request takes it and writes a valid
    // magic into the same header. The outer release therefore cannot rely on the magic alone to
    // see that its block is gone.
    c_ap_request(16, static_cast<allocator_protocol *>(descriptor));
}

const std::string kUseAfterFree = "[AP_ALLOC_VIGILANT] ERROR: Use-after-free detected in c_ap_protocol_from_ptr!";
// The address changes from run to run, so the expected text has <ptr> in its place.
const std::string kAlreadyFreed = "[AP_ALLOC_VIGILANT] Pointer <ptr> was already freed (dealloc magic: 0xdeaddead).";
const std::string kDoubleFree = "[AP_ALLOC_VIGILANT] ERROR: Double free detected in c_ap_free!";
const std::string kLikelyRaw = "[AP_ALLOC_VIGILANT] This is likely a raw malloc / calloc'd pointer.";

// The misuse is stored as a function so that building the table runs none of it. It is called
// later, inside the process that is meant to die. The lines are what that process must print, in
// this order.
struct DeathCase {
    const char *name;
    std::function<void()> misuse;
    std::vector<std::string> lines;
};

TEST(AllocatorProtocolDeath, MisuseEndsTheProcessWithItsDiagnostic) {
    HeapAllocatorPtr heap = make_heap();
    DescriptorPtr heap_descriptor(lumic::create_heap_descriptor(heap.get(), false));
    allocator_protocol *descriptor = heap_descriptor.get();
    // Makes 16 + 96 = 112-byte blocks, class 14. Heap blocks suit these cases because a released
    // header stays readable in its page.
    auto heap_block = [descriptor] { return c_ap_request(16, descriptor); };

    const DeathCase cases[] = {
        {"second release of a heap block",
         [&] {
             void *p = heap_block();
             c_ap_free(p);
             // The dead magic is already seen while the header is looked up, so the message names
             // c_ap_protocol_from_ptr and not c_ap_free.
             c_ap_free(p);
         },
         {kUseAfterFree, kAlreadyFreed}},
        {"foreign pointer",
         [] {
             // Stepping 96 bytes into a zeroed buffer puts the supposed header at its very start.
             // The check reads valid memory and reports a magic of 0x0.
             void *raw = calloc(1, 256);
             c_ap_free(static_cast<char *>(raw) + 96);
         },
         {"[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_protocol_from_ptr! Not an ap-allocated pointer!",
          "[AP_ALLOC_VIGILANT] Expected: 0xcfbbbbfc, Got: 0x0", kLikelyRaw}},
        {"shared block, after its hooks",
         [&] {
             void *p = heap_block();
             header_of(p)->ref_count = 2;
             // HOOK is the first expected line, which fixes the order: release hooks run before
             // the reference count is checked.
             lumic::append_hook(header_of(p), print_hook, nullptr);
             c_ap_free(p);
         },
         {"HOOK", "[AP_ALLOC_VIGILANT] ERROR: c_ap_free is not allowed while buffer is shared (ref_count>1)!"}},
        {"block that owns children",
         [&] {
             void *p = heap_block();
             header_of(p)->first_child = header_of(heap_block());
             c_ap_free(p);
         },
         {"[AP_ALLOC_VIGILANT] ERROR: c_ap_free on a buffer that still owns children! Use c_ap_free_owned to free "
          "the ownership tree!"}},
        {"hook releasing its heap block",
         [&] {
             void *p = heap_block();
             // The lookup succeeds because the block is alive when c_ap_free starts. It dies
             // during the hook walk, so this time the message is the double-free one of c_ap_free.
             lumic::append_hook(header_of(p), release_own_header, nullptr);
             c_ap_free(p);
         },
         {kDoubleFree, kAlreadyFreed}},
        {"hook releasing its C-heap block, then a hook that must not run",
         [] {
             void *p = c_ap_request(16, nullptr);
             lumic::append_hook(header_of(p), release_own_header, nullptr);
             // No HOOK line is expected, so the walk must stop after the first hook although
             // another one is queued behind it.
             lumic::append_hook(header_of(p), print_hook, nullptr);
             c_ap_free(p);
         },
         {kDoubleFree, kAlreadyFreed}},
        {"hook releasing its block, which is handed out again at once",
         [&] {
             void *p = heap_block();
             lumic::append_hook(header_of(p), release_and_request, descriptor);
             lumic::append_hook(header_of(p), print_hook, nullptr);
             c_ap_free(p);
         },
         {kDoubleFree, kAlreadyFreed}},
        {"hook damaging the header",
         [&] {
             void *p = heap_block();
             // The magic was valid at lookup and is checked again after the hook, so the mismatch
             // is reported by c_ap_free and print_hook does not run.
             lumic::append_hook(header_of(p), damage_magic, nullptr);
             lumic::append_hook(header_of(p), print_hook, nullptr);
             c_ap_free(p);
         },
         {"[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_free! Not an ap-allocated pointer!",
          "[AP_ALLOC_VIGILANT] Expected: 0xcfbbbbfc, Got: 0x1234", kLikelyRaw}},
        {"header with both kinds",
         [&] {
             void *p = heap_block();
             // The block already has with_freelist set, so adding this flag makes its kind
             // ambiguous. The release ends before choosing where the memory goes.
             header_of(p)->with_shm = 1;
             c_ap_free(p);
         },
         {"[c_ap_allocator_protocol_free] ERROR: Protocol cannot have both with_shm and with_freelist set to "
          "true!"}},
        {"fresh header with a link set (damaged page)",
         [&] {
             void *p = heap_block();
             heap_page *page = heap->pages;
             // the next chunk's header starts after its 40-byte prefix; its parent link is at 64
             auto *next_header = reinterpret_cast<char *>(page) + page->used + 40;
             std::memset(next_header + 64, 0x5A, 8);
             c_ap_free(p);  // its chunk is of another class: the next request carves
             // 200 + 96 = 296 bytes is class 37, and the search goes up to 39. The released chunk
             // is in class 14, so a new chunk is carved at page->used, right over the damaged
             // bytes. A carved header is expected to be zero already, and any other content is
             // fatal.
             c_ap_request(200, descriptor);
         },
         {"[AP_ALLOC_VIGILANT] ERROR: freshly allocated protocol header is not zeroed!"}},
    };
    for (const DeathCase &death : cases) {
        SCOPED_TRACE(death.name);
        // EXPECT_EXIT runs the misuse in a child process. The heap here never changes, and each
        // case begins with the same empty heap whatever the cases before it did.
        EXPECT_EXIT(death.misuse(), testing::KilledBySignal(SIGABRT), exact_lines(death.lines));
    }
}

}  // namespace
