// One entry of the market-data service's subscription array, as C users of
// the service read it by position. No Python in it: the array's own code is
// plain C++.
#pragma once

#include <cstddef>
#include <cstdint>

// One subscribed ticker. New entries are zeroed.
struct mds_subscription {
    char *ticker;  // the service's own copy (strdup), freed by clear
    double timestamp;
    double market_price;
    uint64_t n_updates;  // the price counts as known only when this is not 0
    uint8_t has_transaction;
    uint8_t has_order;
    uint8_t has_tick_lite;
    uint8_t has_tick;
    uint8_t has_bar;
};

static_assert(sizeof(mds_subscription) == 40);
static_assert(offsetof(mds_subscription, timestamp) == 8);
static_assert(offsetof(mds_subscription, market_price) == 16);
static_assert(offsetof(mds_subscription, n_updates) == 24);
static_assert(offsetof(mds_subscription, has_transaction) == 32);
static_assert(offsetof(mds_subscription, has_bar) == 36);
