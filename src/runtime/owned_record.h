// Owning pointers for the records the modules allocate: C-heap records (the
// session records, released with free()) and allocator-protocol blocks
// (released with c_ap_free). A record is handed on with release() once its new
// owner, usually a Python object, has taken it.
#pragma once

#include <cstdlib>
#include <memory>

#include "allocator_protocol/allocator_protocol.h"

namespace vantorra::runtime {

struct FreeRecord {
    void operator()(void *record) const noexcept { std::free(record); }
};

// A record from calloc/malloc.
template <typename T>
using HeapRecord = std::unique_ptr<T, FreeRecord>;

// Only modules that link the allocator protocol use these two.
struct FreeProtocolBlock {
    void operator()(void *payload) const noexcept { c_ap_free(payload); }
};

// A block with an allocator-protocol header in front of it.
template <typename T>
using ProtocolBlock = std::unique_ptr<T, FreeProtocolBlock>;

}  // namespace vantorra::runtime
