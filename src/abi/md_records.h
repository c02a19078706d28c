// Binary layout of the market-data records every module shares: the common
// part md_meta, the body of each record type, identifiers, order-book
// buffers, and the record rules several modules apply (size and name of a
// type, the price of a record, identifier equality). Records are payloads of
// allocator-protocol blocks and cross modules and processes by pointer, so
// every offset is pinned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/session_records.h"

extern "C" {

// Record type codes. Every value fits in the low byte; some readers take only
// that byte.
enum md_data_type : uint32_t {
    DTYPE_UNKNOWN = 0,
    DTYPE_INTERNAL = 1,
    DTYPE_GENERIC = 10,
    DTYPE_TRANSACTION = 20,
    DTYPE_ORDER = 30,
    DTYPE_TICK_LITE = 31,
    DTYPE_TICK = 32,
    DTYPE_BAR = 40,
    DTYPE_REPORT = 50,
    DTYPE_INSTRUCTION = 51,
};

// Side of a trade or of an order book. In a `side` word bits 0-1 hold it
// (3 there also means no side); the higher bits are the transaction module's
// offset flags, carried untouched.
enum md_direction : uint32_t {
    DIRECTION_SHORT = 0,    // sell side; the ask book
    DIRECTION_UNKNOWN = 1,  // no side
    DIRECTION_LONG = 2,     // buy side; the bid book
};

inline constexpr uint32_t MD_SIDE_DIRECTION_MASK = 0x3u;

// How the data bytes of an identifier are read.
enum : uint32_t {
    MD_ID_UINT128 = 1,  // little-endian, low 8 bytes first
    MD_ID_INT128 = 2,
    MD_ID_UINT64 = 3,
    MD_ID_INT64 = 4,
    MD_ID_TEXT = 5,     // NUL-terminated
    MD_ID_BYTES = 6,
    MD_ID_RANDOM = 7,   // a 16-byte random trade identifier
};

inline constexpr size_t MD_ID_DATA_SIZE = 128;

// Order and trade identifier; only 4-byte aligned, so it sits at offset 92 of
// an instruction.
struct long_md_id {
    uint32_t id_type;
    uint8_t data[MD_ID_DATA_SIZE];
    uint8_t trailer[4];  // copied with the identifier, never compared
};

// The first 72 bytes of every record.
struct md_meta {
    md_data_type dtype;
    uint32_t reserved;    // zero
    const char *ticker;   // not owned; NULL for no ticker
    double timestamp;     // Unix seconds; the end of a bar; YYYYMMDD for a daily bar
    session_datetime_t session_datetime;  // of timestamp, under the profile active when headed
};

struct md_orderbook;

struct md_internal {
    md_meta meta;
    uint8_t data[8];  // opaque
};

struct md_transaction {
    md_meta meta;
    double price;
    double volume;
    uint32_t side;
    uint8_t extra[92];  // the transaction module's bytes 92..183
};

struct md_order {
    md_meta meta;
    double price;
    double volume;
    uint32_t side;
    uint8_t extra[28];  // the transaction module's bytes 92..119
};

struct md_tick_lite {
    md_meta meta;
    double bid_price;
    double bid_volume;
    double ask_price;
    double ask_volume;
    double last_price;
    double open_price;
    double prev_close;
    double total_traded_volume;
    double total_traded_notional;
    uint64_t total_trade_count;
};

// Bytes 72..151 are exactly a lite tick's body.
struct md_tick {
    md_meta meta;
    double bid_price;
    double bid_volume;
    double ask_price;
    double ask_volume;
    double last_price;
    double open_price;
    double prev_close;
    double total_traded_volume;
    double total_traded_notional;
    uint64_t total_trade_count;
    double total_bid_volume;
    double total_ask_volume;
    double weighted_bid_price;
    double weighted_ask_price;
    md_orderbook *bid;  // a block of its own, direction DIRECTION_LONG
    md_orderbook *ask;  // a block of its own, direction DIRECTION_SHORT
};

struct md_bar {
    md_meta meta;
    double bar_span;  // seconds; days for a daily bar
    double high_price;
    double low_price;
    double open_price;
    double close_price;
    double volume;
    double notional;
    uint64_t trade_count;
};

struct md_report {
    md_meta meta;
    double price;
    double volume;
    uint32_t side;
    uint32_t reserved;
    double multiplier;
    double notional;
    double fee;
    long_md_id order_id;
    long_md_id trade_id;
};

struct md_instruction {
    md_meta meta;
    double limit_price;  // NaN: a market order
    double volume;
    uint32_t side;
    long_md_id order_id;
    uint32_t reserved0;  // the instruction module's own 4 bytes
    double multiplier;
    uint32_t order_state;
    uint32_t reserved1;
    double filled_volume;
    double filled_notional;
    double fee;
    double placed_ts;
    double canceled_ts;
    double filled_ts;
};

// One record of any type. Records are allocated at their type's size, never
// at sizeof(md_variant): read a body only after checking meta.dtype.
union md_variant {
    md_meta meta;
    md_internal internal;
    md_transaction transaction;
    md_order order;
    md_tick_lite tick_lite;
    md_tick tick;
    md_bar bar;
    md_report report;
    md_instruction instruction;
};

// One price level of a book; n_orders 0 marks an empty level.
struct md_orderbook_level {
    double price;   // NaN when no price was given
    double volume;  // NaN when no volume was given
    uint64_t n_orders;
};

// One side of a book: a block of exactly (capacity + 1) * 24 bytes, the head
// then `capacity` levels. Only levels 0..size-1 take part in anything.
struct md_orderbook {
    uint64_t capacity;
    uint64_t size;
    md_direction direction;
    uint8_t sorted;  // a promise that levels 0..size-1 are in book order
    uint8_t padding[3];
    md_orderbook_level levels[];
};

}  // extern "C"

// Bytes of a record of type `dtype`; a code without a body gets the common part.
inline constexpr size_t c_md_record_size(uint32_t dtype) {
    switch (dtype) {
        case DTYPE_INTERNAL: return sizeof(md_internal);
        case DTYPE_TRANSACTION: return sizeof(md_transaction);
        case DTYPE_ORDER: return sizeof(md_order);
        case DTYPE_TICK_LITE: return sizeof(md_tick_lite);
        case DTYPE_TICK: return sizeof(md_tick);
        case DTYPE_BAR: return sizeof(md_bar);
        case DTYPE_REPORT: return sizeof(md_report);
        case DTYPE_INSTRUCTION: return sizeof(md_instruction);
        default: return sizeof(md_meta);
    }
}

// The type name the market-data service prints and topics end with.
inline constexpr const char *c_md_dtype_name(uint32_t dtype) {
    switch (dtype) {
        case DTYPE_INTERNAL: return "InternalData";
        case DTYPE_TRANSACTION: return "TransactionData";
        case DTYPE_ORDER: return "OrderData";
        case DTYPE_TICK_LITE: return "TickDataLite";
        case DTYPE_TICK: return "TickData";
        case DTYPE_BAR: return "BarData";
        case DTYPE_REPORT: return "TradeReport";
        case DTYPE_INSTRUCTION: return "TradeInstruction";
        default: return "GenericMarketData";  // 0, 10 and codes without a body
    }
}

// -1 sell, +1 buy, 0 no side, from the low two bits of a side word.
inline constexpr int c_md_side_sign(uint32_t side) {
    constexpr int kSigns[4] = {-1, 0, 1, 0};
    return kSigns[side & MD_SIDE_DIRECTION_MASK];
}

// The market price a record carries: the trade or order price, else the last
// (or close) price; 0.0 for types without one.
inline double c_md_record_price(const md_variant *record) {
    switch (record->meta.dtype) {
        case DTYPE_TRANSACTION: return record->transaction.price;
        case DTYPE_ORDER: return record->order.price;
        case DTYPE_REPORT: return record->report.price;
        case DTYPE_INSTRUCTION: return record->instruction.limit_price;
        case DTYPE_TICK_LITE: return record->tick_lite.last_price;
        case DTYPE_TICK: return record->tick.last_price;
        case DTYPE_BAR: return record->bar.close_price;
        default: return 0.0;
    }
}

// Whether `other` names the same order or trade as `stored`. The stored
// identifier's type alone decides how much of the data counts; text never
// reads past the 128 data bytes, terminated or not.
inline bool c_md_long_id_equal(const long_md_id *stored, const long_md_id *other) {
    switch (stored->id_type) {
        case MD_ID_UINT128:
        case MD_ID_INT128: return std::memcmp(stored->data, other->data, 16) == 0;
        case MD_ID_UINT64:
        case MD_ID_INT64: return std::memcmp(stored->data, other->data, 8) == 0;
        case MD_ID_TEXT:
            return std::strncmp(reinterpret_cast<const char *>(stored->data),
                                reinterpret_cast<const char *>(other->data), MD_ID_DATA_SIZE) == 0;
        default: return std::memcmp(stored->data, other->data, MD_ID_DATA_SIZE) == 0;
    }
}

static_assert(sizeof(md_data_type) == 4 && sizeof(md_direction) == 4);

static_assert(sizeof(long_md_id) == 136 && alignof(long_md_id) == 4);
static_assert(offsetof(long_md_id, data) == 4);
static_assert(offsetof(long_md_id, trailer) == 132);

static_assert(sizeof(md_meta) == 72 && alignof(md_meta) == 8);
static_assert(offsetof(md_meta, dtype) == 0);
static_assert(offsetof(md_meta, reserved) == 4);
static_assert(offsetof(md_meta, ticker) == 8);
static_assert(offsetof(md_meta, timestamp) == 16);
static_assert(offsetof(md_meta, session_datetime) == 24);

static_assert(sizeof(md_internal) == 80);
static_assert(offsetof(md_internal, data) == 72);

static_assert(sizeof(md_transaction) == 184);
static_assert(offsetof(md_transaction, price) == 72);
static_assert(offsetof(md_transaction, volume) == 80);
static_assert(offsetof(md_transaction, side) == 88);
static_assert(offsetof(md_transaction, extra) == 92);

static_assert(sizeof(md_order) == 120);
static_assert(offsetof(md_order, price) == 72);
static_assert(offsetof(md_order, volume) == 80);
static_assert(offsetof(md_order, side) == 88);
static_assert(offsetof(md_order, extra) == 92);

static_assert(sizeof(md_tick_lite) == 152);
static_assert(offsetof(md_tick_lite, bid_price) == 72);
static_assert(offsetof(md_tick_lite, bid_volume) == 80);
static_assert(offsetof(md_tick_lite, ask_price) == 88);
static_assert(offsetof(md_tick_lite, ask_volume) == 96);
static_assert(offsetof(md_tick_lite, last_price) == 104);
static_assert(offsetof(md_tick_lite, open_price) == 112);
static_assert(offsetof(md_tick_lite, prev_close) == 120);
static_assert(offsetof(md_tick_lite, total_traded_volume) == 128);
static_assert(offsetof(md_tick_lite, total_traded_notional) == 136);
static_assert(offsetof(md_tick_lite, total_trade_count) == 144);

// A full tick starts with a lite tick, field for field.
static_assert(sizeof(md_tick) == 200);
static_assert(offsetof(md_tick, bid_price) == offsetof(md_tick_lite, bid_price));
static_assert(offsetof(md_tick, bid_volume) == offsetof(md_tick_lite, bid_volume));
static_assert(offsetof(md_tick, ask_price) == offsetof(md_tick_lite, ask_price));
static_assert(offsetof(md_tick, ask_volume) == offsetof(md_tick_lite, ask_volume));
static_assert(offsetof(md_tick, last_price) == offsetof(md_tick_lite, last_price));
static_assert(offsetof(md_tick, open_price) == offsetof(md_tick_lite, open_price));
static_assert(offsetof(md_tick, prev_close) == offsetof(md_tick_lite, prev_close));
static_assert(offsetof(md_tick, total_traded_volume) == offsetof(md_tick_lite, total_traded_volume));
static_assert(offsetof(md_tick, total_traded_notional) == offsetof(md_tick_lite, total_traded_notional));
static_assert(offsetof(md_tick, total_trade_count) == offsetof(md_tick_lite, total_trade_count));
static_assert(offsetof(md_tick, total_bid_volume) == 152);
static_assert(offsetof(md_tick, total_ask_volume) == 160);
static_assert(offsetof(md_tick, weighted_bid_price) == 168);
static_assert(offsetof(md_tick, weighted_ask_price) == 176);
static_assert(offsetof(md_tick, bid) == 184);
static_assert(offsetof(md_tick, ask) == 192);

static_assert(sizeof(md_bar) == 136);
static_assert(offsetof(md_bar, bar_span) == 72);
static_assert(offsetof(md_bar, high_price) == 80);
static_assert(offsetof(md_bar, low_price) == 88);
static_assert(offsetof(md_bar, open_price) == 96);
static_assert(offsetof(md_bar, close_price) == 104);
static_assert(offsetof(md_bar, volume) == 112);
static_assert(offsetof(md_bar, notional) == 120);
static_assert(offsetof(md_bar, trade_count) == 128);

static_assert(sizeof(md_report) == 392);
static_assert(offsetof(md_report, price) == 72);
static_assert(offsetof(md_report, volume) == 80);
static_assert(offsetof(md_report, side) == 88);
static_assert(offsetof(md_report, multiplier) == 96);
static_assert(offsetof(md_report, notional) == 104);
static_assert(offsetof(md_report, fee) == 112);
static_assert(offsetof(md_report, order_id) == 120);
static_assert(offsetof(md_report, trade_id) == 256);

static_assert(sizeof(md_instruction) == 296);
static_assert(offsetof(md_instruction, limit_price) == 72);
static_assert(offsetof(md_instruction, volume) == 80);
static_assert(offsetof(md_instruction, side) == 88);
static_assert(offsetof(md_instruction, order_id) == 92);
static_assert(offsetof(md_instruction, reserved0) == 228);
static_assert(offsetof(md_instruction, multiplier) == 232);
static_assert(offsetof(md_instruction, order_state) == 240);
static_assert(offsetof(md_instruction, filled_volume) == 248);
static_assert(offsetof(md_instruction, filled_notional) == 256);
static_assert(offsetof(md_instruction, fee) == 264);
static_assert(offsetof(md_instruction, placed_ts) == 272);
static_assert(offsetof(md_instruction, canceled_ts) == 280);
static_assert(offsetof(md_instruction, filled_ts) == 288);

static_assert(sizeof(md_variant) == sizeof(md_report) && alignof(md_variant) == 8);

static_assert(sizeof(md_orderbook_level) == 24);
static_assert(offsetof(md_orderbook_level, price) == 0);
static_assert(offsetof(md_orderbook_level, volume) == 8);
static_assert(offsetof(md_orderbook_level, n_orders) == 16);

static_assert(sizeof(md_orderbook) == sizeof(md_orderbook_level), "the head takes one level's bytes");
static_assert(offsetof(md_orderbook, capacity) == 0);
static_assert(offsetof(md_orderbook, size) == 8);
static_assert(offsetof(md_orderbook, direction) == 16);
static_assert(offsetof(md_orderbook, sorted) == 20);
static_assert(offsetof(md_orderbook, levels) == 24);

static_assert(c_md_record_size(DTYPE_UNKNOWN) == 72 && c_md_record_size(DTYPE_GENERIC) == 72);
static_assert(c_md_record_size(99) == 72);
