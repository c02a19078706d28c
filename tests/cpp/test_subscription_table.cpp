// The service's entry array: capacities 65,535 -> 131,070 -> 262,140 with
// the entries kept, and one record applied to an entry by type: price rule,
// update count and seen flag, with the update kept for a type without a flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/feedhub/subscription_table.h"

namespace table = vantorra::feedhub::subscriptions;

namespace {

TEST(SubscriptionTable, GrowsFrom65535ByDoublingAndKeepsEntries) {
    EXPECT_EQ(table::grown_capacity(0), 65535u);
    EXPECT_EQ(table::grown_capacity(65535), 131070u);
    // Doubling this count still fits in size_t, but the size of that many entries in bytes does
    // not. A capacity of 0 stands for refusal.
    EXPECT_EQ(table::grown_capacity(SIZE_MAX / 2), 0u);

    mds_subscription *buffer = nullptr;
    size_t capacity = 0;
    // A null buffer with capacity 0 is the valid starting state. Growing can move the array, so
    // both variables are passed by address and entries must be reached through buffer again
    // afterwards.
    ASSERT_TRUE(table::grow(&buffer, &capacity));
    EXPECT_EQ(capacity, 65535u);
    buffer[0].ticker = strdup("A");
    // Index 65534 is the last slot of the first array, where a copy that is one entry short would
    // lose data.
    buffer[65534].ticker = strdup("Z");
    buffer[65534].n_updates = 3;
    for (size_t expected : {131070u, 262140u}) {
        ASSERT_TRUE(table::grow(&buffer, &capacity));
        EXPECT_EQ(capacity, expected);
        EXPECT_STREQ(buffer[0].ticker, "A");
        EXPECT_STREQ(buffer[65534].ticker, "Z");
        EXPECT_EQ(buffer[65534].n_updates, 3u);
        // In the first pass this is the first new slot. In the second it is an old one that must
        // still be empty, and the last slot is the new one.
        EXPECT_EQ(buffer[65535].ticker, nullptr);  // new entries start zeroed
        EXPECT_EQ(buffer[capacity - 1].n_updates, 0u);
    }
    // The count of 65535 reaches index 65534, the last entry that holds a ticker.
    table::release(buffer, 65535);
}

// price_offset is the byte position of the price inside the record. 0 can mean no price because
// the tested prices sit at 72 and 104.
struct ApplyCase {
    md_data_type dtype;
    size_t price_offset;  // 0: no price, 0.0 expected
    size_t flag;          // index of the seen flag among the five; 5: none
};

TEST(SubscriptionTable, AppliesPriceCountAndSeenFlagByType) {
    const ApplyCase cases[] = {
        {DTYPE_TRANSACTION, 72, 0}, {DTYPE_ORDER, 72, 1}, {DTYPE_TICK_LITE, 104, 2}, {DTYPE_TICK, 104, 3},
        {DTYPE_BAR, 104, 4},        {DTYPE_REPORT, 72, 5}, {DTYPE_INSTRUCTION, 72, 5}, {DTYPE_UNKNOWN, 0, 5},
        {DTYPE_INTERNAL, 0, 5},     {DTYPE_GENERIC, 0, 5}, {static_cast<md_data_type>(99), 0, 5},
    };
    for (const ApplyCase &c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.dtype));
        alignas(8) unsigned char bytes[sizeof(md_variant)] = {};
        auto *record = reinterpret_cast<md_variant *>(bytes);
        record->meta.dtype = c.dtype;
        record->meta.timestamp = 1700000000.25;
        const double other = 5.5;
        // A decoy of 5.5 goes to both price positions, so reading the wrong one is noticed. For a
        // tick, 104 then holds 12.75 and 72 keeps 5.5; for a type without a price both keep 5.5
        // and the entry must still get 0.0.
        for (size_t offset : {72, 104}) {
            std::memcpy(bytes + offset, &other, sizeof other);
        }
        const double price = 12.75;
        if (c.price_offset != 0) {
            std::memcpy(bytes + c.price_offset, &price, sizeof price);
        }
        mds_subscription entry = {};
        // NaN equals nothing, so a price left unwritten fails the check below even when 0.0 is
        // expected.
        entry.market_price = NAN;
        entry.n_updates = 4;
        // The result tells whether the type has a seen flag. When it is false, the time, count and
        // price are still updated.
        EXPECT_EQ(table::apply(&entry, record), c.flag != 5);
        EXPECT_EQ(entry.timestamp, 1700000000.25);
        EXPECT_EQ(entry.n_updates, 5u);
        EXPECT_EQ(entry.market_price, c.price_offset != 0 ? price : 0.0);
        const uint8_t flags[] = {entry.has_transaction, entry.has_order, entry.has_tick_lite, entry.has_tick,
                                 entry.has_bar};
        for (size_t i = 0; i < 5; ++i) {
            // Index 5 is never reached by the loop, so for types without a flag this demands that
            // all five stay 0.
            EXPECT_EQ(flags[i], i == c.flag ? 1 : 0) << "flag " << i;
        }
    }
}

}  // namespace
