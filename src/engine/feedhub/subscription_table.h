// The service's entry array: growth, applying one record to an entry, and
// release. Plain C++ on mds_subscription (no Python); the service keeps the
// ticker-to-index dict and every check on the indices read from it.
#pragma once

#include <cstddef>

#include "abi/mds_subscription.h"
#include "abi/md_records.h"

namespace vantorra::feedhub::subscriptions {

// 65,535 for an empty table, else twice the capacity; 0 when that overflows.
size_t grown_capacity(size_t capacity);

// Grows *buffer to grown_capacity(*capacity) entries in place or moved: the
// old entries kept, the new ones zeroed. False (nothing changed, the old
// array still valid) when no memory is left.
bool grow(mds_subscription **buffer, size_t *capacity);

// Applies `record` to `entry`: its timestamp, one more update and the price
// rule's price; then the seen flag of its type. False, after the update, for
// a type without a seen flag.
bool apply(mds_subscription *entry, const md_variant *record);

// Frees the ticker copies of entries [0, count) and the array itself.
void release(mds_subscription *buffer, size_t count);

}  // namespace vantorra::feedhub::subscriptions
