// Hooks that re-enter the matcher (cancel, end of day, reset, hook removal,
// dropping the owner) from inside a fill or a notification, and bad input:
// NaN and infinite prices and volumes, zero and negative sizes, huge lags,
// a lowered transaction count, and completion through rounded sums.
#include "test_matcher_support.h"

using namespace matcher_test;

namespace {

matcher_config seeded(double hit_prob = 1.0) {
    matcher_config config = Harness::defaults();
    config.hit_prob = hit_prob;
    return config;
}

// The newer order's fill cancels the older one, which the scan has already
// taken as its next node.
TEST(MatcherFaults, HookCancelsTheOrderTheScanHoldsNext) {
    Harness h;
    Order &older = h.launch(kLong, 5, 100, 1);
    h.launch(kLong, 5, 100, 2);
    h.on_event = [&](Harness &harness, const Event &e, matcher_order_node *) {
        if (e.event == MATCHER_EVENT_FILL && e.oid == 2) c_matcher_cancel_order(harness.m, older.id());
    };
    h.feed(tx(99, 5, kLong));
    ASSERT_EQ(h.fills().size(), 1u);
    EXPECT_EQ(h.fills()[0].oid, 2u);
    EXPECT_EQ(older->order_state, MATCHER_STATE_CANCELED);
    EXPECT_EQ(older->filled_volume, 0.0);
    EXPECT_EQ(h.m->n_working, 0u);
    EXPECT_EQ(h.m->n_done, 2u);
    EXPECT_EQ(h.m->busy, 0u);
    EXPECT_EQ(h.m->dead_nodes, nullptr);
}

// A hook cancels the order whose fill completes it: the fill must not unlink
// it a second time.
TEST(MatcherFaults, HookCancelsTheOrderItsFillCompletes) {
    Harness h;
    h.bind();
    Order &o = h.launch(kLong, 1, 100);
    h.on_event = [&](Harness &harness, const Event &e, matcher_order_node *) {
        if (e.event == MATCHER_EVENT_FILL) c_matcher_cancel_order(harness.m, o.id());
    };
    h.published.clear();
    h.feed(tx(99, 1, kLong));
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
    EXPECT_EQ(h.events.back().event, MATCHER_EVENT_CANCELED);
    EXPECT_EQ(h.m->n_working, 0u);
    EXPECT_EQ(h.m->n_done, 1u);
    EXPECT_EQ(h.published, Published{"order 1"});  // the cancel's; the order is gone when the hooks return
}

// A hook cancels an order as its launch is announced: the launch neither
// publishes it again nor tries the instant fill.
TEST(MatcherFaults, HookCancelsTheOrderItsLaunchAnnounces) {
    matcher_config config = Harness::defaults();
    config.instant_fill = 1;
    Harness h(config);
    h.bind();
    h.feed(tx(99, 1, kLong));
    h.on_event = [&](Harness &harness, const Event &e, matcher_order_node *node) {
        if (e.event == MATCHER_EVENT_LAUNCHED) c_matcher_cancel_order(harness.m, &node->order_id);
    };
    Order &o = h.launch(kLong, 1, 100);
    EXPECT_EQ(o->order_state, MATCHER_STATE_CANCELED);
    EXPECT_TRUE(h.fills().empty());
    EXPECT_EQ(h.published, Published{"order 1"});
    EXPECT_EQ(h.m->n_working, 0u);
}

// An order launched without an object is matched and reported, but there is
// no order object to publish: only its report goes out.
TEST(MatcherFaults, OrderWithoutAnObjectPublishesOnlyItsReport) {
    Harness h;
    h.bind();
    Order &o = h.add(kLong, 1, 100);
    ASSERT_EQ(c_matcher_launch_order(h.m, o.record.get(), nullptr), 0);
    h.feed(tx(99, 1, kLong));
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
    EXPECT_EQ(h.published, Published{"report 1"});
}

TEST(MatcherFaults, HookEndsTheDayOrResetsDuringAFill) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "end of day");
        Harness h;
        Order &a = h.launch(kLong, 5, 100, 1);
        Order &b = h.launch(kLong, 5, 100, 2);
        Order &c = h.launch(kLong, 5, 100, 3);
        h.on_event = [&](Harness &harness, const Event &e, matcher_order_node *) {
            if (e.event != MATCHER_EVENT_FILL) return;
            if (reset) {
                c_matcher_reset(harness.m);
                EXPECT_EQ(harness.m->busy, 3u);  // the scan, the fill and the notification
            } else {
                c_matcher_eod(harness.m);
            }
        };
        h.feed(tx(99, 1, kLong));
        ASSERT_EQ(h.fills().size(), 1u);  // the newest; the others are gone before the scan reaches them
        EXPECT_EQ(h.fills()[0].oid, 3u);
        EXPECT_EQ(h.m->n_working, 0u);
        EXPECT_EQ(h.m->busy, 0u);
        EXPECT_EQ(h.m->dead_nodes, nullptr);
        const uint32_t ended = reset ? MATCHER_STATE_PLACED : MATCHER_STATE_CANCELED;
        EXPECT_EQ(a->order_state, ended);
        EXPECT_EQ(b->order_state, ended);
        EXPECT_EQ(c->order_state, reset ? MATCHER_STATE_PARTIAL : MATCHER_STATE_CANCELED);
        h.on_event = nullptr;
        h.launch(kLong, 1, 100, 4);  // still usable
        h.feed(tx(99, 1, kLong));
        EXPECT_EQ(h.m->n_working, 0u);
    }
}

TEST(MatcherFaults, HooksRemovedDuringANotification) {
    Harness h;
    struct Later {
        int calls = 0;
        void *handle = nullptr;
    } later, self_removing;
    auto count = [](matcher *, uint32_t, matcher_order_node *, md_report *, void *user) noexcept {
        ++static_cast<Later *>(user)->calls;
    };
    auto remove_self = [](matcher *m, uint32_t, matcher_order_node *, md_report *, void *user) noexcept {
        auto *state = static_cast<Later *>(user);
        ++state->calls;
        c_matcher_remove_hook(m, state->handle);
    };
    later.handle = c_matcher_add_hook(h.m, count, &later);
    self_removing.handle = c_matcher_add_hook(h.m, remove_self, &self_removing);
    // The owner's hook removes the next one, which the walk has already read
    // as its next.
    h.on_event = [&](Harness &harness, const Event &, matcher_order_node *) {
        c_matcher_remove_hook(harness.m, later.handle);
    };
    h.launch(kLong, 1, 100);
    EXPECT_EQ(self_removing.calls, 1);
    EXPECT_EQ(later.calls, 0);
    EXPECT_EQ(h.m->dead_hooks, nullptr);
    h.feed(tx(99, 1, kLong));
    EXPECT_EQ(self_removing.calls, 1);
    EXPECT_EQ(h.m->hooks->next, nullptr);
}

// The owner's last reference goes during a fill; the matcher is released by
// the owner when the entry point lets go of it, and nothing touches it after.
TEST(MatcherFaults, OwnerDroppedInsideAHookFreesTheMatcherLast) {
    struct Owner {
        int refs = 1;
        matcher *m = nullptr;
        std::vector<int> events;
    } owner;
    matcher_host host{};
    host.owner = &owner;
    host.retain = [](void *object) noexcept { ++static_cast<Owner *>(object)->refs; };
    host.release = [](void *object) noexcept {
        auto *o = static_cast<Owner *>(object);
        if (--o->refs == 0) {
            c_matcher_free(o->m);
            c_ap_free(o->m);
            o->m = nullptr;
        }
    };
    auto hook = [](matcher *m, uint32_t event, matcher_order_node *, md_report *, void *user) noexcept {
        auto *o = static_cast<Owner *>(user);
        o->events.push_back(static_cast<int>(event));
        if (event == MATCHER_EVENT_FILL) m->host.release(o);  // the owner's own reference
    };
    matcher_config config = Harness::defaults();
    owner.m = c_matcher_create(&config, &host, hook, nullptr);
    ASSERT_NE(owner.m, nullptr);
    auto o = order(kLong, 2, 100);
    ASSERT_EQ(c_matcher_launch_order(owner.m, o->record.get(), nullptr), 0);
    auto trade = tx(99, 1, kLong);
    ASSERT_EQ(c_matcher_on_market_data(owner.m, reinterpret_cast<md_variant *>(trade.get())), 0);
    EXPECT_EQ(owner.m, nullptr);
    EXPECT_EQ(owner.refs, 0);
    EXPECT_EQ(owner.events, (std::vector<int>{MATCHER_EVENT_LAUNCHED, MATCHER_EVENT_FILL}));
}

// Records that must not fill: no report, nothing added to the order, the
// order still working. A draw already taken stays taken.
TEST(MatcherFaults, BadPricesAndSizesNeverFill) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    using Feed = std::function<void(Harness &)>;
    auto feed_book = [](std::vector<Level> asks) {
        return Feed([=](Harness &h) {
            FullTick tick({}, asks);
            ASSERT_EQ(c_matcher_on_market_data(h.m, tick.variant()), 0);
        });
    };
    struct Case {
        const char *what;
        double limit;
        double volume;
        Feed feed;
        int draws;
    };
    const Case cases[] = {
        {"tx NaN price, market", kNaN, 5, [](Harness &h) { h.feed(tx(kNaN, 1, kLong)); }, 1},
        {"tx infinite price, market", kNaN, 5, [](Harness &h) { h.feed(tx(kInf, 1, kLong)); }, 1},
        {"tx NaN volume", 100, 5, [](Harness &h) { h.feed(tx(99, kNaN, kLong)); }, 0},
        {"tx zero volume", 100, 5, [](Harness &h) { h.feed(tx(99, 0, kLong)); }, 0},
        {"tx negative volume", 100, 5, [](Harness &h) { h.feed(tx(99, -1, kLong)); }, 0},
        {"flow NaN volume", 100, 5, [](Harness &h) { h.feed(flow(99, kNaN, kLong)); }, 0},
        {"lite NaN ask, market", kNaN, 5, [](Harness &h) { h.feed(lite(99, 1, kNaN, 1)); }, 1},
        {"lite NaN size", 100, 5, [](Harness &h) { h.feed(lite(99, 1, 99, kNaN)); }, 0},
        {"book NaN price", kNaN, 5, feed_book({{kNaN, 5}}), 0},
        {"book NaN volume", kNaN, 5, feed_book({{100, kNaN}}), 0},
        {"book negative volume", kNaN, 5, feed_book({{100, -2}}), 0},
        {"book infinite price", kNaN, 5, feed_book({{kInf, 2}}), 1},
        {"bar without volume, market", kNaN, 5, [](Harness &h) { h.feed(bar(10, 9, 0, 950)); }, 0},
        {"bar NaN limits", 9.5, 5, [](Harness &h) { h.feed(bar(kNaN, kNaN, 1, 9)); }, 0},
        {"order NaN volume", 100, kNaN, [](Harness &h) { h.feed(tx(99, 1, kLong)); }, 1},
        {"order zero volume", 100, 0, [](Harness &h) { h.feed(tx(99, 1, kLong)); }, 1},
        {"order infinite volume, whole remainder", 9.5, kInf, [](Harness &h) { h.feed(bar(10, 9, 1, 9)); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(seeded(0.999999));  // draws, and fills on every draw of this seed's start
        Order &o = h.launch(kLong, c.volume, c.limit);
        c.feed(h);
        EXPECT_TRUE(h.fills().empty());
        EXPECT_EQ(o->filled_volume, 0.0);
        EXPECT_EQ(o->filled_notional, 0.0);
        EXPECT_EQ(o->fee, 0.0);
        EXPECT_EQ(o->order_state, MATCHER_STATE_PLACED);
        EXPECT_EQ(h.m->n_working, 1u);
        EXPECT_EQ(h.m->rng_state, state_after_draws(1, c.draws));
    }
}

TEST(MatcherFaults, HugeLagsAndALoweredTransactionCount) {
    matcher_config config = Harness::defaults();
    config.lag_ts = 1e300;
    Harness timed(config);
    timed.launch(kLong, 1, 100);
    timed.feed(tx(99, 1, kLong, 1e299));
    EXPECT_TRUE(timed.fills().empty());

    config = Harness::defaults();
    config.lag_n_transaction = UINT64_MAX;
    Harness counted(config);
    counted.launch(kLong, 1, 100);
    for (int i = 0; i < 3; ++i) counted.feed(tx(99, 1, kLong));
    EXPECT_TRUE(counted.fills().empty());

    // A count set below the order's placement counts no transactions since
    // then (never a wrapped difference past any lag): the lag runs from the
    // placement's count again.
    config.lag_n_transaction = 2;
    Harness lowered(config);
    lowered.feed(tx(99, 1, kLong));
    lowered.feed(tx(99, 1, kLong));
    Order &o = lowered.launch(kLong, 1, 100);
    ASSERT_EQ(lowered.m->working->count_at_placement, 2u);
    lowered.m->transaction_count = 0;
    for (int i = 0; i < 3; ++i) lowered.feed(tx(99, 1, kLong));  // counts 1, 2, 3: at most 1 since placement
    EXPECT_EQ(o->order_state, MATCHER_STATE_PLACED);
    lowered.feed(tx(99, 1, kLong));  // count 4: the lag of 2 has passed
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
}

// 64.85 + (415.271 - 64.85) rounds to 415.2710000000001: taking the whole
// remainder must still complete the order.
TEST(MatcherFaults, CompletionThroughARoundedSum) {
    Harness h;
    Order &o = h.launch(kLong, 415.271, 200);
    h.feed(lite(99, 1, 100, 64.85));
    EXPECT_EQ(o->order_state, MATCHER_STATE_PARTIAL);
    h.feed(lite(99, 1, 100, 1000));
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
    EXPECT_EQ(o->filled_volume, 415.271);
    EXPECT_EQ(h.m->n_working, 0u);
    EXPECT_DOUBLE_EQ(h.fills().back().report.volume, 415.271 - 64.85);
}

}  // namespace
