// Feeding a record: the clock and last price, then the rule of its type
// against every eligible working order, newest first: transactions, order
// flow, lite ticks, full ticks through their books, and bars. Also the
// instant fill a launch tries.
#include <cmath>
#include <limits>

#include "backtest/matcher/matcher_internal.h"
#include "base/datumcore/order_book_buffer.h"

namespace vantorra::matcher_core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs `rule(node, order)` for each eligible node, reading `next` first: a
// fill may unlink the node it handles.
template <typename Rule>
void for_each_eligible(matcher *self, double ts, Rule rule) noexcept {
    EntryScope scope(self);
    for (matcher_order_node *node = self->working; node != nullptr;) {
        matcher_order_node *next = node->next;
        if (eligible(node, ts)) rule(node, *node->record);
        node = next;
    }
}

// Trades: a market order on the same side, a limit strictly through the
// price.
void match_transaction(matcher *self, const md_transaction &trade) noexcept {
    const int r = side_sign(trade.side);
    if (!(trade.volume > 0)) return;
    for_each_eligible(self, trade.meta.timestamp, [&](matcher_order_node *node, const md_instruction &order) {
        const int s = side_sign(order.side);
        const double limit = order.limit_price;
        const bool fills = std::isnan(limit) ? s * r > 0
                                             : (s > 0 && limit > trade.price) || (s < 0 && limit < trade.price);
        if (fills) c_matcher_fill(self, node, trade.volume, trade.price);
    });
}

// Order flow: a market order against the opposite side, a limit at or
// through the price whatever the record's side.
void match_order_flow(matcher *self, const md_order &flow) noexcept {
    const int r = side_sign(flow.side);
    if (!(flow.volume > 0)) return;
    for_each_eligible(self, flow.meta.timestamp, [&](matcher_order_node *node, const md_instruction &order) {
        const int s = side_sign(order.side);
        const double limit = order.limit_price;
        const bool fills = std::isnan(limit) ? s * r < 0
                                             : (s > 0 && limit >= flow.price) || (s < 0 && limit <= flow.price);
        if (fills) c_matcher_fill(self, node, flow.volume, flow.price);
    });
}

// Lite ticks: a buy takes the ask, a sell the bid, when marketable.
void match_tick_lite(matcher *self, const md_tick_lite &tick) noexcept {
    for_each_eligible(self, tick.meta.timestamp, [&](matcher_order_node *node, const md_instruction &order) {
        const int s = side_sign(order.side);
        const double limit = order.limit_price;
        const bool market = std::isnan(limit);
        if (s > 0 && (market || limit >= tick.ask_price) && tick.ask_volume > 0) {
            c_matcher_fill(self, node, tick.ask_volume, tick.ask_price);
        } else if (s < 0 && (market || limit <= tick.bid_price) && tick.bid_volume > 0) {
            c_matcher_fill(self, node, tick.bid_volume, tick.bid_price);
        }
    });
}

// Bars fill the whole remainder: a market order at the bar's average price,
// a limit at the limit or at the extreme it lies beyond.
void match_bar(matcher *self, const md_bar &bar) noexcept {
    const double high = bar.high_price;
    const double low = bar.low_price;
    for_each_eligible(self, bar.meta.timestamp, [&](matcher_order_node *node, const md_instruction &order) {
        const int s = side_sign(order.side);
        const double limit = order.limit_price;
        double price;
        if (s == 0) {
            return;
        } else if (std::isnan(limit)) {
            if (!(bar.volume > 0)) return;  // no average price to fill at
            price = bar.notional / bar.volume;
        } else if (s > 0) {
            if (limit > high) {
                price = high;
            } else if (low < limit && limit <= high) {
                price = limit;
            } else {
                return;
            }
        } else {
            if (limit < low) {
                price = low;
            } else if (low <= limit && limit < high) {
                price = limit;
            } else {
                return;
            }
        }
        c_matcher_fill(self, node, kNaN, price);
    });
}

// Walks one book for one order: the volume it can take up to its limit and
// the notional of that volume. Levels without a price or a positive volume
// are passed over.
void walk_book(const md_orderbook *book, const md_instruction &order, int s, double *taken, double *amount) noexcept {
    const double limit = order.limit_price;
    const bool market = std::isnan(limit);
    const double remaining = order.volume - order.filled_volume;
    const uint64_t levels = book != nullptr ? order_book::levels_in_use(book) : 0;
    for (uint64_t i = 0; i < levels; ++i) {
        const md_orderbook_level &level = book->levels[i];
        if (!market && (s > 0 ? level.price > limit : level.price < limit)) break;
        if (!(*taken < remaining)) break;
        if (std::isnan(level.price) || !(level.volume > 0)) continue;
        const double take = remaining - *taken < level.volume ? remaining - *taken : level.volume;
        *taken += take;
        *amount += take * level.price;
    }
}

}  // namespace

void try_instant_fill(matcher *self, matcher_order_node *node) noexcept {
    const md_instruction &order = *node->record;
    const double limit = order.limit_price;
    const double last = self->last_price;
    if (!self->instant_fill || self->lag_ts != 0 || self->lag_n_transaction != 0) return;
    if (std::isnan(limit) && std::isnan(last)) return;
    double price;
    if (std::isnan(limit)) {
        price = last;
    } else if (std::isnan(last)) {
        price = limit;
    } else if (side_sign(order.side) > 0) {
        price = limit > last ? limit : last;
    } else {
        price = limit < last ? limit : last;
    }
    c_matcher_fill(self, node, kNaN, price);
}

}  // namespace vantorra::matcher_core

using namespace vantorra::matcher_core;

void c_matcher_match_book(matcher *self, const md_tick *tick) noexcept {
    if (self == nullptr || tick == nullptr) return;
    for_each_eligible(self, tick->meta.timestamp, [&](matcher_order_node *node, const md_instruction &order) {
        const int s = side_sign(order.side);
        const md_orderbook *book = s > 0 ? tick->ask : tick->bid;
        const double limit = order.limit_price;
        if (!std::isnan(limit)) {
            if (s == 0 || book == nullptr || vantorra::order_book::levels_in_use(book) == 0) return;
            const double best = book->levels[0].price;
            if (s > 0 ? !(limit >= best) : !(limit <= best)) return;
        }
        double taken = 0;
        double amount = 0;
        walk_book(book, order, s, &taken, &amount);
        if (taken > 0) c_matcher_fill(self, node, taken, amount / taken);
    });
}

int c_matcher_on_market_data(matcher *self, const md_variant *record) noexcept {
    if (self == nullptr || record == nullptr) return MATCHER_NULL_ARGUMENT;
    adopt_descriptor(self, record);
    self->timestamp = record->meta.timestamp;
    self->last_price = c_md_record_price(record);
    const bool orders = self->working != nullptr;
    switch (record->meta.dtype) {
        case DTYPE_TRANSACTION:
            ++self->transaction_count;
            if (orders) match_transaction(self, record->transaction);
            break;
        case DTYPE_ORDER:
            if (orders && self->incremental_order_volume) match_order_flow(self, record->order);
            break;
        case DTYPE_TICK_LITE:
            if (orders) match_tick_lite(self, record->tick_lite);
            break;
        case DTYPE_TICK:
            if (orders) c_matcher_match_book(self, &record->tick);
            break;
        case DTYPE_BAR:
            if (orders) match_bar(self, record->bar);
            break;
        default:
            break;  // the clock and the last price only
    }
    return MATCHER_OK;
}
