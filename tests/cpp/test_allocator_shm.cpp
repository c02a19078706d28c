// The shared-memory allocator: page names and metadata, the operating-system
// objects behind them, reading a page from another process, and the unlink
// rules of parent and child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "test_allocator_support.h"

using namespace allocator_test;

namespace {

constexpr size_t kKiB = 1024;

// Rebuilds the name the allocator is expected to give a page: prefix, process id, low 32 bits of
// the context address and page index, the numbers in hex. Process id 4660, a context ending in
// 0x5000 and index 0 give vt_pg_1234_5000_0. The process id keeps a forked child's names apart
// from its parent's.
std::string page_name(const char *prefix, const shm_allocator_ctx *ctx, unsigned index) {
    char name[256];
    std::snprintf(name, sizeof name, "%s_pg_%lx_%lx_%x", prefix, static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ctx) & 0xFFFFFFFFu), index);
    return name;
}

// Linux shows shared-memory objects as files in /dev/shm. One leading slash is dropped and
// "Global\" goes in front; the backslash is an ordinary character in a Linux file name.
std::string object_path(const std::string &name) {
    return "/dev/shm/Global\\" + (name[0] == '/' ? name.substr(1) : name);
}

TEST(SharedMemoryAllocator, PagesAreNamedAndChained) {
    SharedMemory shm("vt", 64 * kKiB);
    shm_allocator_ctx *ctx = shm.ctx();
    void *area = c_shm_request(shm.allocator(), 100, nullptr);
    ASSERT_NE(area, nullptr);
    shm_page *first = shm.allocator()->pages;
    ASSERT_NE(first, nullptr);
    shm_page_meta *meta = first->meta;
    const std::string first_name = page_name("vt", ctx, 0);
    EXPECT_EQ(meta->name, first_name);
    EXPECT_TRUE(exists(object_path(first_name)));
    // The page record lies at the very start of the mapping, so the first chunk begins 552 bytes
    // in, right behind it.
    EXPECT_EQ(first->base, meta);
    EXPECT_EQ(first->mapping, nullptr);
    EXPECT_EQ(meta->size, 64 * kKiB);
    EXPECT_EQ(meta->offset, 0u);
    EXPECT_STREQ(meta->prev_name, "");
    // Record 552, request 100 rounded up to 104, and chunk prefix 40: 696 bytes in use.
    EXPECT_EQ(meta->used, 552u + 104u + 40u);
    EXPECT_EQ(meta->ctx, ctx);
    auto *chunk = reinterpret_cast<ap_chunk *>(reinterpret_cast<char *>(meta) + 552);
    EXPECT_EQ(area, chunk + 1);
    EXPECT_EQ(chunk->size, 104u);
    EXPECT_EQ(chunk->requested, 100u);
    EXPECT_EQ(chunk->page, meta);
    EXPECT_EQ(meta->last_chunk, chunk);
    EXPECT_EQ(ctx->n_pages, 1u);
    EXPECT_EQ(ctx->total_mapped, 64 * kKiB);
    EXPECT_EQ(ctx->last_page_name, first_name);

    // Without a size, the next page doubles the newest.
    shm_page *second = c_shm_extend(shm.allocator(), 0, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string second_name = page_name("vt", ctx, 1);
    EXPECT_EQ(second->meta->name, second_name);
    EXPECT_EQ(second->meta->prev_name, first_name);
    // The offset is the total mapped before this page, 64 KiB. Adding the new 128 KiB gives the
    // 192 KiB checked below. prev_name links the pages by name, which still means something in a
    // process where the pointers do not.
    EXPECT_EQ(second->meta->offset, 64 * kKiB);
    EXPECT_EQ(second->meta->size, 128 * kKiB);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(ctx->n_pages, 2u);
    EXPECT_EQ(ctx->total_mapped, 192 * kKiB);
    EXPECT_EQ(ctx->last_page_name, second_name);
    EXPECT_TRUE(exists(object_path(second_name)));
}

TEST(SharedMemoryAllocator, ChosenPageSizeIsCappedAtTheMaximum) {
    SharedMemory shm("vt", 64 * kKiB, 96 * kKiB);
    ASSERT_NE(c_shm_extend(shm.allocator(), 0, nullptr), nullptr);
    EXPECT_EQ(shm.allocator()->pages->meta->size, 64 * kKiB);
    // Doubling 64 KiB would give 128 KiB, but this context's maximum is 96 KiB.
    ASSERT_NE(c_shm_extend(shm.allocator(), 0, nullptr), nullptr);
    EXPECT_EQ(shm.allocator()->pages->meta->size, 96 * kKiB);
    // An explicit size skips both the doubling and the default: 5000 rounds up to 8192, although
    // the newest page is larger.
    ASSERT_NE(c_shm_extend(shm.allocator(), 5000, nullptr), nullptr);  // a given size is only rounded
    EXPECT_EQ(shm.allocator()->pages->meta->size, 8 * kKiB);
}

TEST(SharedMemoryAllocator, ObjectNames) {
    SharedMemory slashed("/vt");
    ASSERT_NE(c_shm_request(slashed.allocator(), 8, nullptr), nullptr);
    const std::string name = slashed.allocator()->pages->meta->name;
    EXPECT_EQ(name.rfind("/vt_pg_", 0), 0u) << name;  // the page keeps the prefix as given
    EXPECT_TRUE(exists("/dev/shm/Global\\" + name.substr(1)));

    // Any other '/' cannot be part of an object name: no page.
    SharedMemory nested("v/t");
    errno = 0;
    EXPECT_EQ(c_shm_request(nested.allocator(), 8, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(nested.ctx()->n_pages, 0u);
    EXPECT_EQ(nested.allocator()->pages, nullptr);
}

TEST(SharedMemoryAllocator, BadArguments) {
    SharedMemory shm;
    // Value-initialised, so its context pointer is null.
    shm_allocator no_context{};
    const struct {
        const char *what;
        std::function<void *()> call;
    } cases[] = {
        {"request without allocator", [] { return c_shm_request(nullptr, 8, nullptr); }},
        {"request without context", [&] { return c_shm_request(&no_context, 8, nullptr); }},
        {"request of size 0", [&] { return c_shm_request(shm.allocator(), 0, nullptr); }},
        {"extend without allocator", [] { return static_cast<void *>(c_shm_extend(nullptr, 4096, nullptr)); }},
        {"extend without context", [&] { return static_cast<void *>(c_shm_extend(&no_context, 4096, nullptr)); }},
        {"page smaller than its record",
         [&] {
             // With alignment 8, a size of 100 becomes 104, less than the 552-byte page record.
             // The usual 4096 would round it up to a full page and hide the case, so the alignment
             // is changed for this one call and put back at once.
             shm.ctx()->page_alignment = 8;
             void *page = c_shm_extend(shm.allocator(), 100, nullptr);
             shm.ctx()->page_alignment = 4096;
             return page;
         }},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
    EXPECT_EQ(shm.ctx()->n_pages, 0u);
}

TEST(SharedMemoryAllocator, ReleaseAndReuse) {
    SharedMemory shm;
    DescriptorPtr descriptor(lumic::create_shm_descriptor(shm.allocator(), true));
    void *p = c_ap_request(64, descriptor.get());
    c_ap_free(p);
    // 64 + 96 = 160 bytes, class 20.
    size_t size_class = c_ap_size_class(64 + 96);
    EXPECT_EQ(shm.ctx()->free_lists[size_class], chunk_of(p));
    void *q = c_ap_request(64, descriptor.get());
    EXPECT_EQ(q, p);

    // A page record without its context: the chunk joins no list.
    shm_page_meta *meta = shm.allocator()->pages->meta;
    // Release reaches its free list through the page record's context. Without it the chunk is
    // dropped with EINVAL, and the list stays empty because q had taken its one entry.
    meta->ctx = nullptr;
    errno = 0;
    c_ap_free(q);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(shm.ctx()->free_lists[size_class], nullptr);
    // Put back so that the record is whole again when the allocator is destroyed.
    meta->ctx = shm.ctx();
}

// Neither request fits in the pages that exist, so each one makes a page while it already holds
// the context's lock. Making the page enters the lock a second time, and a lock that could not be
// re-entered would hang here.
TEST(SharedMemoryAllocator, LockedRequestMakingPagesReentersItsLock) {
    SharedMemory shm("vt", 64 * kKiB);
    DescriptorPtr descriptor(lumic::create_shm_descriptor(shm.allocator(), true));
    ASSERT_NE(c_ap_request(100 * kKiB, descriptor.get()), nullptr);  // first page
    ASSERT_NE(c_ap_request(300 * kKiB, descriptor.get()), nullptr);  // second page
    EXPECT_EQ(shm.ctx()->n_pages, 2u);
    int lock_state = -1;
    // The check needs another thread: the thread that owns a re-entrant mutex can lock it again
    // even if it was left once too few. The join comes before lock_state is read.
    std::thread([&] {
        lock_state = pthread_mutex_trylock(&shm.ctx()->lock.mutex);
        if (lock_state == 0) {
            pthread_mutex_unlock(&shm.ctx()->lock.mutex);
        }
    }).join();
    EXPECT_EQ(lock_state, 0);  // left as often as it was entered
}

TEST(SharedMemoryAllocator, StaleObjectIsReplacedButALiveOneIsNot) {
    SharedMemory shm;
    const std::string first = object_path(page_name("vt", shm.ctx(), 0));
    // shm_open takes the object's name and not its path, so /dev/shm is cut off and the leading
    // slash stays.
    const std::string object = first.substr(std::strlen("/dev/shm"));
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);  // as a dead process would leave it
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_NE(c_shm_request(shm.allocator(), 8, nullptr), nullptr);
    struct stat info;
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    // The object left behind was empty, so a size of 64 KiB shows that the allocator really took
    // the name over.
    EXPECT_EQ(static_cast<size_t>(info.st_size), 64 * kKiB);

    // The same name again would replace this process's own live page: refused.
    shm.ctx()->n_pages = 0;
    errno = 0;
    EXPECT_EQ(c_shm_extend(shm.allocator(), 4096, nullptr), nullptr);
    EXPECT_EQ(errno, EEXIST);
    shm.ctx()->n_pages = 1;
}

TEST(SharedMemoryAllocator, ChildProcessReadsThePageByName) {
    SharedMemory shm;
    DescriptorPtr descriptor(lumic::create_shm_descriptor(shm.allocator(), false));
    auto *payload = static_cast<unsigned char *>(c_ap_request(256, descriptor.get()));
    ASSERT_NE(payload, nullptr);
    for (int i = 0; i < 256; ++i) {
        payload[i] = static_cast<unsigned char>(i ^ 0x5C);
    }
    shm_page *page = shm.allocator()->pages;
    const std::string name = page->meta->name;
    const std::string object = "/Global\\" + name;
    const size_t size = page->meta->size;
    // The child maps the page at an address of its own, so the payload is passed on as a distance
    // from the page's start.
    const size_t payload_offset = static_cast<size_t>(payload - static_cast<unsigned char *>(page->base));

    // Flushed before the fork, so that buffered output is not written a second time by the child.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = shm_open(object.c_str(), O_RDONLY, 0);
        if (fd < 0) {
            _exit(2);
        }
        auto *view = static_cast<const unsigned char *>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        if (view == MAP_FAILED) {
            _exit(3);
        }
        // The page's name is stored 40 bytes into its record, which shows that the object opened
        // is the one meant.
        if (std::strcmp(reinterpret_cast<const char *>(view) + 40, name.c_str()) != 0) {
            _exit(4);
        }
        for (int i = 0; i < 256; ++i) {
            if (view[payload_offset + i] != static_cast<unsigned char>(i ^ 0x5C)) {
                _exit(5);
            }
        }
        // _exit skips exit handlers and the test framework's own ending. Codes 2 to 5 tell the
        // parent which step failed: open, map, name or payload.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Kept reachable from a global so the child's exit finds no leak.
shm_allocator *g_child_allocator = nullptr;

TEST(SharedMemoryAllocator, ObjectsAreUnlinkedByTheProcessThatMadeThem) {
    // Declared outside the block so that the path can still be checked once the allocator is gone.
    std::string destroyed_path;
    {
        SharedMemory shm;
        ASSERT_NE(c_shm_request(shm.allocator(), 8, nullptr), nullptr);
        destroyed_path = object_path(shm.allocator()->pages->meta->name);
        EXPECT_TRUE(exists(destroyed_path));
    }
    EXPECT_FALSE(exists(destroyed_path)) << "destroying the allocator unlinks its pages";

    SharedMemory parent;
    ASSERT_NE(c_shm_request(parent.allocator(), 8, nullptr), nullptr);
    const std::string parent_path = object_path(parent.allocator()->pages->meta->name);
    int names[2];
    ASSERT_EQ(pipe(names), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A page of the child's own; a normal exit runs the exit handler.
        g_child_allocator = lumic::create_shm_allocator(lumic::create_shm_context("vtc", 4096, 4096, 4096));
        // A page exists only after a request, so this is what gives the child an object to leave
        // behind.
        int ok = g_child_allocator != nullptr && c_shm_request(g_child_allocator, 8, nullptr) != nullptr;
        const char *name = ok ? g_child_allocator->pages->meta->name : "";
        // The terminating zero is sent too, so even an empty name after a failure writes one byte
        // and the parent's read succeeds.
        ssize_t written = write(names[1], name, std::strlen(name) + 1);
        // exit and not _exit, because the exit handler is what is under test: it must unlink the
        // child's page and leave alone the parent's, which the child inherited through fork.
        exit(ok && written > 0 ? 0 : 1);
    }
    // With the parent's write end closed, the read below ends if the child dies without writing,
    // where it would otherwise wait forever.
    close(names[1]);
    char child_name[256] = {};
    ASSERT_GT(read(names[0], child_name, sizeof child_name - 1), 0);
    close(names[0]);
    int status = 0;
    // The child has to be gone before the paths are checked, since its page is unlinked while it
    // exits.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(exists(object_path(child_name))) << "the child's page went with the child";
    EXPECT_TRUE(exists(parent_path)) << "the parent's page outlives the child that inherited it";
}

}  // namespace
