// The matcher's lifetime and order operations: creation, launch and its
// refusals, cancel, end of day, identifier equality by type, hooks, seeding
// and reset, and the descriptor the matcher keeps for its messages.
#include <unistd.h>

#include <ctime>

#include "platform/lumic/lumic_core.h"
#include "test_matcher_support.h"

using namespace matcher_test;

namespace {

// The configuration is filled by position with a different value in each slot, so two swapped
// fields would show up. The 7 and the 9 land on instant_fill and incremental_order_volume, and
// both must read back as 1.
TEST(MatcherCore, CreationSetsTheConfigurationAndSeeds) {
    matcher_config config{0.5, 7, 2.0, 3, 0.25, 1e-3, 9, 42};
    Harness h(config);
    matcher *m = h.m;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->allocator, nullptr);
    // NaN compares unequal even to itself, so an unset last price can only be checked with isnan.
    EXPECT_TRUE(std::isnan(m->last_price));
    EXPECT_EQ(m->timestamp, 0.0);
    EXPECT_EQ(m->fee_rate, 0.5);
    EXPECT_EQ(m->instant_fill, 1);  // flags forced to 0 or 1
    EXPECT_EQ(m->incremental_order_volume, 1);
    EXPECT_EQ(m->lag_ts, 2.0);
    EXPECT_EQ(m->lag_n_transaction, 3u);
    EXPECT_EQ(m->hit_prob, 0.25);
    EXPECT_EQ(m->slippery_rate, 1e-3);
    EXPECT_EQ(m->seed, 42u);
    EXPECT_EQ(m->rng_state, 42u);
    EXPECT_EQ(m->hooks->handle, h.hook_handle);
    EXPECT_EQ(m->hooks->user, &h.owner_);
    EXPECT_EQ(m->hooks->next, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&m->report) % 8, 0u);
    EXPECT_EQ(c_ap_protocol_from_ptr(m)->size, sizeof(matcher));
}

TEST(MatcherCore, LaunchMakesTheOrderWorkingAndPublishesIt) {
    Harness h;
    h.bind();
    // A trade fed before the launch moves the matcher's clock to 990 and its transaction count to
    // 1. The launch then copies both, as placed_ts and as count_at_placement.
    h.feed(tx(99, 1, kLong, 990));
    Order &o = h.launch(kLong, 1, 100);
    EXPECT_EQ(o->order_state, MATCHER_STATE_PLACED);
    EXPECT_EQ(o->placed_ts, 990.0);
    // One reference is the test's own and the other is held by the matcher while the order works.
    // A cancel gives the second one back.
    EXPECT_EQ(o.object.refs, 2);
    ASSERT_EQ(h.m->n_working, 1u);
    // The node points at the caller's record instead of a copy, so state written by the matcher is
    // visible through the order, and the record must outlive its time in the list.
    EXPECT_EQ(h.m->working->record, o.record.get());
    EXPECT_EQ(h.m->working->count_at_placement, 1u);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].event, MATCHER_EVENT_LAUNCHED);
    EXPECT_EQ(h.published, Published{"order 1"});
}

TEST(MatcherCore, RefusalsChangeNothing) {
    Harness h;
    h.bind();
    Order &o = h.launch(kLong, 1, 100, 7);
    const md_instruction before = *o.record;
    // The same record is launched again while its id 7 is still working. The byte comparison after
    // it shows that the refusal comes before any write to the record, including its state and
    // placement time.
    EXPECT_EQ(h.launch(o), MATCHER_DUPLICATE);
    EXPECT_EQ(std::memcmp(&before, o.record.get(), sizeof before), 0);
    EXPECT_EQ(c_matcher_launch_order(nullptr, o.record.get(), nullptr), MATCHER_NULL_ARGUMENT);
    EXPECT_EQ(c_matcher_launch_order(h.m, nullptr, nullptr), MATCHER_NULL_ARGUMENT);
    // Only an instruction record is an order: any other type is refused untouched.
    for (uint32_t dtype : {0u, 20u, 50u, 52u}) {  // none, transaction, report, past the known types
        // Id 9 is not working, so a refusal here can only come from the record type. Had the
        // duplicate check been the cause, the result would be MATCHER_DUPLICATE.
        Order &other = h.add(kLong, 1, 100, 9);
        other.record->meta.dtype = static_cast<md_data_type>(dtype);
        const md_instruction untouched = *other.record;
        EXPECT_EQ(h.launch(other), MATCHER_NULL_ARGUMENT) << dtype;
        EXPECT_EQ(std::memcmp(&untouched, other.record.get(), sizeof untouched), 0) << dtype;
    }
    EXPECT_EQ(c_matcher_cancel_order(h.m, nullptr), MATCHER_NULL_ARGUMENT);
    const long_md_id unknown = int_id(8);
    EXPECT_EQ(c_matcher_cancel_order(h.m, &unknown), MATCHER_NOT_FOUND);
    EXPECT_EQ(c_matcher_find_order(h.m, nullptr), nullptr);
    EXPECT_EQ(c_matcher_on_market_data(h.m, nullptr), MATCHER_NULL_ARGUMENT);
    EXPECT_EQ(c_matcher_on_market_data(nullptr, nullptr), MATCHER_NULL_ARGUMENT);
    // These calls return no status, so the test is that they come back at all and that the three
    // counts below still show just the first launch.
    c_matcher_fill(h.m, nullptr, 1, 1);
    c_matcher_fill(nullptr, h.m->working, 1, 1);
    c_matcher_match_book(h.m, nullptr);
    c_matcher_eod(nullptr);
    c_matcher_reset(nullptr);
    c_matcher_free(nullptr);
    EXPECT_EQ(h.m->n_working, 1u);
    EXPECT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.published.size(), 1u);
}

// Which bytes make two identifiers the same order is the stored type's rule.
TEST(MatcherCore, EqualIdentifiersByType) {
    struct Case {
        uint32_t id_type;
        // Both ids start out identical and exactly one byte of the second is changed. The matcher
        // calls them duplicates only if that byte lies outside what the type compares: for
        // MD_ID_UINT64 a change in byte 7 makes a new order, while one in byte 8 is ignored.
        size_t changed_byte;  // in data, of the second id
        bool same;
    };
    const Case cases[] = {
        {MD_ID_UINT64, 8, true},   {MD_ID_UINT64, 7, false}, {MD_ID_INT64, 100, true},
        {MD_ID_UINT128, 15, false}, {MD_ID_UINT128, 16, true}, {MD_ID_TEXT, 4, true},  // after the NUL
        {MD_ID_TEXT, 2, false},     {MD_ID_BYTES, 127, false}, {MD_ID_RANDOM, 127, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id type " << c.id_type << ", byte " << c.changed_byte);
        Harness h;
        Order &first = h.add(kLong, 1, 100, 1);
        Order &second = h.add(kLong, 1, 100, 1);
        for (Order *o : {&first, &second}) {
            o->record->order_id = long_md_id{};
            o->record->order_id.id_type = c.id_type;
            // Four bytes take in the terminating NUL at index 3. For a text id, index 2 is
            // therefore part of the string and index 4 is past its end.
            std::memcpy(o->record->order_id.data, "abc", 4);
        }
        // XOR with a nonzero value changes the byte whatever it held before, so the ids are sure
        // to differ there.
        second->order_id.data[c.changed_byte] ^= 0x5A;
        ASSERT_EQ(h.launch(first), 0);
        EXPECT_EQ(h.launch(second), c.same ? MATCHER_DUPLICATE : 0);
        EXPECT_EQ(second->order_state, c.same ? 4u : MATCHER_STATE_PLACED);
        EXPECT_EQ(h.m->n_working, c.same ? 1u : 2u);
    }
}

TEST(MatcherCore, CancelEndsTheOrderOnce) {
    Harness h;
    h.bind();
    h.feed(tx(99, 1, kLong, 1005));
    Order &o = h.launch(kLong, 1, 98);
    EXPECT_EQ(c_matcher_cancel_order(h.m, o.id()), 0);
    EXPECT_EQ(o->order_state, MATCHER_STATE_CANCELED);
    EXPECT_EQ(o->canceled_ts, 1005.0);
    EXPECT_EQ(o.object.refs, 1);
    EXPECT_EQ(h.m->n_working, 0u);
    EXPECT_EQ(h.m->n_done, 1u);
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[1].event, MATCHER_EVENT_CANCELED);
    EXPECT_TRUE(h.events[1].listed);
    EXPECT_EQ(h.published, (Published{"order 1", "order 1"}));
    // A finished order can no longer be found by its id, so a second cancel cannot release the
    // reference or count the order as done again.
    EXPECT_EQ(c_matcher_cancel_order(h.m, o.id()), MATCHER_NOT_FOUND);
}

TEST(MatcherCore, CancelOfAFilledRecordKeepsItsStateAndTimes) {
    Harness h;
    h.feed(tx(99, 1, kLong, 1005));
    Order &o = h.launch(kLong, 1, 98);
    // The state is set straight on the shared record, behind the matcher's back. The cancel must
    // still unlink the node and notify the hooks, but it may not overwrite a filled state or stamp
    // canceled_ts.
    o->order_state = MATCHER_STATE_FILLED;
    EXPECT_EQ(c_matcher_cancel_order(h.m, o.id()), 0);
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
    EXPECT_EQ(o->canceled_ts, 0.0);
    EXPECT_EQ(h.events.back().event, MATCHER_EVENT_CANCELED);
    EXPECT_EQ(h.m->n_working, 0u);
}

TEST(MatcherCore, EndOfDayCancelsNewestFirst) {
    Harness h;
    h.bind();
    for (uint64_t oid : {1, 2, 3}) h.launch(kLong, 1, 98, oid);
    // Drops what the three launches recorded, so the checks below see only the end of day.
    h.published.clear();
    h.events.clear();
    c_matcher_eod(h.m);
    ASSERT_EQ(h.events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(h.events[i].event, MATCHER_EVENT_CANCELED);
        // Ids were launched as 1, 2, 3, so index 0 must hold 3 and index 2 must hold 1.
        EXPECT_EQ(h.events[i].oid, 3 - i);
    }
    EXPECT_EQ(h.published, (Published{"order 3", "order 2", "order 1"}));
    EXPECT_EQ(h.m->n_working, 0u);
    EXPECT_EQ(h.m->n_done, 3u);
}

TEST(MatcherCore, HooksRunInRegistrationOrderAndRemoveByHandle) {
    Harness h;
    std::vector<std::string> calls;
    auto hook = [](matcher *, uint32_t event, matcher_order_node *, md_report *, void *user) noexcept {
        static_cast<std::vector<std::string> *>(user)->push_back("second " + std::to_string(event));
    };
    void *second = c_matcher_add_hook(h.m, hook, &calls);
    ASSERT_NE(second, nullptr);
    h.on_event = [&](Harness &, const Event &e, matcher_order_node *) {
        calls.push_back("first " + std::to_string(e.event));
    };
    // A volume of 2 against a trade of 1 leaves a remainder, so the order is still working when
    // the cancel comes. That gives one launch, one fill and one cancel, events 2, 0 and 1, each
    // seen by both hooks in turn.
    Order &o = h.launch(kLong, 2, 100);
    h.feed(tx(99, 1, kLong));
    c_matcher_cancel_order(h.m, o.id());
    EXPECT_EQ(calls, (std::vector<std::string>{"first 2", "second 2", "first 0", "second 0", "first 1", "second 1"}));

    int unknown = 0;
    c_matcher_remove_hook(h.m, &unknown);  // matches none: nothing changes
    c_matcher_remove_hook(h.m, second);
    calls.clear();
    h.launch(kLong, 2, 100, 2);
    EXPECT_EQ(calls, std::vector<std::string>{"first 2"});
}

TEST(MatcherCore, FreeReleasesNodesHooksAndTheBinding) {
    Harness h;
    h.bind();
    Order &a = h.launch(kLong, 1, 98, 1);
    Order &b = h.launch(kLong, 1, 98, 2);
    // A hook without a callback still gets a node in the list, which the free has to release as
    // well.
    ASSERT_NE(c_matcher_add_hook(h.m, nullptr, nullptr), nullptr);
    h.events.clear();
    // This releases what the matcher holds but not the matcher's own memory, which is why its
    // fields can still be read below. Freeing is not cancelling: no hook runs and the records stay
    // placed.
    c_matcher_free(h.m);
    EXPECT_EQ(a.object.refs, 1);
    EXPECT_EQ(b.object.refs, 1);
    EXPECT_EQ(h.m->working, nullptr);
    EXPECT_EQ(h.m->n_working, 0u);
    EXPECT_EQ(h.m->hooks, nullptr);
    EXPECT_EQ(h.m->binding, nullptr);  // through the host's unbind
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(a->order_state, MATCHER_STATE_PLACED);  // records keep their state
}

TEST(MatcherCore, EqualSeedsReplayAndResetRestarts) {
    auto trade_ids = [](Harness &h) {
        // A volume of 10 outlasts two trades of 1, so the same order yields two fills and two
        // trade ids in a row.
        h.launch(kLong, 10, 100, 1, 1000);
        h.feed(tx(99, 1, kLong));
        h.feed(tx(99, 1, kLong));
        std::vector<std::string> ids;
        for (const Event &e : h.fills()) ids.push_back(e.trade_id());
        h.events.clear();
        return ids;
    };
    const std::vector<std::string> expected{"5dc4014f62cffa4a5da807e59168da02", "a5b76f1461a3174e31b5d3dd0459f5e1"};
    Harness a;
    Harness b;
    EXPECT_EQ(trade_ids(a), expected);
    EXPECT_EQ(trade_ids(b), expected);

    // The binding is attached only now, after the first run, so an empty published list shows that
    // the reset itself published nothing.
    a.bind();
    c_matcher_reset(a.m);
    EXPECT_EQ(a.m->timestamp, 0.0);
    EXPECT_TRUE(std::isnan(a.m->last_price));
    EXPECT_EQ(a.m->transaction_count, 0u);
    EXPECT_EQ(a.m->n_working, 0u);
    EXPECT_EQ(a.m->n_done, 0u);
    EXPECT_EQ(a.m->working, nullptr);
    EXPECT_EQ(a.m->binding, kFakeBinding);
    EXPECT_EQ(a.m->hooks->handle, a.hook_handle);
    EXPECT_EQ(a.m->hit_prob, 1.0);
    EXPECT_EQ(a.m->report.meta.dtype, 0u);
    EXPECT_TRUE(a.events.empty());  // no hook runs
    EXPECT_TRUE(a.published.empty());
    a.m->binding = nullptr;
    // Reset puts the generator back to its seed, so the first trade id repeats. Order id 1 can be
    // launched again because the reset dropped its node.
    EXPECT_EQ(trade_ids(a).front(), expected.front());
}

TEST(MatcherCore, SeedZeroComesFromThePidAndTheClock) {
    matcher_config config = Harness::defaults();
    config.seed = 0;
    const auto before = static_cast<uint64_t>(std::time(nullptr));
    Harness h(config);
    const auto after = static_cast<uint64_t>(std::time(nullptr));
    const auto pid = static_cast<uint64_t>(static_cast<int64_t>(getpid()));
    // For a pid of 5 this is 0x50005 shifted left by 16, or 0x500050000. The clock's seconds are
    // then XORed in.
    const uint64_t high = ((pid << 16) ^ pid) << 16;
    // The configured seed stays 0 and only the generator's state is derived from the pid and the
    // clock.
    EXPECT_EQ(h.m->seed, 0u);
    EXPECT_NE(h.m->rng_state, 0u);
    // The second may tick over while the harness is built, so the clock value from either side is
    // accepted.
    EXPECT_TRUE(h.m->rng_state == (high ^ before) || h.m->rng_state == (high ^ after)) << h.m->rng_state;
}

// The matcher keeps its own copy of the first record's descriptor: requests
// through it outlive that record and never run the record's hooks.
TEST(MatcherCore, DescriptorOutlivesTheFirstRecord) {
    int requests = 0;
    auto count = [](uint32_t event, void *, void *user) noexcept {
        if (event == AP_EVENT_REQUESTED) ++*static_cast<int *>(user);
    };
    Harness h;
    {
        // The record lives only inside this block, so everything after it depends on the matcher's
        // own copy of the descriptor.
        auto first = tx(99, 1, kLong);
        ASSERT_NE(lumic::append_hook(c_ap_protocol_from_ptr(first.get()), count, &requests), nullptr);
        h.feed(first);
    }
    ASSERT_EQ(h.m->allocator, &h.m->descriptor);
    EXPECT_EQ(h.m->descriptor.magic, AP_MAGIC);
    EXPECT_EQ(h.m->descriptor.hooks, nullptr);
    void *message = c_ap_request(64, h.m->allocator);  // reads freed memory without the copy
    ASSERT_NE(message, nullptr);
    c_ap_free(message);
    EXPECT_EQ(requests, 0);
    auto second = tx(99, 1, kLong);
    h.feed(second);
    EXPECT_EQ(h.m->allocator, &h.m->descriptor);  // taken once
}

TEST(MatcherCore, DescriptorCopyNamesTheRecordsAllocator) {
    heap_allocator *heap = lumic::create_heap_allocator(64 * 1024, 128u << 20, 4096);
    allocator_protocol *descriptor = lumic::create_heap_descriptor(heap, true);
    {
        auto o = make_record<md_instruction>(DTYPE_INSTRUCTION, 1000, descriptor);
        o->order_id = int_id(1);
        o->volume = 1;
        Harness h;
        ASSERT_EQ(c_matcher_launch_order(h.m, o.get(), nullptr), 0);
        const allocator_protocol &copy = h.m->descriptor;
        EXPECT_EQ(copy.heap_allocator, heap);
        EXPECT_EQ(copy.with_freelist, 1);
        EXPECT_EQ(copy.locked, 1);
        EXPECT_EQ(copy.with_shm, 0);
        EXPECT_EQ(copy.parent, nullptr);
        void *message = c_ap_request(64, h.m->allocator);
        // A message requested through the copy must come from the same heap as the record, as its
        // own header shows.
        EXPECT_EQ(c_ap_protocol_from_ptr(message)->heap_allocator, heap);
        c_ap_free(message);
        c_matcher_reset(h.m);
        EXPECT_EQ(h.m->allocator, &h.m->descriptor);  // reset keeps it
        EXPECT_EQ(h.m->descriptor.heap_allocator, heap);
    }
    lumic::destroy_descriptor(descriptor);
    lumic::destroy_heap_allocator(heap);
}

}  // namespace
