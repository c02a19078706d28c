// The side table that keeps a record block alive while views into it exist.
#include <gtest/gtest.h>

#include <cstdlib>

#include "exchange_profile/record_keeper.h"

namespace keeper = vantorra::exchange_profile::record_keeper;

namespace {

// Stand-ins for Python objects: only their addresses are used as keys.
int view_a, view_b, bare_view;

void *new_block() { return std::calloc(1, 40); }

TEST(RecordKeeper, BlockWithoutViewsIsFreedByItsOwnerAndNeverRegistered) {
    void *block = new_block();
    keeper::release_owner(block);  // ASan reports a leak if this did not free
    EXPECT_EQ(keeper::registered_blocks(), 0u);
}

TEST(RecordKeeper, ViewsKeepTheBlockUntilTheLastHolderIsGone) {
    // Orders of release: owner first, views first, interleaved.
    const int orders[][3] = {{0, 1, 2}, {1, 2, 0}, {1, 0, 2}};
    for (const auto &order : orders) {
        auto *block = static_cast<char *>(new_block());
        ASSERT_TRUE(keeper::attach_view(&view_a, block, block, 40));
        ASSERT_TRUE(keeper::attach_view(&view_b, block + 16, nullptr));  // a view of the view, interior
        EXPECT_EQ(keeper::registered_blocks(), 1u);
        for (int step : order) {
            EXPECT_EQ(keeper::registered_blocks(), 1u);
            block[0] = 1;  // still writable: ASan would flag a use after free
            if (step == 0) keeper::release_owner(block);
            if (step == 1) keeper::release_view(&view_a);
            if (step == 2) keeper::release_view(&view_b);
        }
        EXPECT_EQ(keeper::registered_blocks(), 0u);
    }
}

TEST(RecordKeeper, UnknownPointersStayBareAndRepeatsAreHarmless) {
    int library_record = 0;
    ASSERT_TRUE(keeper::attach_view(&bare_view, &library_record, nullptr));
    EXPECT_EQ(keeper::registered_blocks(), 0u);
    keeper::release_view(&bare_view);  // never attached: nothing happens

    auto *block = static_cast<char *>(new_block());
    ASSERT_TRUE(keeper::attach_view(&view_a, block, block, 40));
    ASSERT_TRUE(keeper::attach_view(&view_a, block, block, 40));  // attached once only
    // one past the end lies outside the block
    ASSERT_TRUE(keeper::attach_view(&bare_view, block + 40, nullptr));
    keeper::release_owner(block);
    keeper::release_owner(block);  // a second release of the owner is ignored
    EXPECT_EQ(keeper::registered_blocks(), 1u);
    keeper::release_view(&bare_view);
    EXPECT_EQ(keeper::registered_blocks(), 1u);
    keeper::release_view(&view_a);
    EXPECT_EQ(keeper::registered_blocks(), 0u);
}

}  // namespace
