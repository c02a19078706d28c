// What the matcher's files share: the busy scope of an entry point, node
// removal, the side sign, order eligibility, descriptor adoption and the
// generator's draw.
#pragma once

#include <cmath>
#include <cstdint>

#include "backtest/matcher/matcher.h"

namespace vantorra::matcher_core {

// Keeps the owner alive and the matcher busy for one entry point. While
// busy, removed nodes and hooks are only unlinked; the outermost scope frees
// them. The owner is released last: that may free the matcher.
class EntryScope {
public:
    explicit EntryScope(matcher *self) noexcept;
    ~EntryScope();
    EntryScope(const EntryScope &) = delete;
    EntryScope &operator=(const EntryScope &) = delete;

private:
    matcher *self_;
    void *owner_;
    void (*release_)(void *) noexcept;
};

inline void retain(const matcher *self, void *object) noexcept {
    if (object != nullptr && self->host.retain != nullptr) self->host.retain(object);
}
inline void release(const matcher *self, void *object) noexcept {
    if (object != nullptr && self->host.release != nullptr) self->host.release(object);
}

// Unlinks a listed node (n_working - 1, n_done + 1), drops its reference to
// the order object and frees it, or defers the free while busy.
void discard_node(matcher *self, matcher_order_node *node) noexcept;

// Publishes an order object (none for NULL) through the owner while bound.
void publish_order(matcher *self, void *order_obj) noexcept;

// States 4, 5, 6 and 8 can fill.
inline bool matchable_state(uint32_t state) noexcept {
    constexpr uint32_t kMask = (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8);
    return state < 32 && ((kMask >> state) & 1u) != 0;
}

// A live node whose order may fill on a record stamped `ts`: an order stamped
// later is not (a NaN on either side passes).
inline bool eligible(const matcher_order_node *node, double ts) noexcept {
    const md_instruction *record = node->record;
    return !node->dead && record != nullptr && matchable_state(record->order_state) && !(record->meta.timestamp > ts);
}

// Copies the descriptor part of the block header of `record` into the
// matcher; callers run it on first sight only (`allocator` still NULL).
void adopt_descriptor(matcher *self, const void *record) noexcept;

// The next value of the generator.
uint64_t draw(matcher *self) noexcept;

// The instant fill a launch tries last.
void try_instant_fill(matcher *self, matcher_order_node *node) noexcept;

}  // namespace vantorra::matcher_core
