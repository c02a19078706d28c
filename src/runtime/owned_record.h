// Owning pointers for the records the modules allocate: C-heap records (the
// session records, released with free()) and allocator-protocol blocks
// (released with c_ap_free). A record is handed on with release() once its new
// owner, usually a Python object, has taken it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "allocator_protocol/allocator_protocol.h"

namespace vantorra::runtime {

struct FreeRecord {
    void operator()(void *record) const noexcept { std::free(record); }
};

// A record from calloc/malloc.
template <typename T>
using HeapRecord = std::unique_ptr<T, FreeRecord>;

// A zeroed record from the C heap, or empty when there is no memory. malloc
// and a clear rather than calloc: glibc's calloc bypasses the per-thread
// cache of small blocks.
template <typename T>
HeapRecord<T> new_heap_record() noexcept {
    HeapRecord<T> record(static_cast<T *>(std::malloc(sizeof(T))));
    if (record) {
        std::memset(static_cast<void *>(record.get()), 0, sizeof(T));
    }
    return record;
}

// Only modules that link the allocator protocol use these two.
struct FreeProtocolBlock {
    void operator()(void *payload) const noexcept { c_ap_free(payload); }
};

// A block with an allocator-protocol header in front of it.
template <typename T>
using ProtocolBlock = std::unique_ptr<T, FreeProtocolBlock>;

}  // namespace vantorra::runtime
