// Byte maps: the writing routines' codes, growth, tombstones, insertion
// order, overwrite, rehash, listener events, seeded hashing and injected
// allocation failures, and the owner's lookup agreeing with set and pop
// over a long random sequence.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "backtest/byte_map/byte_map.h"
#include "platform/lumic/byte_maps.h"

namespace {

// The text is copied because the key behind the pointer may be freed after the event. The raw
// pointer is kept as well so that a test can tell the caller's key from the stored copy; EXPECT_EQ
// compares such pointers by address.
struct Event {
    uint32_t event;
    std::string key;  // empty when no key came
    const char *key_pointer;
    uint64_t value;   // 0 when no value came
};

void record_event(uint32_t event, const char *key, size_t key_len, void *value, size_t value_len, void *,
                  void *user) noexcept {
    uint64_t stored = 0;
    // At most eight bytes fit in `stored`; a shorter value leaves the remaining bytes zero.
    if (value != nullptr) {
        std::memcpy(&stored, value, value_len < 8 ? value_len : 8);
    }
    static_cast<std::vector<Event> *>(user)->push_back(
        {event, key != nullptr ? std::string(key, key_len) : std::string(), key, stored});
}

// A map of the owner's making, with a listener recording every event.
class MapTest : public ::testing::Test {
protected:
    void SetUp() override { make(0); }
    void TearDown() override { lumic::release_byte_map(map); }

    // Also replaces the current map, so a test can call it again with another seed. On the first
    // call, from SetUp, `map` is still null.
    void make(uint64_t seed) {
        lumic::release_byte_map(map);
        map = lumic::create_byte_map(nullptr, seed);
        ASSERT_NE(map, nullptr);
        // The listener keeps a pointer to `events`, so the vector must outlive the map. It does:
        // TearDown releases the map before the fixture's members are destroyed.
        ASSERT_NE(lumic::add_byte_map_listener(map, record_event, &events), nullptr);
        events.clear();
    }

    int set(const std::string &key, uint64_t value) { return c_map_set(map, key.data(), key.size(), &value); }
    int pop(const std::string &key, uint64_t *out = nullptr) {
        return c_map_pop(map, key.data(), key.size(), nullptr, out);
    }
    const uint64_t *lookup(const std::string &key) const {
        return static_cast<const uint64_t *>(lumic::byte_map_lookup(map, key.data(), key.size()));
    }

    // Follows the map's insertion order, not its slot order. The walk takes a plain callback, so
    // the lambda captures nothing and gets the vector through `user`.
    std::vector<std::string> keys_in_order() const {
        std::vector<std::string> keys;
        lumic::for_each_entry(
            map,
            [](const byte_map_entry *entry, void *user) {
                static_cast<std::vector<std::string> *>(user)->emplace_back(entry->key, entry->key_len);
            },
            &keys);
        return keys;
    }

    // Scans the slots themselves because walking the entries shows only live ones. An empty map
    // has capacity 0, so its null entry array is not touched.
    uint64_t tombstones() const {
        uint64_t n = 0;
        for (uint64_t i = 0; i < map->capacity; ++i) {
            n += slot(i)->tombstone;
        }
        return n;
    }

    const byte_map_entry *slot(uint64_t i) const {
        // Entries are entry_size bytes apart, which is a run-time field, so the address is
        // computed in bytes: with 64-byte entries slot 2 starts 128 bytes in. Indexing by the C++
        // type would rely on the two sizes being equal.
        return reinterpret_cast<const byte_map_entry *>(reinterpret_cast<const uint8_t *>(map->entries) +
                                                        i * map->entry_size);
    }

    uint64_t start_slot(const std::string &key) const {
        // Holds only for maps made with seed 0, and needs a non-zero capacity for the modulo. A
        // hash of 35 in 16 slots starts at slot 3.
        return XXH3_64bits(key.data(), key.size()) % map->capacity;
    }

    // Keys "k<i>" whose probe starts at slot `target` of the current capacity.
    std::vector<std::string> colliding_keys(uint64_t target, size_t n) const {
        std::vector<std::string> keys;
        // Has no upper bound on `i`, so `target` must be below the capacity or the search doesn't
        // end. With 16 slots about one key in 16 qualifies. The result is stale once the capacity
        // changes.
        for (int i = 0; keys.size() < n; ++i) {
            std::string key = "k" + std::to_string(i);
            if (start_slot(key) == target) {
                keys.push_back(key);
            }
        }
        return keys;
    }

    std::vector<uint32_t> event_codes() const {
        std::vector<uint32_t> codes;
        for (const Event &e : events) {
            codes.push_back(e.event);
        }
        return codes;
    }

    byte_map *map = nullptr;
    std::vector<Event> events;
};

TEST_F(MapTest, Codes) {
    const uint64_t value = 1;
    // Null and empty arguments have different codes in set and pop: a null key is BAD_KEY for set
    // but NULL_MAP for pop, while an empty key is BAD_KEY for both.
    EXPECT_EQ(c_map_set(nullptr, "a", 1, &value), BYTE_MAP_NULL_MAP);
    EXPECT_EQ(c_map_set(map, nullptr, 1, &value), BYTE_MAP_BAD_KEY);
    EXPECT_EQ(c_map_set(map, "", 0, &value), BYTE_MAP_BAD_KEY);
    EXPECT_EQ(c_map_set(map, "a", 1, nullptr), BYTE_MAP_BAD_VALUE);
    EXPECT_EQ(c_map_pop(nullptr, "a", 1, nullptr, nullptr), BYTE_MAP_NULL_MAP);
    EXPECT_EQ(c_map_pop(map, nullptr, 1, nullptr, nullptr), BYTE_MAP_NULL_MAP);
    EXPECT_EQ(c_map_pop(map, "", 0, nullptr, nullptr), BYTE_MAP_BAD_KEY);
    EXPECT_EQ(pop("a"), BYTE_MAP_ABSENT);  // capacity 0
    EXPECT_EQ(c_map_rehash(nullptr, 16), BYTE_MAP_NULL_MAP);
    // Rehash reports a capacity out of range with the same code as a null map. The maximum itself
    // passes the range check and fails only at the allocation.
    EXPECT_EQ(c_map_rehash(map, 0), BYTE_MAP_NULL_MAP);
    EXPECT_EQ(c_map_rehash(map, BYTE_MAP_MAX_CAPACITY + 1), BYTE_MAP_NULL_MAP);
    EXPECT_EQ(c_map_rehash(map, BYTE_MAP_MAX_CAPACITY), BYTE_MAP_NO_MEMORY);  // no such memory
    EXPECT_EQ(map->capacity, 0u);
    EXPECT_TRUE(events.empty());

    // Length 0 measures up to the first NUL.
    ASSERT_EQ(c_map_set(map, "abc\0def", 0, &value), BYTE_MAP_OK);
    EXPECT_EQ(keys_in_order(), std::vector<std::string>{"abc"});
    EXPECT_EQ(map->first->key[3], '\0');
    EXPECT_NE(lookup("abc"), nullptr);
    // Absent again, but this time from a table that has slots, so the probe has to run and find
    // nothing.
    EXPECT_EQ(pop("b"), BYTE_MAP_ABSENT);

    // With the map's value_size changed to 4, a set with a good value pointer is refused as
    // BAD_VALUE.
    map->value_size = 4;
    EXPECT_EQ(set("b", 2), BYTE_MAP_BAD_VALUE);
}

TEST_F(MapTest, GrowthFromEmptyAndAtHalfFull) {
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(set("key" + std::to_string(i), i), BYTE_MAP_OK);
    }
    // The first set takes the capacity from 0 to 16, and eight entries still fit. The ninth finds
    // 8 of 16 slots used and doubles the table before inserting, which is why code 4 comes ahead
    // of code 1 in the events.
    EXPECT_EQ(map->capacity, 16u);
    EXPECT_EQ(event_codes(), (std::vector<uint32_t>{4, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(map->entries_end, reinterpret_cast<uint8_t *>(map->entries) + 16 * 64);
    events.clear();
    ASSERT_EQ(set("key8", 8), BYTE_MAP_OK);
    EXPECT_EQ(map->capacity, 32u);
    EXPECT_EQ(event_codes(), (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(map->count, 9u);
    EXPECT_EQ(map->used, 9u);
    for (int i = 0; i < 9; ++i) {
        const uint64_t *value = lookup("key" + std::to_string(i));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, static_cast<uint64_t>(i));
    }
    EXPECT_EQ(keys_in_order().back(), "key8");
}

TEST_F(MapTest, TombstonesKeepLaterKeysReachable) {
    // Sized first because colliding_keys divides by the capacity. Too few slots are used below to
    // trigger growth, so the chosen start slot stays valid.
    ASSERT_EQ(c_map_rehash(map, 16), BYTE_MAP_OK);
    const std::vector<std::string> keys = colliding_keys(3, 3);
    ASSERT_EQ(set(keys[0], 10), BYTE_MAP_OK);
    ASSERT_EQ(set(keys[1], 11), BYTE_MAP_OK);  // probed past keys[0]
    EXPECT_EQ(map->used, 2u);
    events.clear();

    uint64_t out = 0;
    ASSERT_EQ(pop(keys[0], &out), BYTE_MAP_OK);
    EXPECT_EQ(out, 10u);
    // `count` is the live entries and `used` also includes tombstones, so a pop lowers only the
    // first. Had the slot become empty instead, the probe for keys[1] would stop there and miss
    // it.
    EXPECT_EQ(map->count, 1u);
    EXPECT_EQ(map->used, 2u);
    EXPECT_EQ(tombstones(), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, BYTE_MAP_EVENT_POP);
    EXPECT_EQ(events[0].key_pointer, keys[0].data());  // the caller's key, not the freed copy
    EXPECT_EQ(lookup(keys[0]), nullptr);
    ASSERT_NE(lookup(keys[1]), nullptr);
    EXPECT_EQ(*lookup(keys[1]), 11u);

    // The next key on that path takes the tombstone without raising `used`.
    ASSERT_EQ(set(keys[2], 12), BYTE_MAP_OK);
    EXPECT_EQ(map->used, 2u);
    EXPECT_EQ(tombstones(), 0u);
    EXPECT_EQ(keys_in_order(), (std::vector<std::string>{keys[1], keys[2]}));
    EXPECT_EQ(pop(keys[1]), BYTE_MAP_OK);
    EXPECT_EQ(pop(keys[1]), BYTE_MAP_ABSENT);
}

TEST_F(MapTest, SetThenPopLeavesOneTombstone) {
    ASSERT_EQ(set("a", 1), BYTE_MAP_OK);
    // From count 1 and used 1, the set makes both 2 and the pop brings only count back to 1.
    // Repeated pairs can thus fill slots without adding live entries.
    const uint64_t count = map->count;
    const uint64_t used = map->used;
    ASSERT_EQ(set("b", 2), BYTE_MAP_OK);
    ASSERT_EQ(pop("b"), BYTE_MAP_OK);
    EXPECT_EQ(map->count, count);
    EXPECT_EQ(map->used, used + 1);
    EXPECT_EQ(tombstones(), 1u);
}

TEST_F(MapTest, OverwriteKeepsItsPlace) {
    for (const char *key : {"a", "b", "c"}) {
        ASSERT_EQ(set(key, 1), BYTE_MAP_OK);
    }
    events.clear();
    ASSERT_EQ(set("b", 42), BYTE_MAP_OK);
    // An overwrite adds no entry and does not move the key to the end, unlike a pop followed by a
    // set.
    EXPECT_EQ(map->count, 3u);
    EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(*lookup("b"), 42u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, BYTE_MAP_EVENT_OVERWRITE);
    EXPECT_EQ(events[0].key_pointer, map->first->next->key);  // the stored copy
    EXPECT_EQ(events[0].value, 42u);
}

TEST_F(MapTest, RehashDropsTombstonesAndKeepsOrder) {
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(set("key" + std::to_string(i), i), BYTE_MAP_OK);
    }
    ASSERT_EQ(pop("key2"), BYTE_MAP_OK);
    ASSERT_EQ(pop("key5"), BYTE_MAP_OK);
    ASSERT_EQ(set("key2", 20), BYTE_MAP_OK);  // now the newest
    events.clear();
    // The refused call must change nothing: the capacity stays 16, and the single event found
    // further down belongs to the rehash to 37.
    EXPECT_EQ(c_map_rehash(map, 5), BYTE_MAP_NULL_MAP);  // fewer slots than the six live entries
    EXPECT_EQ(map->capacity, 16u);
    ASSERT_EQ(c_map_rehash(map, 37), BYTE_MAP_OK);  // any capacity, not only powers of two
    EXPECT_EQ(map->capacity, 37u);
    // Only live entries are carried over, so both counters are 6 and the tombstones are gone. The
    // order is preserved although a new capacity puts keys in other slots.
    EXPECT_EQ(map->used, map->count);
    EXPECT_EQ(tombstones(), 0u);
    EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"key0", "key1", "key3", "key4", "key6", "key2"}));
    EXPECT_EQ(*lookup("key2"), 20u);
    EXPECT_EQ(map->last->key, std::string("key2"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, BYTE_MAP_EVENT_REHASH);
    EXPECT_EQ(events[0].key_pointer, nullptr);

    // A completely full table has no empty slot to end a probe, so lookups must still find their
    // key by going round.
    ASSERT_EQ(c_map_rehash(map, 6), BYTE_MAP_OK);  // exactly one slot each
    EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"key0", "key1", "key3", "key4", "key6", "key2"}));
    EXPECT_EQ(*lookup("key6"), 6u);
}

TEST_F(MapTest, PopCopiesAtMostEightBytes) {
    ASSERT_EQ(set("a", 7), BYTE_MAP_OK);
    map->first->value_len = 100;  // whatever the entry claims
    // The second word is a guard. Trusting the false length of 100 would overwrite it and run past
    // the 16-byte array.
    uint64_t out[2] = {0, 0xFEEDu};
    ASSERT_EQ(pop("a", out), BYTE_MAP_OK);
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(out[1], 0xFEEDu);
}

TEST_F(MapTest, SeededMapHashesWithItsSeed) {
    make(12345);
    ASSERT_EQ(set("launch_order.AAPL", 5), BYTE_MAP_OK);
    // The entry keeps the seeded hash of the 17 key bytes. Lookup and pop must use the same seed,
    // or they would start probing at a different slot.
    EXPECT_EQ(map->first->hash, XXH3_64bits_withSeed("launch_order.AAPL", 17, 12345));
    ASSERT_NE(lookup("launch_order.AAPL"), nullptr);
    EXPECT_EQ(pop("launch_order.AAPL"), BYTE_MAP_OK);
}

// Makes every request through a block's allocator fail while alive: the
// header asks for a locked shared-memory block with no context to lock.
class FailingRequests {
public:
    // Saves the whole header before changing it, and the destructor puts it back, so that requests
    // work again and the block is later released with its real settings. Keep the object in a
    // narrow scope that ends before the block is freed or replaced.
    explicit FailingRequests(void *block) : header_(c_ap_protocol_from_ptr(block)), saved_(*header_) {
        header_->with_shm = 1;
        header_->locked = 1;
        header_->shm_ctx = nullptr;
    }
    ~FailingRequests() { *header_ = saved_; }

private:
    // Must stay declared before saved_: members are initialised in declaration order, and saved_
    // reads through this pointer.
    allocator_protocol *header_;
    allocator_protocol saved_;
};

TEST_F(MapTest, FailedAllocationsLeaveTheMapAsItWas) {
    {
        FailingRequests fail(map);  // the first entry array comes from the map's block
        EXPECT_EQ(set("a", 1), BYTE_MAP_NO_MEMORY);
    }
    EXPECT_EQ(map->entries, nullptr);
    EXPECT_EQ(map->capacity, 0u);
    ASSERT_EQ(set("a", 1), BYTE_MAP_OK);
    // Copies of the map struct and of its slot bytes, taken while one of 16 slots is used. The
    // next set therefore needs no growth, and the only request that can fail is the one for the
    // key copy.
    const byte_map before = *map;
    std::vector<uint8_t> slots(reinterpret_cast<uint8_t *>(map->entries), map->entries_end);
    events.clear();
    {
        FailingRequests fail(map->entries);  // key copies come from the entry array's
        EXPECT_EQ(set("b", 2), BYTE_MAP_NO_MEMORY);
    }
    EXPECT_EQ(std::memcmp(&before, map, sizeof before), 0);  // `used` included
    EXPECT_EQ(std::memcmp(slots.data(), map->entries, slots.size()), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(lookup("b"), nullptr);
}

// The owner's lookup and walk agree with a model after every set and pop of
// a random sequence, on an unseeded and a seeded map.
TEST_F(MapTest, LookupAgreesWithSetAndPopOverRandomOperations) {
    // Both seeds run the same checks, so a routine that ignored the seed would disagree with the
    // others on the second pass.
    for (uint64_t seed : {uint64_t{0}, uint64_t{987654321}}) {
        SCOPED_TRACE(seed);
        make(seed);
        // A fixed seed makes the sequence repeatable, so the operation number in a failure message
        // leads back to the same state.
        std::mt19937_64 engine(20240611 + seed);
        std::uniform_int_distribution<int> pick_key(0, 299);
        std::uniform_int_distribution<int> pick_op(0, 9);
        std::map<std::string, uint64_t> model;
        std::vector<std::string> order;
        for (int op = 0; op < 10000; ++op) {
            const std::string key = "topic." + std::to_string(pick_key(engine));
            // Taken before the operation, because it decides the expected pop code and whether a
            // set appends to the order.
            const bool present = model.count(key) != 0;
            // Six draws in ten are sets. With 300 keys and 10000 operations, keys are overwritten,
            // popped and set again many times, which exercises growth and tombstones together.
            if (pick_op(engine) < 6) {
                const uint64_t value = engine();
                ASSERT_EQ(set(key, value), BYTE_MAP_OK);
                // Only a new key goes to the end; an overwrite keeps its position. A popped key is
                // erased from `order`, so setting it again counts as new.
                if (!present) {
                    order.push_back(key);
                }
                model[key] = value;
            } else {
                uint64_t out = 0;
                ASSERT_EQ(pop(key, &out), present ? BYTE_MAP_OK : BYTE_MAP_ABSENT);
                if (present) {
                    EXPECT_EQ(out, model[key]);
                    model.erase(key);
                    std::erase(order, key);
                }
            }
            const uint64_t *found = lookup(key);
            ASSERT_EQ(found != nullptr, model.count(key) != 0) << key << " after op " << op;
            if (found != nullptr) {
                ASSERT_EQ(*found, model[key]);
            }
        }
        EXPECT_EQ(map->count, model.size());
        EXPECT_EQ(keys_in_order(), order);
        // The loop above checks just the key it touched. This pass covers the whole key range and
        // catches an entry lost through an operation on another key.
        for (int i = 0; i < 300; ++i) {
            const std::string key = "topic." + std::to_string(i);
            ASSERT_EQ(lookup(key) != nullptr, model.count(key) != 0) << key;
        }
    }
}

}  // namespace
