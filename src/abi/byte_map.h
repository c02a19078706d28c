// Binary layout of the foundation library's byte map: an open-addressing
// hash map from byte-string keys to fixed-size values, with tombstones and
// an insertion-ordered list of its live entries. The map and its entry array
// are allocator-protocol blocks; the library creates, reads and releases
// maps, and outside code writes them through c_map_set and c_map_pop, so
// both sides include this header.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Listener events.
inline constexpr uint32_t BYTE_MAP_EVENT_OVERWRITE = 0;
inline constexpr uint32_t BYTE_MAP_EVENT_INSERT = 1;
inline constexpr uint32_t BYTE_MAP_EVENT_POP = 2;
inline constexpr uint32_t BYTE_MAP_EVENT_REHASH = 4;

// Result codes of the map routines.
inline constexpr int BYTE_MAP_OK = 0;
inline constexpr int BYTE_MAP_NULL_MAP = -1;    // or a NULL key for pop, or a bad capacity for rehash
inline constexpr int BYTE_MAP_BAD_KEY = -2;     // NULL or empty key
inline constexpr int BYTE_MAP_BAD_VALUE = -3;   // NULL value, or value_size below 8
inline constexpr int BYTE_MAP_ABSENT = -4;
inline constexpr int BYTE_MAP_FULL = -5;        // no free slot at the largest capacity
inline constexpr int BYTE_MAP_NO_MEMORY = -7;

// The largest capacity: floor(2^64 / 112).
inline constexpr uint64_t BYTE_MAP_MAX_CAPACITY = 0x249249249249249ull;
inline constexpr uint64_t BYTE_MAP_FIRST_CAPACITY = 16;
// Bytes of a value the map routines copy in and out.
inline constexpr size_t BYTE_MAP_VALUE_COPY = 8;

typedef void (*byte_map_listener_fn)(uint32_t event, const char *key, size_t key_len, void *value,
                                     size_t value_len, void *reserved, void *user) noexcept;

struct byte_map_listener {
    byte_map_listener_fn fn;  // NULL nodes are skipped
    void *user;
    void *reserved;
    byte_map_listener *next;
};

// One slot; `value` holds value_size bytes, so an entry is entry_size bytes.
struct byte_map_entry {
    uint64_t hash;
    size_t key_len;
    char *key;  // NUL-terminated copy in its own allocator-protocol block
    size_t value_len;
    uint8_t occupied;
    uint8_t tombstone;
    uint8_t padding[6];
    byte_map_entry *prev;  // insertion order
    byte_map_entry *next;
    uint8_t value[8];
};

struct byte_map {
    byte_map_entry *entries;  // allocator-protocol block of capacity entries; NULL before the first growth
    byte_map_entry *first;    // oldest live entry
    byte_map_entry *last;     // newest live entry
    byte_map_listener *listeners;
    uint64_t capacity;
    uint64_t count;  // live entries
    uint64_t used;   // live entries plus tombstones
    uint64_t seed;   // 0 selects the unseeded hash
    uint64_t value_size;
    uint64_t entry_size;
    uint8_t *entries_end;
};

}  // extern "C"

static_assert(sizeof(byte_map_listener) == 32);
static_assert(offsetof(byte_map_listener, fn) == 0);
static_assert(offsetof(byte_map_listener, user) == 8);
static_assert(offsetof(byte_map_listener, next) == 24);

static_assert(sizeof(byte_map_entry) == 64, "the entry of an 8-byte value");
static_assert(offsetof(byte_map_entry, hash) == 0);
static_assert(offsetof(byte_map_entry, key_len) == 8);
static_assert(offsetof(byte_map_entry, key) == 16);
static_assert(offsetof(byte_map_entry, value_len) == 24);
static_assert(offsetof(byte_map_entry, occupied) == 32);
static_assert(offsetof(byte_map_entry, tombstone) == 33);
static_assert(offsetof(byte_map_entry, prev) == 40);
static_assert(offsetof(byte_map_entry, next) == 48);
static_assert(offsetof(byte_map_entry, value) == 56);

static_assert(sizeof(byte_map) == 88);
static_assert(offsetof(byte_map, entries) == 0);
static_assert(offsetof(byte_map, first) == 8);
static_assert(offsetof(byte_map, last) == 16);
static_assert(offsetof(byte_map, listeners) == 24);
static_assert(offsetof(byte_map, capacity) == 32);
static_assert(offsetof(byte_map, count) == 40);
static_assert(offsetof(byte_map, used) == 48);
static_assert(offsetof(byte_map, seed) == 56);
static_assert(offsetof(byte_map, value_size) == 64);
static_assert(offsetof(byte_map, entry_size) == 72);
static_assert(offsetof(byte_map, entries_end) == 80);

// The largest capacity times the largest entry the hook maps' owner sizes for
// (112 bytes) still fits in 64 bits.
static_assert(BYTE_MAP_MAX_CAPACITY == UINT64_MAX / 112);
