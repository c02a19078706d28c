// Matching by record type and the fill: comparison boundaries, the book walk
// and its average price, bars, lags, hit draws with a fixed seed, the
// instant fill, trade identifiers and the report's arithmetic.
#include "test_matcher_support.h"

using namespace matcher_test;

namespace {

// Launches orders against hand-made market records and checks the price, volume and state of the
// resulting fills. A test builds a config, creates a Harness, launches orders and feeds records;
// the harness hook stores a copy of each report, so fills() is read after feeding. Sequence
// matters: orders are placed at time 1000 by default, and the generator starts at seed 1 and moves
// with hit and identifier draws, so one extra draw would change later fills. This helper starts
// from the harness defaults and turns order flow matching on.
matcher_config config_with(double slippery_rate, double hit_prob = 1.0, double fee_rate = 0.0) {
    matcher_config config = Harness::defaults();
    config.slippery_rate = slippery_rate;
    config.hit_prob = hit_prob;
    config.fee_rate = fee_rate;
    config.incremental_order_volume = 1;
    return config;
}

// Each boundary once per record type: strict for transactions, inclusive for
// order flow, lite ticks and the first book level, half-open bars. Market
// orders: the same side on transactions, the opposite side on order flow.
TEST(MatcherMatching, BoundariesByRecordType) {
    using Feed = std::function<void(Harness &)>;
    // These lambdas capture by value because a Feed runs in the loop below, after the parameters
    // of the call that made it are gone.
    auto feed_tx = [](double p, uint32_t side) { return Feed([=](Harness &h) { h.feed(tx(p, 1, side)); }); };
    auto feed_flow = [](double p, uint32_t side) { return Feed([=](Harness &h) { h.feed(flow(p, 1, side)); }); };
    auto feed_lite = [](double bid, double ask) { return Feed([=](Harness &h) { h.feed(lite(bid, 1, ask, 1)); }); };
    auto feed_book = [](double bid, double ask) {
        return Feed([=](Harness &h) {
            // The record only points to its two books, which the FullTick owns, so the tick must
            // live until the matcher returns. A failing ASSERT leaves this lambda, not the whole
            // test.
            FullTick tick({{bid, 1}}, {{ask, 1}});
            ASSERT_EQ(c_matcher_on_market_data(h.m, tick.variant()), 0);
        });
    };
    // This bar has zero volume and notional, yet its limit rows expect filled orders: the price
    // comes from the high, the low or the limit, not from what was traded.
    auto feed_bar = [](Harness &h) { h.feed(bar(10, 9)); };
    struct Case {
        const char *what;
        uint32_t side;
        double limit;
        Feed feed;
        double price;  // NaN: no fill
    };
    // A better market price wins over the limit: a buy limited at 200 fills at the lite ask of
    // 100. A missing side is not treated alike everywhere: without a limit it takes the bid of 98
    // on a book, but stays unfilled on a lite tick, a transaction or a bar.
    const Case cases[] = {
        {"tx buy at the limit", kLong, 100, feed_tx(100, kLong), kNaN},
        {"tx buy through", kLong, 100, feed_tx(99.99, kShort), 99.99},
        {"tx sell at the limit", kShort, 100, feed_tx(100, kShort), kNaN},
        {"tx sell through", kShort, 100, feed_tx(100.01, kLong), 100.01},
        {"tx no side", kNoSide, 100, feed_tx(99, kLong), kNaN},
        {"tx market buy, short trade", kLong, kNaN, feed_tx(50, kShort), kNaN},
        {"tx market buy, long trade", kLong, kNaN, feed_tx(50, kLong), 50},
        {"tx market sell, short trade", kShort, kNaN, feed_tx(50, kShort), 50},
        {"tx market no side", kNoSide, kNaN, feed_tx(50, kLong), kNaN},
        {"flow buy at the limit", kLong, 100, feed_flow(100, kLong), 100},
        {"flow buy above", kLong, 100, feed_flow(100.01, kShort), kNaN},
        {"flow sell at the limit", kShort, 100, feed_flow(100, kShort), 100},
        {"flow sell below", kShort, 100, feed_flow(99.99, kLong), kNaN},
        {"flow market buy, long flow", kLong, kNaN, feed_flow(50, kLong), kNaN},
        {"flow market buy, short flow", kLong, kNaN, feed_flow(50, kShort), 50},
        {"flow market sell, long flow", kShort, kNaN, feed_flow(50, kLong), 50},
        {"lite buy at the ask", kLong, 100, feed_lite(99, 100), 100},
        {"lite buy far above the ask", kLong, 200, feed_lite(99, 100), 100},
        {"lite buy below the ask", kLong, 100, feed_lite(99, 100.01), kNaN},
        {"lite sell at the bid", kShort, 100, feed_lite(100, 101), 100},
        {"lite sell above the bid", kShort, 100, feed_lite(99.99, 101), kNaN},
        {"lite no side", kNoSide, kNaN, feed_lite(99, 100), kNaN},
        {"book buy at level 0", kLong, 101, feed_book(100, 101), 101},
        {"book buy below level 0", kLong, 101, feed_book(100, 101.01), kNaN},
        {"book sell at level 0", kShort, 99, feed_book(99, 100), 99},
        {"book sell above level 0", kShort, 99, feed_book(98.99, 100), kNaN},
        {"book limit no side", kNoSide, 100, feed_book(100, 100), kNaN},
        {"book market no side takes the bids", kNoSide, kNaN, feed_book(98, 100), 98},
        {"bar buy above the high", kLong, 10.5, feed_bar, 10},
        {"bar buy at the high", kLong, 10, feed_bar, 10},
        {"bar buy at the low", kLong, 9, feed_bar, kNaN},
        {"bar sell below the low", kShort, 8.5, feed_bar, 9},
        {"bar sell at the low", kShort, 9, feed_bar, 9},
        {"bar sell at the high", kShort, 10, feed_bar, kNaN},
        {"bar no side", kNoSide, kNaN, feed_bar, kNaN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new harness per row keeps one case's order, last price and generator state out of the
        // next. Slippage is zero, so expected prices carry no adjustment.
        Harness h(config_with(0.0));
        Order &o = h.launch(c.side, 1, c.limit);
        c.feed(h);
        const auto fills = h.fills();
        // NaN never compares equal, so the no-fill mark needs isnan; comparing with kNaN would
        // send those rows to the fill branch.
        if (std::isnan(c.price)) {
            EXPECT_TRUE(fills.empty());
            EXPECT_EQ(o->order_state, MATCHER_STATE_PLACED);
        } else {
            ASSERT_EQ(fills.size(), 1u);
            EXPECT_DOUBLE_EQ(fills[0].report.price, c.price);
            EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
        }
    }
}

// What one order takes is not taken from the next; newest first, each
// order's report published before the order itself.
TEST(MatcherMatching, EveryOrderSeesTheWholeRecordNewestFirst) {
    Harness h;
    h.bind();
    // The reference stays valid when the next order is added, because the harness keeps each order
    // behind its own unique_ptr.
    Order &a = h.launch(kLong, 5, 100, 1);
    Order &b = h.launch(kLong, 5, 100, 2);
    // Drops whatever the launches published, so the list compared below holds only what the one
    // transaction causes.
    h.published.clear();
    h.feed(tx(99, 3, kLong, 1001));
    EXPECT_EQ(a->filled_volume, 3.0);
    EXPECT_EQ(b->filled_volume, 3.0);
    EXPECT_EQ(h.published, (Published{"report 2", "order 2", "report 1", "order 1"}));
}

TEST(MatcherMatching, TransactionsCountAndMoveTheLastPrice) {
    Harness h;  // default slippage 0
    Order &o = h.launch(kLong, 10, 100);
    // A trade exactly at the limit does not fill, but it still sets the last price to 100 and
    // raises the count to 1.
    h.feed(tx(100, 5, kLong));
    EXPECT_TRUE(h.fills().empty());
    EXPECT_EQ(h.m->last_price, 100.0);
    EXPECT_EQ(h.m->transaction_count, 1u);
    h.feed(tx(99.99, 3, kLong));
    EXPECT_EQ(o->filled_volume, 3.0);
    EXPECT_EQ(o->order_state, MATCHER_STATE_PARTIAL);

    Harness slipped(config_with(1e-4));
    // Overrides the config value on the live matcher; the order flow record fed below must then
    // find matching turned off.
    slipped.m->incremental_order_volume = 0;
    slipped.launch(kLong, 10, 100);
    slipped.feed(tx(99.99, 3, kLong));
    EXPECT_DOUBLE_EQ(slipped.fills().at(0).report.price, 99.99999899999999);  // not clamped
    slipped.feed(flow(100, 2, kShort));  // order flow is off
    EXPECT_EQ(slipped.fills().size(), 1u);
    // Order flow that cannot fill still sets the last price to 100, but it is not a transaction,
    // so the count stays at 1.
    EXPECT_EQ(slipped.m->last_price, 100.0);
    EXPECT_EQ(slipped.m->transaction_count, 1u);
}

// Records without a rule move the clock and the last price only.
TEST(MatcherMatching, OtherTypesMoveOnlyTheClockAndLastPrice) {
    struct Case {
        uint32_t dtype;
        double last_price;
    };
    for (const Case &c : {Case{DTYPE_UNKNOWN, 0.0}, Case{DTYPE_INTERNAL, 0.0}, Case{DTYPE_GENERIC, 0.0},
                          Case{DTYPE_REPORT, 42.0}, Case{DTYPE_INSTRUCTION, 42.0}, Case{99, 0.0}}) {
        SCOPED_TRACE(c.dtype);
        Harness h;
        // A market order placed at 1000 has no limit to miss and is old enough for a record at
        // 1234.5, so only the record type can explain the missing fill.
        Order &o = h.launch(kLong, 1, kNaN);
        auto record = make_record(c.dtype, 1234.5);
        if (c.dtype == DTYPE_REPORT) record->report.price = 42.0;
        if (c.dtype == DTYPE_INSTRUCTION) record->instruction.limit_price = 42.0;
        h.feed(record);
        EXPECT_EQ(h.m->timestamp, 1234.5);
        EXPECT_EQ(h.m->last_price, c.last_price);
        EXPECT_EQ(h.m->transaction_count, 0u);
        EXPECT_EQ(o->order_state, MATCHER_STATE_PLACED);
    }
}

TEST(MatcherMatching, LiteTicksWithSlippage) {
    Harness h(config_with(1e-4));
    // The limit of 200 is far above the ask, so the offered size decides: nothing at size 0, then
    // 5 of the 10 wanted at 100 * 1.0001 = 100.01.
    Order &buy = h.launch(kLong, 10, 200, 1);
    h.feed(lite(99, 0, 100, 0));  // no size: no fill
    EXPECT_TRUE(h.fills().empty());
    h.feed(lite(99, 0, 100, 5));
    ASSERT_EQ(h.fills().size(), 1u);
    EXPECT_DOUBLE_EQ(h.fills()[0].report.price, 100.01);
    EXPECT_EQ(h.fills()[0].report.volume, 5.0);
    EXPECT_EQ(buy->order_state, MATCHER_STATE_PARTIAL);
    // Leaves the sell below as the only working order, so the last fill in the list must be its
    // own.
    c_matcher_cancel_order(h.m, buy.id());

    Order &sell = h.launch(kShort, 3, 90, 2);
    // Slippage lowers a sell's price: 100 * (1 - 1e-4) = 99.99. The bid size of 3 covers the order
    // exactly.
    h.feed(lite(100, 3, 101, 0));
    EXPECT_DOUBLE_EQ(h.fills().back().report.price, 99.99);
    EXPECT_EQ(sell->order_state, MATCHER_STATE_FILLED);
}

// The worked example: asks (100, 4), (101, 3), (102, 9), buy 10 at 101.
TEST(MatcherMatching, BookWalkAveragesTheLevelsUpToTheLimit) {
    Harness h(config_with(1e-4, 1.0, 0.0002));
    Order &o = h.launch(kLong, 10, 101);
    FullTick tick({{99, 5}}, {{100, 4}, {101, 3}, {102, 9}});
    // The walk takes 4 at 100 and 3 at 101, then stops before 102. The average 703 / 7 =
    // 100.428571 becomes 100.438614 with slippage, the notional is 703 * 1.0001 = 703.0703, and
    // the fee is 0.0002 of that. One report covers both levels.
    ASSERT_EQ(c_matcher_on_market_data(h.m, tick.variant()), 0);
    ASSERT_EQ(h.fills().size(), 1u);
    // Copied by value because fills() returns a temporary vector; a reference into it would dangle
    // after this statement.
    const md_report first = h.fills()[0].report;
    EXPECT_EQ(first.volume, 7.0);
    EXPECT_DOUBLE_EQ(first.price, 100.4386142857143);
    EXPECT_DOUBLE_EQ(first.notional, 703.0703000000001);
    EXPECT_DOUBLE_EQ(first.fee, 0.14061406);
    EXPECT_EQ(o->order_state, MATCHER_STATE_PARTIAL);

    // The same tick offers its full size again. The remaining 3 fit in the first level at 100.01,
    // which brings the order's notional to 703.0703 + 300.03 = 1003.1003.
    ASSERT_EQ(c_matcher_on_market_data(h.m, tick.variant()), 0);
    ASSERT_EQ(h.fills().size(), 2u);
    EXPECT_EQ(h.fills()[1].report.volume, 3.0);
    EXPECT_DOUBLE_EQ(h.fills()[1].report.price, 100.01);
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
    EXPECT_DOUBLE_EQ(o->filled_notional, 1003.1003000000001);
    EXPECT_EQ(h.m->n_working, 0u);
    // The filled order has left the working list, so a third pass must add no report.
    ASSERT_EQ(c_matcher_on_market_data(h.m, tick.variant()), 0);
    EXPECT_EQ(h.fills().size(), 2u);
}

TEST(MatcherMatching, BookWalkSellsIntoTheBidsAndSkipsUnusableLevels) {
    Harness h(config_with(1e-4));
    Order &o = h.launch(kShort, 6, kNaN);
    // A NaN price, a NaN volume or a zero volume is passed over without ending the walk, so the
    // sell still reaches 98: (4 * 99 + 2 * 98) / 6 = 98.666667, or 98.6568 after slippage.
    FullTick tick({{99, 4}, {kNaN, 8}, {98.5, kNaN}, {98.2, 0}, {98, 5}}, {});
    ASSERT_EQ(c_matcher_on_market_data(h.m, tick.variant()), 0);
    ASSERT_EQ(h.fills().size(), 1u);
    EXPECT_EQ(h.fills()[0].report.volume, 6.0);
    EXPECT_DOUBLE_EQ(h.fills()[0].report.price, 98.66666666666667 * (1 - 1e-4));
    EXPECT_DOUBLE_EQ(h.fills()[0].report.price, 98.6568);
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
}

TEST(MatcherMatching, BarsFillTheWholeOrder) {
    struct Case {
        uint32_t side;
        double limit;
        double price;  // NaN: no fill
    };
    // The bar spans 9 to 10. A buy at 11 pays the high with slippage, 10.001, and a sell at 8 gets
    // 9 * 0.9999 = 8.9991. A limit inside the range fills at exactly 9.5, without slippage. A
    // market order takes the bar's average, 950 / 100 = 9.5, with slippage: 9.50095.
    const Case cases[] = {
        {kLong, 11, 10.001},  {kLong, 9.5, 9.5},    {kLong, 9, kNaN},     {kShort, 8, 8.9991},
        {kShort, 9.5, 9.5},   {kShort, 10, kNaN},   {kLong, kNaN, 9.50095},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " " << c.limit);
        Harness h(config_with(1e-4));
        Order &o = h.launch(c.side, 4, c.limit);
        auto record = bar(10, 9, 100, 950);
        // Differs from the average and the midpoint, both 9.5, so the last price check shows that
        // the close is read.
        record->close_price = 9.7;
        h.feed(record);
        EXPECT_EQ(h.m->last_price, 9.7);
        if (std::isnan(c.price)) {
            EXPECT_TRUE(h.fills().empty());
        } else {
            ASSERT_EQ(h.fills().size(), 1u);
            EXPECT_DOUBLE_EQ(h.fills()[0].report.price, c.price);
            EXPECT_EQ(h.fills()[0].report.volume, 4.0);
            EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
        }
    }
}

TEST(MatcherMatching, LagsByTimeAndByTransactionCount) {
    matcher_config config = Harness::defaults();
    config.lag_ts = 5;
    Harness timed(config);
    // Placed at 1000 with a lag of 5, the order becomes eligible at 1005, boundary included.
    timed.launch(kLong, 2, 100);
    timed.feed(tx(99, 1, kLong, 1004.9));
    EXPECT_TRUE(timed.fills().empty());
    timed.feed(tx(99, 1, kLong, 1005.0));
    EXPECT_EQ(timed.fills().size(), 1u);

    config = Harness::defaults();
    config.lag_n_transaction = 2;
    Harness counted(config);
    counted.launch(kLong, 2, 100);
    // The lag is measured from this stored count: the first trade gives 1 - 0 = 1, still below 2,
    // and the second gives 2.
    EXPECT_EQ(counted.m->working->count_at_placement, 0u);
    counted.feed(tx(99, 1, kLong));
    EXPECT_TRUE(counted.fills().empty());
    counted.feed(tx(99, 1, kLong));  // the count rises before matching
    EXPECT_EQ(counted.fills().size(), 1u);
}

// Seed 1, hit probability 0.5: draws u = 0.73, 0.011 (fill, then two id
// draws), 0.70, 0.78, 0.30 (fill) ... An ineligible record draws nothing.
TEST(MatcherMatching, HitDrawsWithAFixedSeed) {
    Harness h(config_with(0.0, 0.5));
    Order &o = h.launch(kLong, 5, 100);
    h.feed(tx(99, 1, kLong, 999));  // before the order: not eligible
    EXPECT_EQ(h.m->timestamp, 999.0);
    EXPECT_EQ(h.m->rng_state, 1u);
    std::vector<int> filled_on;
    for (int i = 1; i <= 6; ++i) {
        const size_t before = h.fills().size();
        h.feed(tx(99, 1, kLong));
        if (h.fills().size() > before) filled_on.push_back(i);
    }
    // A hit needs u below 0.5. Record 2 hits on draw 2 and spends draws 3 and 4 on its identifier,
    // so record 3 sees draw 5 and record 5 hits on draw 7.
    EXPECT_EQ(filled_on, (std::vector<int>{2, 5}));
    EXPECT_EQ(o->filled_volume, 2.0);
    ASSERT_EQ(h.fills().size(), 2u);
    EXPECT_EQ(h.fills()[0].trade_id(), "a5b76f1461a3174e31b5d3dd0459f5e1");
    EXPECT_EQ(h.fills()[1].trade_id(), "794ffb92687a584de3a70e79e740f694");
    // Six records cost six hit draws and two fills cost four identifier draws, 10 in total.
    EXPECT_EQ(h.m->rng_state, state_after_draws(1, 10));
}

TEST(MatcherMatching, ZeroProbabilityNeverFillsButDraws) {
    Harness h(config_with(0.0, 0.0));
    Order &o = h.launch(kLong, 5, 100);
    for (int i = 0; i < 10; ++i) h.feed(tx(99, 1, kLong));
    EXPECT_TRUE(h.fills().empty());
    EXPECT_EQ(o->filled_volume, 0.0);
    // Ten records cost exactly ten draws: a probability of 0 still draws, and without a fill no
    // identifier is drawn.
    EXPECT_EQ(h.m->rng_state, state_after_draws(1, 10));
}

TEST(MatcherMatching, InstantFillAtLaunch) {
    matcher_config config = config_with(1e-4);
    config.instant_fill = 1;
    Harness h(config);
    Order &early = h.launch(kLong, 5, kNaN, 1);  // no last price yet
    EXPECT_TRUE(h.fills().empty());
    c_matcher_cancel_order(h.m, early.id());
    // With no order working, this trade only sets the last price, to 90, and the count.
    h.feed(tx(90, 1, kShort));
    Order &limit = h.launch(kLong, 5, 100, 2);  // at its limit, whatever the last price
    ASSERT_EQ(h.fills().size(), 1u);
    // The limit is used without slippage, which would have given 100.01, and all 5 fill at once.
    EXPECT_EQ(h.fills()[0].report.price, 100.0);
    EXPECT_EQ(h.fills()[0].report.volume, 5.0);
    EXPECT_EQ(limit->order_state, MATCHER_STATE_FILLED);
    EXPECT_EQ(h.m->n_working, 0u);
    h.feed(tx(50, 1, kShort));
    // Without a limit, the order takes the last price with slippage: 50 * 1.0001 = 50.005.
    h.launch(kLong, 5, kNaN, 3);
    EXPECT_DOUBLE_EQ(h.fills().back().report.price, 50.005);

    config.hit_prob = 0.5;
    config.slippery_rate = 0;
    Harness drawn(config);
    drawn.feed(tx(90, 1, kShort));
    drawn.launch(kLong, 5, 100);  // takes draw 1 (u 0.73): no fill
    EXPECT_TRUE(drawn.fills().empty());
    // The missed instant fill left the order working. This trade takes draw 2 (u 0.011) and fills,
    // and draws 3 and 4 form the same identifier as the first fill of the fixed-seed test.
    drawn.feed(tx(99, 1, kLong));
    ASSERT_EQ(drawn.fills().size(), 1u);
    EXPECT_EQ(drawn.fills()[0].trade_id(), "a5b76f1461a3174e31b5d3dd0459f5e1");

    config.hit_prob = 1;
    config.lag_ts = kNaN;  // any lag turns it off, NaN too
    Harness lagged(config);
    lagged.feed(tx(90, 1, kShort));
    // A limit and a last price are both present and the hit probability is 1, so only the lag
    // explains the missing fill.
    lagged.launch(kLong, 5, 100);
    EXPECT_TRUE(lagged.fills().empty());
}

TEST(MatcherMatching, ReportArithmeticAndTradeIdentifiers) {
    Harness h(config_with(1e-4, 1.0, 0.001));
    // add() stores the order without launching it, so the multiplier and side can be set before
    // the matcher sees it.
    Order &o = h.add(kLong, 2, 60);
    o->multiplier = 10;
    o->side = kLong | 0x40;  // offset flags travel with the side
    ASSERT_EQ(h.launch(o), 0);
    h.feed(lite(49, 5, 50, 5, 1000.25));
    ASSERT_EQ(h.fills().size(), 1u);
    const md_report r = h.fills()[0].report;
    EXPECT_TRUE(h.fills()[0].listed);  // event 0 comes while the order is working
    EXPECT_EQ(r.meta.dtype, DTYPE_REPORT);
    EXPECT_EQ(r.meta.ticker, o->meta.ticker);
    EXPECT_EQ(r.meta.timestamp, 1000.25);
    session_datetime_t expected{};
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(1000.25, &expected), 0);
    expected.date.session_type = SESSION_TYPE_NORMINAL;
    EXPECT_EQ(std::memcmp(&r.meta.session_datetime, &expected, sizeof expected), 0);
    // The ask of 50 with slippage gives 50.005. The notional is 50.005 * 2 * 10 = 1000.1 and the
    // fee is 0.001 of that, 1.0001.
    EXPECT_DOUBLE_EQ(r.price, 50.005);
    EXPECT_EQ(r.volume, 2.0);
    EXPECT_EQ(r.side, kLong | 0x40);
    EXPECT_EQ(r.multiplier, 10.0);
    EXPECT_DOUBLE_EQ(r.notional, 1000.1);
    EXPECT_DOUBLE_EQ(r.fee, 1.0001);
    EXPECT_EQ(std::memcmp(&r.order_id, &o->order_id, sizeof r.order_id), 0);
    EXPECT_DOUBLE_EQ(o->filled_notional, 1000.1);
    EXPECT_DOUBLE_EQ(o->fee, 1.0001);
    EXPECT_EQ(o->order_state, MATCHER_STATE_FILLED);
    EXPECT_EQ(o->filled_ts, 1000.25);

    // Two more fills: distinct identifiers with the version bits, and zeros
    // past the 16 drawn bytes.
    h.launch(kShort, 2, kNaN, 2);
    // Each trade of 1 fills half of the sell, so one order yields two reports.
    h.feed(tx(50, 1, kShort));
    h.feed(tx(50, 1, kShort));
    ASSERT_EQ(h.fills().size(), 3u);
    EXPECT_NE(h.fills()[1].trade_id(), h.fills()[2].trade_id());
    for (const Event &e : h.fills()) {
        const long_md_id &id = e.report.trade_id;
        EXPECT_EQ(id.id_type, MD_ID_RANDOM);
        // In the identifier a5b76f1461a3174e31b5..., byte 7 is 4e, whose high half is 4, and byte
        // 9 is b5, whose top two bits are 2.
        EXPECT_EQ(id.data[7] >> 4, 4);
        EXPECT_EQ(id.data[9] >> 6, 2);
        for (size_t i = 16; i < sizeof id.data; ++i) ASSERT_EQ(id.data[i], 0) << i;
        EXPECT_EQ(std::memcmp(id.trailer, "\0\0\0\0", 4), 0);
        EXPECT_EQ(e.report.reserved, 0u);
    }
}

TEST(MatcherMatching, ReportOfATimestampWithoutADateTime) {
    Harness h;
    h.launch(kLong, 1, 100);
    h.feed(tx(99, 1, kLong, kNaN));  // a NaN time passes the eligibility test
    ASSERT_EQ(h.fills().size(), 1u);
    session_datetime_t expected{};
    // A NaN time converts to no date-time, so the report holds zeros apart from the session type,
    // which is still set.
    expected.date.session_type = SESSION_TYPE_NORMINAL;
    EXPECT_EQ(std::memcmp(&h.fills()[0].report.meta.session_datetime, &expected, sizeof expected), 0);
}

}  // namespace
