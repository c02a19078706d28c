// Lifetime of record blocks shared between an owning object and its views.
//
// A view holds no reference to the object that owns its record, yet it must
// never read freed memory. The keeper is a side table: when a view is made of
// a block that a Python object owns, the block is registered with a count
// (its owner plus each view into it); the block is freed when the owner and
// the last view are gone. Blocks that never get a view are not in the table,
// and views of records owned outside the table (library profiles, records
// that outside code wraps) stay bare. No Python references, so no cycles.
// Callers hold the interpreter lock.
#pragma once

#include <cstddef>

namespace vantorra::exchange_profile::record_keeper {

// Records that `view` points into a block someone owns:
// - `owned_block`/`owned_size` given: the block of the owning source object
//   (registered now if it has no view yet);
// - otherwise `pointer` is looked up among registered blocks (a view of a
//   view); when none contains it the view stays bare.
// Returns false when memory for the bookkeeping ran out.
bool attach_view(const void *view, const void *pointer, void *owned_block = nullptr, size_t owned_size = 0);

// The owner of `block` is gone: frees it now, or once its last view is gone.
void release_owner(void *block);

// `view` is gone: drops its hold on a registered block, if it had one.
void release_view(const void *view);

// Number of registered blocks; for tests.
size_t registered_blocks();

// An object (any layout with `header` and `owner` fields) gives up its record:
// an owner hands its block over to release_owner, a view drops its hold on
// its owner's block; the object is left without a record.
template <typename Object>
void release_record(Object *self) {
    if (self->header == nullptr) {
        return;
    }
    if (self->owner) {
        release_owner(self->header);
    } else {
        release_view(self);
    }
    self->header = nullptr;
    self->owner = 0;
}

}  // namespace vantorra::exchange_profile::record_keeper
