// The matcher: the C state of one simulated exchange for one instrument. It
// keeps a clock and a last price, the matching configuration, a generator,
// the working orders, the hooks it reports to and one scratch trade report.
// Plain C++ on the shared records (no Python): the object that owns the
// matcher supplies reference counting and publishing through matcher_host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/allocator_protocol.h"
#include "abi/md_records.h"

extern "C" {

struct matcher;
struct matcher_order_node;
struct matcher_binding;  // the event-engine binding, made and read by its owner

// Hook events.
enum : uint32_t {
    MATCHER_EVENT_FILL = 0,      // the report argument is the scratch report
    MATCHER_EVENT_CANCELED = 1,  // report NULL
    MATCHER_EVENT_LAUNCHED = 2,  // report NULL
};

// Order states the matcher writes in md_instruction.order_state. States 4,
// 5, 6 and 8 can fill.
enum : uint32_t {
    MATCHER_STATE_PLACED = 5,
    MATCHER_STATE_PARTIAL = 6,
    MATCHER_STATE_FILLED = 7,
    MATCHER_STATE_CANCELED = 9,
};

// Return codes.
enum : int {
    MATCHER_OK = 0,
    MATCHER_NULL_ARGUMENT = -1,
    MATCHER_DUPLICATE = -2,
    MATCHER_NOT_FOUND = -3,
    MATCHER_NO_MEMORY = -6,
};

typedef void (*matcher_hook_fn)(matcher *self, uint32_t event, matcher_order_node *node, md_report *report,
                                void *user) noexcept;

// What the owner lends the matcher. Every entry may be NULL (a no-op).
// `retain`/`release` take and drop one reference to an order object or to
// `owner`; the publish calls and `unbind` run only while `binding` is set.
struct matcher_host {
    void *owner;  // kept alive by every entry point that calls hooks
    void (*retain)(void *object) noexcept;
    void (*release)(void *object) noexcept;
    int (*publish_report)(matcher *self, md_report *report) noexcept;
    void (*publish_order)(matcher *self, void *order_obj) noexcept;
    int (*unbind)(matcher *self) noexcept;
};

struct matcher_config {
    double fee_rate;
    uint8_t instant_fill;  // any non-zero value is on
    double lag_ts;
    uint64_t lag_n_transaction;
    double hit_prob;
    double slippery_rate;
    uint8_t incremental_order_volume;  // any non-zero value is on
    uint64_t seed;                     // 0: from the process id and the clock
};

// One working order; calloc'd at launch.
struct matcher_order_node {
    long_md_id order_id;        // the instruction's, copied at launch
    md_instruction *record;     // not owned; updated in place
    void *order_obj;            // one reference held; may be NULL
    uint64_t count_at_placement;
    matcher_order_node *next;
    // Unlinked while the matcher was busy: freed when it is idle again. A
    // scan positioned on the node still follows `next`.
    uint8_t dead;
    matcher_order_node *next_dead;
};

struct matcher_hook {
    matcher_hook_fn fn;
    void *user;
    void *handle;  // the node's own address
    matcher_hook *next;
    uint8_t dead;  // as for order nodes
    matcher_hook *next_dead;
};

struct matcher {
    allocator_protocol *allocator;  // NULL, or `descriptor` once a record was seen
    double timestamp;
    double last_price;
    uint64_t transaction_count;
    uint64_t seed;
    uint64_t rng_state;
    double fee_rate;
    uint8_t instant_fill;
    double lag_ts;
    uint64_t lag_n_transaction;
    double hit_prob;
    double slippery_rate;
    uint8_t incremental_order_volume;
    matcher_order_node *working;  // newest first
    uint64_t n_working;
    uint64_t n_done;
    matcher_hook *hooks;  // registration order
    matcher_binding *binding;
    md_report report;  // scratch report of the last fill; record views point at it
    matcher_host host;
    // The descriptor part of the first record's header, owned here so that
    // messages never go through a header that may since have been released.
    allocator_protocol descriptor;
    uint32_t busy;  // depth of entry points running
    matcher_order_node *dead_nodes;
    matcher_hook *dead_hooks;
};

// Requests the matcher block (C heap, c_ap_request with no descriptor) and
// sets it up: configuration, `host`, the owner's hook `owner_hook` (user
// pointer host->owner; none when NULL), then the seed. NULL when the block
// cannot be had. *owner_hook_handle (when given) gets the hook's handle, NULL
// when the hook could not be allocated (-6: the matcher is made and must be
// released). Release: c_matcher_free, then c_ap_free on the block.
matcher *c_matcher_create(const matcher_config *config, const matcher_host *host, matcher_hook_fn owner_hook,
                          void **owner_hook_handle) noexcept;
// Releases the nodes, the hooks and the binding, not the block; NULL does
// nothing. Must not run inside an entry point of the same matcher.
void c_matcher_free(matcher *self) noexcept;
// Empties the matcher: no working order, clock, count and report zero, last
// price NaN, the draws restarted from `seed`; keeps the configuration, hooks
// and binding. No hook runs.
void c_matcher_reset(matcher *self) noexcept;
void c_matcher_seed(matcher *self, uint64_t seed) noexcept;

// The hook's handle, NULL when it cannot be allocated (-6).
void *c_matcher_add_hook(matcher *self, matcher_hook_fn fn, void *user) noexcept;
void c_matcher_remove_hook(matcher *self, void *handle) noexcept;
void c_matcher_notify(matcher *self, uint32_t event, matcher_order_node *node, md_report *report) noexcept;

// The working node whose stored identifier equals `order_id`; NULL when none.
matcher_order_node *c_matcher_find_order(matcher *self, const long_md_id *order_id) noexcept;
int c_matcher_launch_order(matcher *self, md_instruction *record, void *order_obj) noexcept;
int c_matcher_cancel_order(matcher *self, const long_md_id *order_id) noexcept;
void c_matcher_eod(matcher *self) noexcept;

// Feeds one record: moves the clock and the last price and matches it
// against every working order. 0, or -1 for a NULL argument.
int c_matcher_on_market_data(matcher *self, const md_variant *record) noexcept;
// One fill attempt of one order: quantity NaN takes the whole remainder,
// price NaN means the record gives none.
void c_matcher_fill(matcher *self, matcher_order_node *node, double quantity, double price) noexcept;
void c_matcher_match_book(matcher *self, const md_tick *tick) noexcept;

}  // extern "C"

static_assert(offsetof(matcher, report) % 8 == 0, "a record view points at the scratch report");
static_assert(offsetof(matcher, descriptor) % alignof(allocator_protocol) == 0);
static_assert(offsetof(matcher_order_node, order_id) == 0 && offsetof(matcher_order_node, record) == 136);
