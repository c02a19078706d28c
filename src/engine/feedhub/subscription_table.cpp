// The service's entry array.
#include "engine/feedhub/subscription_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantorra::feedhub::subscriptions {

namespace {
// The first array: 65,535 entries, so capacities run 65,535, 131,070, ...
constexpr size_t kFirstCapacity = 65535;
}  // namespace

size_t grown_capacity(size_t capacity) {
    if (capacity == 0) {
        return kFirstCapacity;
    }
    // The limit is divided by the entry size as well as by two, so neither the doubled count nor
    // the byte size that grow computes from it can wrap. 65,535 gives 131,070.
    return capacity > SIZE_MAX / 2 / sizeof(mds_subscription) ? 0 : 2 * capacity;
}

bool grow(mds_subscription **buffer, size_t *capacity) {
    const size_t grown = grown_capacity(*capacity);
    // A null buffer has no old entries whatever *capacity holds, so the whole new array gets
    // zeroed.
    const size_t old = *buffer != nullptr ? *capacity : 0;
    // realloc leaves the old array as it was when it fails.
    auto *entries = grown != 0 ? static_cast<mds_subscription *>(std::realloc(*buffer, grown * sizeof(mds_subscription)))
                               : nullptr;
    if (entries == nullptr) {
        return false;
    }
    // realloc leaves the added bytes indeterminate. Zeroed entries start with no updates, no seen
    // flags and a null ticker, which release can pass to free. Growing from 65,535 to 131,070
    // clears only the upper 65,535.
    std::memset(entries + old, 0, (grown - old) * sizeof(mds_subscription));
    *buffer = entries;
    *capacity = grown;
    return true;
}

bool apply(mds_subscription *entry, const md_variant *record) {
    entry->timestamp = record->meta.timestamp;
    entry->n_updates += 1;
    entry->market_price = c_md_record_price(record);
    // A flag is only ever set here, so an entry gathers one for each type it has seen.
    switch (record->meta.dtype) {
        case DTYPE_TRANSACTION: entry->has_transaction = 1; return true;
        case DTYPE_ORDER: entry->has_order = 1; return true;
        case DTYPE_TICK_LITE: entry->has_tick_lite = 1; return true;
        case DTYPE_TICK: entry->has_tick = 1; return true;
        case DTYPE_BAR: entry->has_bar = 1; return true;
        default: return false;
    }
}

void release(mds_subscription *buffer, size_t count) {
    if (buffer == nullptr) {
        return;
    }
    // Entries without a ticker are harmless, since free ignores null, but count must stay within
    // the array.
    for (size_t i = 0; i < count; ++i) {
        std::free(buffer[i].ticker);
    }
    std::free(buffer);
}

}  // namespace vantorra::feedhub::subscriptions
