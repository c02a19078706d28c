// Fixtures shared by the allocator tests: owned allocators and descriptors,
// header and chunk access, and exact-line matchers for the fatal diagnostics.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "platform/lumic/lumic_core.h"

namespace allocator_test {

struct HeapAllocatorDeleter {
    void operator()(heap_allocator *allocator) const { lumic::destroy_heap_allocator(allocator); }
};
struct DescriptorDeleter {
    void operator()(allocator_protocol *descriptor) const { lumic::destroy_descriptor(descriptor); }
};
using HeapAllocatorPtr = std::unique_ptr<heap_allocator, HeapAllocatorDeleter>;
using DescriptorPtr = std::unique_ptr<allocator_protocol, DescriptorDeleter>;

inline HeapAllocatorPtr make_heap(size_t default_page_size = 64 * 1024, size_t alignment = 4096) {
    return HeapAllocatorPtr(lumic::create_heap_allocator(default_page_size, 128u << 20, alignment));
}

// A shared-memory context and one allocator on it; destroying them unmaps and
// unlinks the pages.
class SharedMemory {
public:
    explicit SharedMemory(const char *prefix = "vt", size_t default_page_size = 64 * 1024,
                          size_t max_page_size = 128u << 20)
        : ctx_(lumic::create_shm_context(prefix, default_page_size, max_page_size, 4096)),
          allocator_(lumic::create_shm_allocator(ctx_)) {}
    ~SharedMemory() {
        lumic::destroy_shm_allocator(allocator_);
        lumic::destroy_shm_context(ctx_);
    }
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    shm_allocator_ctx *ctx() const { return ctx_; }
    shm_allocator *allocator() const { return allocator_; }

private:
    shm_allocator_ctx *ctx_;
    shm_allocator *allocator_;
};

inline allocator_protocol *header_of(void *payload) { return static_cast<allocator_protocol *>(payload) - 1; }
inline ap_chunk *chunk_of(void *payload) { return reinterpret_cast<ap_chunk *>(header_of(payload)) - 1; }

// Where a page's object lives in the file system.
inline std::string shm_path(const char *page_name) {
    char object_name[vantorra::allocator::kShmObjectNameSize];
    if (vantorra::allocator::shm_object_name(page_name, object_name) != 0) {
        return {};
    }
    return std::string("/dev/shm") + object_name;
}

inline bool exists(const std::string &path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

// Matches the whole error stream against these lines, each ending in "\n";
// "<ptr>" stands for a pointer as glibc's %p prints it.
inline testing::Matcher<const std::string &> exact_lines(const std::vector<std::string> &lines) {
    std::string pattern;
    for (const std::string &line : lines) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 5, "<ptr>") == 0) {
                pattern += "0x[0-9a-f]+";
                i += 4;
            } else if (std::string("[](){}.*+?|^$\\").find(line[i]) != std::string::npos) {
                pattern += '\\';
                pattern += line[i];
            } else {
                pattern += line[i];
            }
        }
        pattern += '\n';
    }
    return testing::MatchesRegex(pattern);
}

}  // namespace allocator_test
