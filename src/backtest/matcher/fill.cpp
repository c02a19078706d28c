// One fill of one order: the lag rules, the hit draw, sizing, slippage and
// the clamp to the limit, the trade report with its identifier, the order's
// update, the hooks and the publishing, and the removal of a filled order.
#include <cmath>
#include <cstring>

#include "backtest/matcher/matcher_internal.h"
#include "exchange_profile/session_calendar.h"

namespace vantorra::matcher_core {
namespace {

constexpr double kUnitScale = 0x1p-53;  // 53 bits of a draw to a double in [0, 1)

void store_le64(uint8_t *out, uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A random trade identifier of two draws, with the version bits in bytes 7
// and 9.
void new_trade_id(matcher *self, long_md_id *id) noexcept {
    std::memset(id, 0, sizeof *id);
    id->id_type = MD_ID_RANDOM;
    store_le64(id->data, draw(self));
    store_le64(id->data + 8, draw(self));
    id->data[7] = static_cast<uint8_t>((id->data[7] & 0x0F) | 0x40);
    id->data[9] = static_cast<uint8_t>((id->data[9] & 0x3F) | 0x80);
}

void write_report(matcher *self, const md_instruction *order, double quantity, double price, double notional,
                  double fee) noexcept {
    md_report &report = self->report;
    std::memset(static_cast<void *>(&report), 0, sizeof report);
    report.meta.dtype = DTYPE_REPORT;
    report.meta.ticker = order->meta.ticker;
    report.meta.timestamp = self->timestamp;
    if (c_ex_profile_session_datetime_from_unix(self->timestamp, &report.meta.session_datetime) != 0) {
        report.meta.session_datetime = session_datetime_t{};
    }
    report.meta.session_datetime.date.session_type = SESSION_TYPE_NORMINAL;
    report.price = price;
    report.volume = quantity;
    report.side = order->side;
    report.multiplier = order->multiplier;
    report.notional = notional;
    report.fee = fee;
    report.order_id = order->order_id;
    new_trade_id(self, &report.trade_id);
}

}  // namespace
}  // namespace vantorra::matcher_core

using namespace vantorra::matcher_core;

void c_matcher_fill(matcher *self, matcher_order_node *node, double quantity, double price) noexcept {
    if (self == nullptr || node == nullptr || node->dead || node->record == nullptr) return;
    md_instruction *order = node->record;
    if (self->lag_ts > 0 && self->timestamp - order->meta.timestamp < self->lag_ts) return;
    if (self->lag_n_transaction != 0) {
        // A count set back below the placement's counts no transactions since
        // (an unsigned difference would wrap and skip the lag).
        const uint64_t since = self->transaction_count > node->count_at_placement
                                   ? self->transaction_count - node->count_at_placement
                                   : 0;
        if (since < self->lag_n_transaction) return;
    }
    if (!(self->hit_prob >= 1)) {
        const double u = static_cast<double>(draw(self) >> 11) * kUnitScale;
        if (!(self->hit_prob > u)) return;  // a NaN probability never fills
    }
    const double remaining = order->volume - order->filled_volume;
    const bool takes_rest = std::isnan(quantity) || !(quantity < remaining);
    const double q = takes_rest ? remaining : quantity;

    const int sign = c_md_side_sign(order->side);
    const double limit = order->limit_price;
    if (std::isnan(price)) {
        price = limit;  // no slippage on the limit itself
    } else if (sign != 0) {
        price += sign * price * self->slippery_rate;
    }
    if (!std::isnan(limit)) {
        if (sign > 0 && price > limit) price = limit;
        if (sign < 0 && price < limit) price = limit;
    }
    // No fill without a finite report: a NaN or infinite price, quantity or
    // multiplier leaves the notional or the fee NaN or infinite. Stopping
    // after the draw keeps the later draws where they were.
    const double notional = q * price * order->multiplier;
    const double fee = notional * self->fee_rate;
    if (!(q > 0) || !std::isfinite(notional) || !std::isfinite(fee)) return;

    EntryScope scope(self);
    write_report(self, order, q, price, notional, fee);
    // Taking exactly the remainder completes the order, whatever the sum of
    // the earlier fills rounds to.
    order->filled_volume = takes_rest ? order->volume : order->filled_volume + q;
    order->filled_notional += std::fabs(notional);
    order->fee += fee;
    if (order->filled_volume == order->volume) {
        order->order_state = MATCHER_STATE_FILLED;
        order->filled_ts = self->timestamp;
    } else if (order->filled_volume > 0) {
        order->order_state = MATCHER_STATE_PARTIAL;
    }
    c_matcher_notify(self, MATCHER_EVENT_FILL, node, &self->report);
    // A hook that cancelled the order or reset the matcher has ended it.
    if (node->dead) return;
    if (self->binding != nullptr && self->host.publish_report != nullptr) {
        self->host.publish_report(self, &self->report);
    }
    publish_order(self, node->order_obj);
    if (!node->dead && order->order_state == MATCHER_STATE_FILLED) discard_node(self, node);
}
