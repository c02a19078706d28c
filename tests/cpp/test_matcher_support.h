// What the matcher tests share: records made as the record module makes them
// (protocol blocks, headed with their session date-time), orders with
// counted stand-in objects, and a harness whose host counts references and
// whose hook records every event with a copy of its report.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "backtest/matcher/matcher.h"
#include "exchange_profile/session_calendar.h"
#include "runtime/owned_record.h"

namespace matcher_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr uint32_t kLong = DIRECTION_LONG;
inline constexpr uint32_t kShort = DIRECTION_SHORT;
inline constexpr uint32_t kNoSide = DIRECTION_UNKNOWN;

template <typename T>
using Block = vantorra::runtime::ProtocolBlock<T>;

// The generator, written out: its state after `draws` steps from `state`.
inline uint64_t state_after_draws(uint64_t state, int draws) {
    for (int i = 0; i < draws; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
    }
    return state;
}

// A record of `dtype` from `descriptor` (the C heap when NULL), headed as the
// record module heads it.
template <typename T = md_variant>
Block<T> make_record(uint32_t dtype, double ts, allocator_protocol *descriptor = nullptr) {
    auto *record = static_cast<md_variant *>(c_ap_request(c_md_record_size(dtype), descriptor));
    record->meta.dtype = static_cast<md_data_type>(dtype);
    record->meta.ticker = "AAPL";
    record->meta.timestamp = ts;
    if (c_ex_profile_session_datetime_from_unix(ts, &record->meta.session_datetime) != 0) {
        record->meta.session_datetime = session_datetime_t{};
    }
    return Block<T>(reinterpret_cast<T *>(record));
}

inline Block<md_transaction> tx(double price, double volume, uint32_t side, double ts = 1000.0) {
    auto r = make_record<md_transaction>(DTYPE_TRANSACTION, ts);
    r->price = price;
    r->volume = volume;
    r->side = side;
    return r;
}

inline Block<md_order> flow(double price, double volume, uint32_t side, double ts = 1000.0) {
    auto r = make_record<md_order>(DTYPE_ORDER, ts);
    r->price = price;
    r->volume = volume;
    r->side = side;
    return r;
}

inline Block<md_tick_lite> lite(double bid, double bid_volume, double ask, double ask_volume, double ts = 1000.0) {
    auto r = make_record<md_tick_lite>(DTYPE_TICK_LITE, ts);
    r->bid_price = bid;
    r->bid_volume = bid_volume;
    r->ask_price = ask;
    r->ask_volume = ask_volume;
    r->last_price = (bid + ask) / 2;
    return r;
}

inline Block<md_bar> bar(double high, double low, double volume = 0, double notional = 0, double ts = 1000.0) {
    auto r = make_record<md_bar>(DTYPE_BAR, ts);
    r->high_price = high;
    r->low_price = low;
    r->close_price = (high + low) / 2;
    r->volume = volume;
    r->notional = notional;
    return r;
}

struct Level {
    double price;
    double volume;
};

// A full tick owning its two books (levels in the order given).
class FullTick {
public:
    FullTick(const std::vector<Level> &bids, const std::vector<Level> &asks, double ts = 1000.0)
        : record_(make_record<md_tick>(DTYPE_TICK, ts)), bid_(make_book(bids, DIRECTION_LONG)),
          ask_(make_book(asks, DIRECTION_SHORT)) {
        record_->bid = bid_.get();
        record_->ask = ask_.get();
        record_->last_price = 100.0;
    }
    md_tick *get() const { return record_.get(); }
    const md_variant *variant() const { return reinterpret_cast<const md_variant *>(record_.get()); }

private:
    static Block<md_orderbook> make_book(const std::vector<Level> &levels, md_direction direction) {
        const size_t capacity = 10;
        auto *book = static_cast<md_orderbook *>(c_ap_request((capacity + 1) * sizeof(md_orderbook_level), nullptr));
        book->capacity = capacity;
        book->direction = direction;
        for (const Level &level : levels) {
            book->levels[book->size++] = {level.price, level.volume, 1};
        }
        return Block<md_orderbook>(book);
    }
    Block<md_tick> record_;
    Block<md_orderbook> bid_;
    Block<md_orderbook> ask_;
};

// A stand-in for an order object: the host counts its references.
struct Object {
    int refs = 1;
};

// An instruction and the object that owns it.
struct Order {
    Block<md_instruction> record;
    Object object;

    md_instruction *operator->() const { return record.get(); }
    long_md_id *id() const { return &record->order_id; }
};

inline long_md_id int_id(uint64_t value) {
    long_md_id id{};
    id.id_type = MD_ID_UINT64;
    std::memcpy(id.data, &value, sizeof value);
    return id;
}

// An order with an int id; NaN limit: a market order.
inline std::unique_ptr<Order> order(uint32_t side, double volume, double limit, uint64_t oid = 1,
                                    double ts = 1000.0) {
    auto o = std::make_unique<Order>();
    o->record = make_record<md_instruction>(DTYPE_INSTRUCTION, ts);
    o->record->side = side;
    o->record->volume = volume;
    o->record->limit_price = limit;
    o->record->multiplier = 1.0;
    o->record->order_state = 4;
    o->record->order_id = int_id(oid);
    return o;
}

inline std::string hex(const uint8_t *bytes, size_t n) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

inline uint64_t oid_of(const long_md_id &id) {
    uint64_t value;
    std::memcpy(&value, id.data, sizeof value);
    return value;
}

// One hook call as the hook saw it.
struct Event {
    uint32_t event;
    uint64_t oid;
    bool listed;  // the node was still in the working list
    md_report report;  // zero for events without a report
    std::string trade_id() const { return hex(report.trade_id.data, 16); }
};

// One publish call, in order: "report <oid>" or "order <oid>".
using Published = std::vector<std::string>;

matcher_binding *const kFakeBinding = reinterpret_cast<matcher_binding *>(0x10);

// A matcher owned by the test, with a counting host and a recording hook.
// `on_event` runs inside the hook after the event is recorded.
class Harness {
public:
    explicit Harness(matcher_config config = defaults()) {
        host_.owner = &owner_;
        host_.retain = [](void *object) noexcept { ++static_cast<Object *>(object)->refs; };
        host_.release = [](void *object) noexcept { --static_cast<Object *>(object)->refs; };
        host_.publish_report = [](matcher *m, md_report *report) noexcept {
            harness_of(m)->published.push_back("report " + std::to_string(oid_of(report->order_id)));
            return 0;
        };
        host_.publish_order = [](matcher *m, void *object) noexcept {
            harness_of(m)->published.push_back("order " + std::to_string(harness_of(m)->oid_of_object(object)));
        };
        host_.unbind = [](matcher *m) noexcept {
            m->binding = nullptr;
            return 0;
        };
        m = c_matcher_create(&config, &host_, record_event, &hook_handle);
        instances().push_back({m, this});
    }
    // Frees the matcher before the orders, then checks that every reference
    // it took was given back.
    ~Harness() {
        std::erase_if(instances(), [this](const auto &entry) { return entry.second == this; });
        if (m != nullptr) {
            c_matcher_free(m);
            c_ap_free(m);
        }
        EXPECT_EQ(owner_.refs, 1);
        for (const auto &o : orders_) EXPECT_EQ(o->object.refs, 1) << "order " << oid_of(o->record->order_id);
    }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    static matcher_config defaults() {
        matcher_config config{};
        config.hit_prob = 1.0;
        config.seed = 1;
        return config;
    }

    // An order kept until the matcher is gone (see order()).
    Order &add(uint32_t side, double volume, double limit, uint64_t oid = 1, double ts = 1000.0) {
        orders_.push_back(order(side, volume, limit, oid, ts));
        return *orders_.back();
    }
    int launch(Order &o) { return c_matcher_launch_order(m, o.record.get(), &o.object); }
    Order &launch(uint32_t side, double volume, double limit, uint64_t oid = 1, double ts = 1000.0) {
        Order &o = add(side, volume, limit, oid, ts);
        EXPECT_EQ(launch(o), 0);
        return o;
    }
    template <typename Record>
    void feed(const Record &record) {
        ASSERT_EQ(c_matcher_on_market_data(m, reinterpret_cast<const md_variant *>(record.get())), 0);
    }
    void bind() { m->binding = kFakeBinding; }

    std::vector<Event> fills() const {
        std::vector<Event> out;
        for (const Event &e : events) {
            if (e.event == MATCHER_EVENT_FILL) out.push_back(e);
        }
        return out;
    }

    matcher *m = nullptr;
    void *hook_handle = nullptr;
    Object owner_;
    std::vector<Event> events;
    Published published;
    std::function<void(Harness &, const Event &, matcher_order_node *)> on_event;

private:
    static std::vector<std::pair<matcher *, Harness *>> &instances() {
        static std::vector<std::pair<matcher *, Harness *>> all;
        return all;
    }
    static Harness *harness_of(matcher *m) {
        for (const auto &entry : instances()) {
            if (entry.first == m) return entry.second;
        }
        return nullptr;
    }
    uint64_t oid_of_object(void *object) const {
        for (const auto &o : orders_) {
            if (&o->object == object) return oid_of(o->record->order_id);
        }
        return 0;
    }
    static void record_event(matcher *m, uint32_t event, matcher_order_node *node, md_report *report,
                             void *) noexcept {
        Harness *self = harness_of(m);
        Event e{event, oid_of(node->order_id), false, {}};
        for (matcher_order_node *n = m->working; n != nullptr; n = n->next) e.listed |= n == node;
        if (report != nullptr) e.report = *report;
        self->events.push_back(e);
        if (self->on_event) self->on_event(*self, e, node);
    }

    matcher_host host_{};
    std::vector<std::unique_ptr<Order>> orders_;
};

}  // namespace matcher_test
