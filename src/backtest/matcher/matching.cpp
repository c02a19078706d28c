// Feeding a record: the clock and last price, then the rule of its type
// against every eligible working order, newest first: transactions, order
// flow, lite ticks, full ticks through their books, and bars. Also the
// instant fill a launch tries.
#include <cmath>
#include <limits>
#include <optional>

#include "backtest/matcher/matcher_internal.h"
#include "base/datumcore/order_book_buffer.h"

namespace vantorra::matcher_core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a record offers one order: a fill attempt of `quantity` at `price`,
// or nothing.
struct Offer {
    bool fills;
    double quantity;
    double price;
};
constexpr Offer kNoOffer{false, 0, 0};

// Offers each eligible order what `offer_for(order)` gives, newest first,
// reading `next` before the fill: a fill may unlink the node it handles. The
// matcher turns busy at the first fill, where hooks start to run.
template <typename Rule>
void match_each(matcher *self, double ts, Rule offer_for) noexcept {
    std::optional<EntryScope> scope;
    for (matcher_order_node *node = self->working; node != nullptr;) {
        matcher_order_node *next = node->next;
        if (eligible(node, ts)) {
            const Offer offer = offer_for(*node->record);
            if (offer.fills) {
                if (!scope) scope.emplace(self);
                c_matcher_fill(self, node, offer.quantity, offer.price);
            }
        }
        node = next;
    }
}

// Trades: a market order on the same side, a limit strictly through the
// price.
void match_transaction(matcher *self, const md_transaction &trade) noexcept {
    if (!(trade.volume > 0)) return;
    const int r = c_md_side_sign(trade.side);
    match_each(self, trade.meta.timestamp, [&](const md_instruction &order) {
        const int s = c_md_side_sign(order.side);
        const double limit = order.limit_price;
        const bool fills = std::isnan(limit) ? s * r > 0
                                             : (s > 0 && limit > trade.price) || (s < 0 && limit < trade.price);
        return Offer{fills, trade.volume, trade.price};
    });
}

// Order flow: a market order against the opposite side, a limit at or
// through the price whatever the record's side.
void match_order_flow(matcher *self, const md_order &flow) noexcept {
    if (!(flow.volume > 0)) return;
    const int r = c_md_side_sign(flow.side);
    match_each(self, flow.meta.timestamp, [&](const md_instruction &order) {
        const int s = c_md_side_sign(order.side);
        const double limit = order.limit_price;
        const bool fills = std::isnan(limit) ? s * r < 0
                                             : (s > 0 && limit >= flow.price) || (s < 0 && limit <= flow.price);
        return Offer{fills, flow.volume, flow.price};
    });
}

// Lite ticks: a buy takes the ask, a sell the bid, when marketable.
void match_tick_lite(matcher *self, const md_tick_lite &tick) noexcept {
    match_each(self, tick.meta.timestamp, [&](const md_instruction &order) {
        const int s = c_md_side_sign(order.side);
        const double limit = order.limit_price;
        const bool market = std::isnan(limit);
        if (s > 0 && (market || limit >= tick.ask_price)) {
            return Offer{tick.ask_volume > 0, tick.ask_volume, tick.ask_price};
        }
        if (s < 0 && (market || limit <= tick.bid_price)) {
            return Offer{tick.bid_volume > 0, tick.bid_volume, tick.bid_price};
        }
        return kNoOffer;
    });
}

// Bars fill the whole remainder: a market order at the bar's average price,
// a limit at the limit or at the extreme it lies beyond.
void match_bar(matcher *self, const md_bar &bar) noexcept {
    const double high = bar.high_price;
    const double low = bar.low_price;
    match_each(self, bar.meta.timestamp, [&](const md_instruction &order) {
        const int s = c_md_side_sign(order.side);
        const double limit = order.limit_price;
        if (s == 0) return kNoOffer;
        if (std::isnan(limit)) {
            // No average price without volume: no fill.
            return bar.volume > 0 ? Offer{true, kNaN, bar.notional / bar.volume} : kNoOffer;
        }
        if (s > 0) {
            if (limit > high) return Offer{true, kNaN, high};
            if (low < limit && limit <= high) return Offer{true, kNaN, limit};
            return kNoOffer;
        }
        if (limit < low) return Offer{true, kNaN, low};
        if (low <= limit && limit < high) return Offer{true, kNaN, limit};
        return kNoOffer;
    });
}

// The book walk for one order: the volume-weighted price of what it can
// take, in stored level order, up to its limit. Levels without a price or a
// positive volume are passed over.
Offer walk_book(const md_tick &tick, const md_instruction &order) noexcept {
    const int s = c_md_side_sign(order.side);
    const md_orderbook *book = s > 0 ? tick.ask : tick.bid;
    const uint64_t levels = book != nullptr ? order_book::levels_in_use(book) : 0;
    const double limit = order.limit_price;
    const bool market = std::isnan(limit);
    if (!market) {
        if (s == 0 || levels == 0) return kNoOffer;
        const double best = book->levels[0].price;
        if (s > 0 ? !(limit >= best) : !(limit <= best)) return kNoOffer;
    }
    const double remaining = order.volume - order.filled_volume;
    double taken = 0;
    double amount = 0;
    for (uint64_t i = 0; i < levels; ++i) {
        const md_orderbook_level &level = book->levels[i];
        if (!market && (s > 0 ? level.price > limit : level.price < limit)) break;
        if (!(taken < remaining)) break;
        if (std::isnan(level.price) || !(level.volume > 0)) continue;
        const double take = remaining - taken < level.volume ? remaining - taken : level.volume;
        taken += take;
        amount += take * level.price;
    }
    return taken > 0 ? Offer{true, taken, amount / taken} : kNoOffer;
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
    } else if (c_md_side_sign(order.side) > 0) {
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
    match_each(self, tick->meta.timestamp, [&](const md_instruction &order) { return walk_book(*tick, order); });
}

int c_matcher_on_market_data(matcher *self, const md_variant *record) noexcept {
    if (self == nullptr || record == nullptr) return MATCHER_NULL_ARGUMENT;
    if (self->allocator == nullptr) adopt_descriptor(self, record);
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
