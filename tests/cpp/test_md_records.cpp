// The record rules every module applies: record size and type name by type
// code, the price of a record, and identifier equality. The layouts
// themselves are pinned by the header's static_asserts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/md_records.h"

namespace {

// Checks the record functions against tables of fixed cases, with no state shared between tests.
// Size and name follow from the type code alone, and a code that matches no type gets the 72-byte
// generic answer. A price is read from a byte position chosen by the type, so that test plants
// values in raw bytes. For identifiers, the first argument's type chooses which bytes are
// compared.
TEST(RecordTypes, SizeAndNameByTypeCode) {
    const struct {
        uint32_t dtype;
        size_t size;
        const char *name;
    } cases[] = {
        {0, 72, "GenericMarketData"},   {1, 80, "InternalData"},     {10, 72, "GenericMarketData"},
        {20, 184, "TransactionData"},   {30, 120, "OrderData"},      {31, 152, "TickDataLite"},
        {32, 200, "TickData"},          {40, 136, "BarData"},        {50, 392, "TradeReport"},
        {51, 296, "TradeInstruction"},  {99, 72, "GenericMarketData"},
        // Only the whole code counts: 0x120 has the low byte of a full tick.
        {0x120, 72, "GenericMarketData"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_md_record_size(c.dtype), c.size) << c.dtype;
        EXPECT_STREQ(c_md_dtype_name(c.dtype), c.name) << c.dtype;
    }
}

TEST(RecordPrice, ReadsTheTypesPricePosition) {
    const struct {
        uint32_t dtype;
        double price;
    } cases[] = {
        {20, 72.0}, {30, 72.0}, {50, 72.0}, {51, 72.0}, {31, 104.0}, {32, 104.0},
        {40, 104.0}, {0, 0.0}, {1, 0.0}, {10, 0.0}, {99, 0.0},
    };
    for (const auto &c : cases) {
        alignas(8) unsigned char bytes[sizeof(md_variant)] = {};
        const double at72 = 72.0;
        const double at104 = 104.0;
        // Each planted value equals its own offset, so the returned price tells which position was
        // read: 72.0 means byte 72. Types without a price must return 0 although both positions
        // hold a value.
        std::memcpy(bytes + 72, &at72, sizeof at72);
        std::memcpy(bytes + 104, &at104, sizeof at104);
        auto *record = reinterpret_cast<md_variant *>(bytes);
        // Written after the planted values without disturbing them, because the header ends before
        // byte 72.
        record->meta.dtype = static_cast<md_data_type>(c.dtype);
        EXPECT_EQ(c_md_record_price(record), c.price) << c.dtype;
    }
}

// A NaN limit marks a market order and must come back as NaN; 0 would look like a real price. The
// check uses isnan because NaN never equals itself.
TEST(RecordPrice, MarketOrderPriceStaysNaN) {
    md_instruction instruction{};
    instruction.meta.dtype = DTYPE_INSTRUCTION;
    instruction.limit_price = NAN;
    EXPECT_TRUE(std::isnan(c_md_record_price(reinterpret_cast<md_variant *>(&instruction))));
}

// The length is passed explicitly because some cases hold a NUL inside the data, where strlen
// would stop. It must not exceed the 128 data bytes; those not copied stay zero.
long_md_id make_id(uint32_t id_type, const char *data, size_t length) {
    long_md_id id{};
    id.id_type = id_type;
    std::memcpy(id.data, data, length);
    return id;
}

// `id` with one more byte set: data[index], or the trailer's first byte for -1.
long_md_id with_byte(long_md_id id, int index) {
    (index < 0 ? id.trailer[0] : id.data[index]) = 1;
    return id;
}

// Types 3 and 4 compare 8 bytes, 1 and 2 compare 16, text stops at the NUL, and types 6 and 0 use
// the full data. Argument order therefore matters: a stored type 3 ignores the other's trailing
// "zz", which a stored type 6 would compare.
TEST(LongIdEquality, StoredTypeDecides) {
    const char sixteen[] = "0123456789abcdef";
    const long_md_id zeros6 = make_id(6, "", 0);
    const long_md_id zeros0 = make_id(0, "", 0);
    const struct {
        const char *label;
        long_md_id stored;
        long_md_id other;
        bool equal;
    } cases[] = {
        {"u64: first 8 equal, rest differs", make_id(3, "12345678AAAA", 12), make_id(3, "12345678BBBB", 12), true},
        {"i64: byte 7 differs", make_id(4, "12345678", 8), make_id(4, "1234567X", 8), false},
        {"u128: byte 16 differs", make_id(1, "0123456789abcdefA", 17), make_id(1, "0123456789abcdefB", 17), true},
        {"u128: byte 15 differs", make_id(1, sixteen, 16), make_id(1, "0123456789abcdeX", 16), false},
        {"i128: byte 15 differs", make_id(2, sixteen, 16), make_id(2, "0123456789abcdeX", 16), false},
        {"text: bytes after the NUL ignored", make_id(5, "ABC\0xyz", 7), make_id(5, "ABC\0qqq", 7), true},
        {"text: ABC vs ABD", make_id(5, "ABC", 3), make_id(5, "ABD", 3), false},
        {"bytes: byte 127 differs", zeros6, with_byte(zeros6, 127), false},
        {"unknown type compares all 128", zeros0, with_byte(zeros0, 100), false},
        {"the other's type is not looked at", make_id(3, "12345678", 8), make_id(6, "12345678zz", 10), true},
        {"trailer never compared", zeros6, with_byte(zeros6, -1), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_md_long_id_equal(&c.stored, &c.other), c.equal) << c.label;
    }
}

TEST(LongIdEquality, UnterminatedTextStaysInsideTheData) {
    // Each identifier ends right after its 128 data bytes, so a read past them
    // lands outside the allocation, which the sanitizer build reports.
    constexpr size_t kIdWithoutTrailer = offsetof(long_md_id, trailer);
    auto *stored = static_cast<long_md_id *>(std::malloc(kIdWithoutTrailer));
    auto *other = static_cast<long_md_id *>(std::malloc(kIdWithoutTrailer));
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(other, nullptr);
    stored->id_type = other->id_type = MD_ID_TEXT;
    std::memset(stored->data, 'A', MD_ID_DATA_SIZE);
    std::memset(other->data, 'A', MD_ID_DATA_SIZE);
    EXPECT_TRUE(c_md_long_id_equal(stored, other));
    // Changes the last data byte, which shows that the comparison stops after byte 127 and not
    // before it.
    other->data[127] = 'B';
    EXPECT_FALSE(c_md_long_id_equal(stored, other));
    std::free(stored);
    std::free(other);
}

}  // namespace
