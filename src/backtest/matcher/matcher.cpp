// The matcher's lifetime and lists: creation, release and reset, the busy
// scope with its deferred frees, hooks, lookup, and the order operations
// launch, cancel and end of day.
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "allocator_protocol/allocator_protocol.h"
#include "backtest/matcher/matcher_internal.h"

namespace vantorra::matcher_core {

namespace {

// Works for nodes and hooks alike, since both chain through `next_dead`; that link is read before
// the free because the item is gone afterwards.
template <typename Item>
void free_retired(Item *item) noexcept {
    while (item != nullptr) {
        Item *next = item->next_dead;
        std::free(item);
        item = next;
    }
}

// Both heads are emptied before anything is freed, so the matcher never points at freed items.
// Called only once no walk can still hold one of them.
void free_dead(matcher *self) noexcept {
    free_retired(std::exchange(self->dead_nodes, nullptr));
    free_retired(std::exchange(self->dead_hooks, nullptr));
}

// Unlinks `item` from the list starting at *head; false when it is not there.
template <typename Item>
bool unlink(Item **head, Item *item) noexcept {
    // `slot` is the address of the link that leads to the item, so removing the head needs no
    // special case. The item is compared by address and read only once found in the list.
    for (Item **slot = head; *slot != nullptr; slot = &(*slot)->next) {
        if (*slot == item) {
            *slot = item->next;
            return true;
        }
    }
    return false;
}

// Frees an unlinked node or hook or, while busy, marks it dead and keeps it,
// `next` and all, for a walk positioned on it.
template <typename Item>
void retire(matcher *self, Item *item, Item **dead_list) noexcept {
    // Nonzero `busy` means some caller up the stack may still hold this item, so the free waits
    // for the outermost EntryScope to end.
    if (self->busy > 0) {
        item->dead = 1;
        item->next_dead = *dead_list;
        *dead_list = item;
    } else {
        std::free(item);
    }
}

// Drops the order reference of an unlinked node and retires it.
void drop_node(matcher *self, matcher_order_node *node) noexcept {
    // The order pointer is saved first because retire may free the node at once. The release comes
    // last: it can run foreign code, which must find the node already unlinked and without its
    // order.
    void *order = node->order_obj;
    node->order_obj = nullptr;
    retire(self, node, &self->dead_nodes);
    release(self, order);
}

void drop_nodes(matcher *self, matcher_order_node *node) noexcept {
    while (node != nullptr) {
        matcher_order_node *next = node->next;
        drop_node(self, node);
        node = next;
    }
}

// Cancels a listed node: state and time, the hooks, removal, publishing.
void cancel_node(matcher *self, matcher_order_node *node) noexcept {
    // The extra reference keeps the order alive for the publish below, after discard_node has
    // dropped the node's own reference.
    void *order = node->order_obj;
    retain(self, order);
    md_instruction *record = node->record;
    // A fill marks the order filled before its hooks run and unlists it only after them. A cancel
    // from such a hook therefore lands here with a filled record, which keeps its filled state and
    // gets no cancel time.
    if (record->order_state != MATCHER_STATE_FILLED) {
        record->order_state = MATCHER_STATE_CANCELED;
        record->canceled_ts = self->timestamp;
    }
    c_matcher_notify(self, MATCHER_EVENT_CANCELED, node, nullptr);
    discard_node(self, node);  // unless a hook has already
    publish_order(self, order);
    release(self, order);
}

}  // namespace

// Owner and release function are copied so that the destructor needs nothing from the matcher for
// its last step. Scopes nest: a notify inside a launch raises `busy` to 2, and only the drop back
// to 0 frees the retired items.
EntryScope::EntryScope(matcher *self) noexcept
    : self_(self), owner_(self->host.owner), release_(self->host.release) {
    retain(self, owner_);
    ++self->busy;
}

EntryScope::~EntryScope() {
    if (--self_->busy == 0) free_dead(self_);
    // Must stay the last step: this may be the owner's final reference, and the matcher may go
    // with it.
    if (owner_ != nullptr && release_ != nullptr) release_(owner_);
}

void discard_node(matcher *self, matcher_order_node *node) noexcept {
    // Being listed is the test for being live, so a second discard of the same node, or one after
    // a reset, leaves both counters alone.
    if (!unlink(&self->working, node)) return;
    --self->n_working;
    ++self->n_done;
    drop_node(self, node);
}

void publish_order(matcher *self, void *order_obj) noexcept {
    if (order_obj != nullptr && self->binding != nullptr && self->host.publish_order != nullptr) {
        self->host.publish_order(self, order_obj);
    }
}

// Copies the allocator settings out of the header belonging to the record's memory block, so
// `allocator` points into the matcher itself and does not depend on how long the first order
// lives.
void adopt_descriptor(matcher *self, const void *record) noexcept {
    const allocator_protocol *header = c_ap_protocol_from_ptr(const_cast<void *>(record));
    allocator_protocol &own = self->descriptor;
    own = allocator_protocol{};
    own.shm_ctx = header->shm_ctx;
    own.shm_allocator = header->shm_allocator;
    own.heap_allocator = header->heap_allocator;
    own.locked = header->locked;
    own.with_shm = header->with_shm;
    own.with_freelist = header->with_freelist;
    own.magic = AP_MAGIC;
    self->allocator = &own;
}

}  // namespace vantorra::matcher_core

using namespace vantorra::matcher_core;

matcher *c_matcher_create(const matcher_config *config, const matcher_host *host, matcher_hook_fn owner_hook,
                          void **owner_hook_handle) noexcept {
    if (owner_hook_handle != nullptr) *owner_hook_handle = nullptr;
    if (config == nullptr) return nullptr;
    auto *self = static_cast<matcher *>(c_ap_request(sizeof(matcher), nullptr));
    if (self == nullptr) return nullptr;
    self->last_price = std::numeric_limits<double>::quiet_NaN();
    self->fee_rate = config->fee_rate;
    self->instant_fill = config->instant_fill != 0;
    self->lag_ts = config->lag_ts;
    self->lag_n_transaction = config->lag_n_transaction;
    self->hit_prob = config->hit_prob;
    self->slippery_rate = config->slippery_rate;
    self->incremental_order_volume = config->incremental_order_volume != 0;
    // The host is copied before the hook is added, because the hook's user pointer is taken from
    // it. The owner is not retained here; only an EntryScope holds it, for the length of a call.
    if (host != nullptr) self->host = *host;
    if (owner_hook != nullptr) {
        void *handle = c_matcher_add_hook(self, owner_hook, self->host.owner);
        if (owner_hook_handle != nullptr) *owner_hook_handle = handle;
    }
    c_matcher_seed(self, config->seed);
    return self;
}

void c_matcher_free(matcher *self) noexcept {
    if (self == nullptr) return;
    assert(self->busy == 0 && "a matcher is freed only when no entry point runs");
    // The list is detached before any order is released, so code run by a release sees no working
    // orders.
    matcher_order_node *nodes = self->working;
    self->working = nullptr;
    self->n_working = 0;
    self->n_done = 0;
    drop_nodes(self, nodes);
    while (matcher_hook *hook = self->hooks) {
        self->hooks = hook->next;
        std::free(hook);
    }
    free_dead(self);
    if (self->binding != nullptr && self->host.unbind != nullptr) self->host.unbind(self);
}

// Returns the matcher to its starting state but keeps configuration, hooks, host, binding and
// allocator. Working orders are dropped without a cancel event or a publish, and their records are
// left as they stand.
void c_matcher_reset(matcher *self) noexcept {
    if (self == nullptr) return;
    matcher_order_node *nodes = self->working;
    const matcher kept = *self;
    std::memset(static_cast<void *>(self), 0, sizeof *self);
    if (kept.allocator != nullptr) {
        self->descriptor = kept.descriptor;
        self->allocator = &self->descriptor;
    }
    self->fee_rate = kept.fee_rate;
    self->instant_fill = kept.instant_fill;
    self->lag_ts = kept.lag_ts;
    self->lag_n_transaction = kept.lag_n_transaction;
    self->hit_prob = kept.hit_prob;
    self->slippery_rate = kept.slippery_rate;
    self->incremental_order_volume = kept.incremental_order_volume;
    self->hooks = kept.hooks;
    self->binding = kept.binding;
    self->seed = kept.seed;
    self->host = kept.host;
    // A hook may reset from inside an entry point: the scans still running
    // need the busy depth and the nodes they hold.
    self->busy = kept.busy;
    self->dead_nodes = kept.dead_nodes;
    self->dead_hooks = kept.dead_hooks;
    self->last_price = std::numeric_limits<double>::quiet_NaN();
    // A nonzero seed restarts the same stream of draws, so a rerun repeats its hit draws and trade
    // identifiers; seed 0 takes a new state from the process id and the clock.
    c_matcher_seed(self, self->seed);
    // Last, so that Python run by a release finds the matcher already empty.
    drop_nodes(self, nodes);
}

void *c_matcher_add_hook(matcher *self, matcher_hook_fn fn, void *user) noexcept {
    if (self == nullptr) return nullptr;
    auto *hook = static_cast<matcher_hook *>(std::calloc(1, sizeof(matcher_hook)));
    if (hook == nullptr) return nullptr;
    hook->fn = fn;
    hook->user = user;
    hook->handle = hook;
    // Appending keeps hooks running in the order they were added.
    matcher_hook **slot = &self->hooks;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = hook;
    return hook;
}

void c_matcher_remove_hook(matcher *self, void *handle) noexcept {
    if (self == nullptr || handle == nullptr) return;
    // A handle is its hook's own address; one that names no listed hook is
    // only compared, never read.
    auto *hook = static_cast<matcher_hook *>(handle);
    if (unlink(&self->hooks, hook)) retire(self, hook, &self->dead_hooks);
}

void c_matcher_notify(matcher *self, uint32_t event, matcher_order_node *node, md_report *report) noexcept {
    if (self == nullptr) return;
    EntryScope scope(self);
    for (matcher_hook *hook = self->hooks; hook != nullptr;) {
        // With hooks A, B and C, if A removes B, `next` is already B: it is skipped as dead, and
        // its intact `next` still leads to C. The scope above keeps B's memory until the walk is
        // over.
        matcher_hook *next = hook->next;
        if (!hook->dead && hook->fn != nullptr) hook->fn(self, event, node, report, hook->user);
        hook = next;
    }
}

matcher_order_node *c_matcher_find_order(matcher *self, const long_md_id *order_id) noexcept {
    if (self == nullptr || order_id == nullptr) return nullptr;
    for (matcher_order_node *node = self->working; node != nullptr; node = node->next) {
        if (c_md_long_id_equal(&node->order_id, order_id)) return node;
    }
    return nullptr;
}

int c_matcher_launch_order(matcher *self, md_instruction *record, void *order_obj) noexcept {
    // A record of another type is not an order: refused like a missing one.
    if (self == nullptr || record == nullptr || record->meta.dtype != DTYPE_INSTRUCTION) return MATCHER_NULL_ARGUMENT;
    // Only working orders are searched, so the identifier of a filled or cancelled order can be
    // launched again.
    if (c_matcher_find_order(self, &record->order_id) != nullptr) return MATCHER_DUPLICATE;
    if (self->allocator == nullptr) adopt_descriptor(self, record);
    record->order_state = MATCHER_STATE_PLACED;
    record->placed_ts = self->timestamp;
    auto *node = static_cast<matcher_order_node *>(std::calloc(1, sizeof(matcher_order_node)));
    if (node == nullptr) return MATCHER_NO_MEMORY;
    node->order_id = record->order_id;
    node->record = record;
    node->order_obj = order_obj;
    retain(self, order_obj);
    // The transaction lag is measured from here: placed at count 120 with a lag of 5, the order
    // cannot fill at 124 but can at 125.
    node->count_at_placement = self->transaction_count;
    node->next = self->working;
    self->working = node;
    ++self->n_working;

    // Without this outer scope, the one inside notify would bring `busy` to 0 and free a node
    // cancelled by a hook, and the `dead` test below would read freed memory.
    EntryScope scope(self);
    c_matcher_notify(self, MATCHER_EVENT_LAUNCHED, node, nullptr);
    // A hook that cancelled the order has published it and ended it.
    if (node->dead) return MATCHER_OK;
    publish_order(self, node->order_obj);
    // Tested again because publishing also runs host code, which may have cancelled the order or
    // reset the matcher.
    if (!node->dead) try_instant_fill(self, node);
    return MATCHER_OK;
}

int c_matcher_cancel_order(matcher *self, const long_md_id *order_id) noexcept {
    if (self == nullptr || order_id == nullptr) return MATCHER_NULL_ARGUMENT;
    matcher_order_node *node = c_matcher_find_order(self, order_id);
    if (node == nullptr) return MATCHER_NOT_FOUND;
    EntryScope scope(self);
    cancel_node(self, node);
    return MATCHER_OK;
}

void c_matcher_eod(matcher *self) noexcept {
    if (self == nullptr) return;
    EntryScope scope(self);
    for (matcher_order_node *node = self->working; node != nullptr;) {
        // The next node is taken before the cancel, whose hooks may cancel further orders or reset
        // the matcher; those nodes stay readable and are passed over as dead. An order launched by
        // a hook goes in at the head, behind this walk, and stays working.
        matcher_order_node *next = node->next;
        if (!node->dead) {
            if (matcher_order_node *found = c_matcher_find_order(self, &node->order_id)) cancel_node(self, found);
        }
        node = next;
    }
}
