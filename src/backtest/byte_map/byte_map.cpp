// The byte map's writing routines: linear probing from hash mod capacity,
// tombstones for removed keys, growth by doubling, and an insertion-ordered
// list of the live entries that rehash follows.
#include "backtest/byte_map/byte_map.h"

#include <xxhash.h>

#include <cstring>

#include "allocator_protocol/allocator_protocol.h"

namespace {

// XXH3 64-bit of the key bytes, with `seed` when it is not 0.
uint64_t key_hash(const char *key, size_t key_len, uint64_t seed) {
    return seed != 0 ? XXH3_64bits_withSeed(key, key_len, seed) : XXH3_64bits(key, key_len);
}

byte_map_entry *slot(const byte_map *map, uint64_t index) {
    return reinterpret_cast<byte_map_entry *>(reinterpret_cast<uint8_t *>(map->entries) + index * map->entry_size);
}

// hash mod capacity; the capacities growth makes are powers of two, where
// a mask gives the same slot without a division.
uint64_t start_slot(uint64_t hash, uint64_t capacity) {
    return (capacity & (capacity - 1)) == 0 ? hash & (capacity - 1) : hash % capacity;
}

// The stored hash is compared first: it sits in the slot, while the key copy
// is a block elsewhere.
bool same_key(const byte_map_entry *entry, uint64_t hash, const char *key, size_t key_len) {
    return entry->hash == hash && entry->key_len == key_len && std::memcmp(entry->key, key, key_len) == 0;
}

// Blocks for the map come from the allocator of its entry array, or of the
// map's own block while it has no array.
allocator_protocol *allocator_of(const byte_map *map) {
    void *block = map->entries != nullptr ? static_cast<void *>(map->entries) : const_cast<byte_map *>(map);
    return c_ap_protocol_from_ptr(block);
}

void append_to_list(byte_map *map, byte_map_entry *entry) {
    entry->prev = map->last;
    entry->next = nullptr;
    if (map->last != nullptr) {
        map->last->next = entry;
    } else {
        map->first = entry;
    }
    map->last = entry;
}

void unlink_from_list(byte_map *map, byte_map_entry *entry) {
    (entry->prev != nullptr ? entry->prev->next : map->first) = entry->next;
    (entry->next != nullptr ? entry->next->prev : map->last) = entry->prev;
}

// Of a map that has slots already: an empty one gets BYTE_MAP_FIRST_CAPACITY.
uint64_t grown_capacity(uint64_t capacity) {
    return capacity > BYTE_MAP_MAX_CAPACITY / 2 ? BYTE_MAP_MAX_CAPACITY : capacity * 2;
}

// The key copy is made first, so a failed request leaves the map, `used`
// included, as it was.
int insert_at(byte_map *map, byte_map_entry *entry, bool fresh_slot, uint64_t hash, const char *key, size_t key_len,
              const void *value) {
    auto *copy = static_cast<char *>(c_ap_request(key_len + 1, allocator_of(map)));
    if (copy == nullptr) {
        return BYTE_MAP_NO_MEMORY;
    }
    std::memcpy(copy, key, key_len);  // the request is zeroed: the NUL is there
    if (fresh_slot) {
        ++map->used;
    }
    entry->hash = hash;
    entry->key_len = key_len;
    entry->key = copy;
    std::memcpy(entry->value, value, BYTE_MAP_VALUE_COPY);
    entry->value_len = BYTE_MAP_VALUE_COPY;
    entry->occupied = 1;
    entry->tombstone = 0;
    append_to_list(map, entry);
    ++map->count;
    c_map_notify(BYTE_MAP_EVENT_INSERT, map, copy, key_len, entry->value, BYTE_MAP_VALUE_COPY);
    return BYTE_MAP_OK;
}

enum class Probe { done, grow };

// One probe of the current array: overwrite, insert, or ask for growth.
Probe probe_and_store(byte_map *map, uint64_t hash, const char *key, size_t key_len, const void *value, int *code) {
    const uint64_t capacity = map->capacity;
    const uint64_t start = start_slot(hash, capacity);
    byte_map_entry *reusable = nullptr;  // the first tombstone met
    for (uint64_t step = 0; step < capacity; ++step) {
        const uint64_t index = start + step < capacity ? start + step : start + step - capacity;
        byte_map_entry *entry = slot(map, index);
        if (entry->occupied) {
            if (same_key(entry, hash, key, key_len)) {
                std::memcpy(entry->value, value, BYTE_MAP_VALUE_COPY);
                entry->value_len = BYTE_MAP_VALUE_COPY;
                c_map_notify(BYTE_MAP_EVENT_OVERWRITE, map, entry->key, key_len, entry->value, BYTE_MAP_VALUE_COPY);
                *code = BYTE_MAP_OK;
                return Probe::done;
            }
            continue;
        }
        if (entry->tombstone) {
            if (reusable == nullptr) {
                reusable = entry;
            }
            continue;
        }
        if (reusable != nullptr) {
            *code = insert_at(map, reusable, false, hash, key, key_len, value);
            return Probe::done;
        }
        if (map->used * 2 < capacity || capacity == BYTE_MAP_MAX_CAPACITY) {
            *code = insert_at(map, entry, true, hash, key, key_len, value);
            return Probe::done;
        }
        return Probe::grow;
    }
    if (reusable != nullptr) {
        *code = insert_at(map, reusable, false, hash, key, key_len, value);
        return Probe::done;
    }
    if (capacity == BYTE_MAP_MAX_CAPACITY) {
        *code = BYTE_MAP_FULL;
        return Probe::done;
    }
    return Probe::grow;
}

}  // namespace

void c_map_notify(uint32_t event, byte_map *map, const char *key, size_t key_len, void *value,
                  size_t value_len) noexcept {
    if (map == nullptr) {
        return;
    }
    for (byte_map_listener *node = map->listeners; node != nullptr;) {
        byte_map_listener *next = node->next;  // a listener may unlink itself
        if (node->fn != nullptr) {
            node->fn(event, key, key_len, value, value_len, nullptr, node->user);
        }
        node = next;
    }
}

int c_map_rehash(byte_map *map, uint64_t capacity) noexcept {
    // Fewer slots than live entries would leave one without a place.
    if (map == nullptr || capacity == 0 || capacity > BYTE_MAP_MAX_CAPACITY || capacity < map->count) {
        return BYTE_MAP_NULL_MAP;
    }
    size_t bytes;
    if (__builtin_mul_overflow(capacity, map->entry_size, &bytes)) {
        return BYTE_MAP_NO_MEMORY;
    }
    auto *entries = static_cast<byte_map_entry *>(c_ap_request(bytes, allocator_of(map)));
    if (entries == nullptr) {
        return BYTE_MAP_NO_MEMORY;
    }
    byte_map resized = *map;
    resized.entries = entries;
    resized.capacity = capacity;
    resized.first = nullptr;
    resized.last = nullptr;
    for (byte_map_entry *old = map->first; old != nullptr; old = old->next) {
        // The list order is not the slot order: fetch the next entry while
        // this one moves.
        __builtin_prefetch(old->next);
        uint64_t index = start_slot(old->hash, capacity);
        while (slot(&resized, index)->occupied) {
            index = index + 1 < capacity ? index + 1 : 0;
        }
        byte_map_entry *entry = slot(&resized, index);
        std::memcpy(entry, old, map->entry_size);
        append_to_list(&resized, entry);
    }
    c_ap_free(map->entries);
    map->entries = entries;
    map->entries_end = reinterpret_cast<uint8_t *>(entries) + bytes;
    map->capacity = capacity;
    map->first = resized.first;
    map->last = resized.last;
    map->used = map->count;
    c_map_notify(BYTE_MAP_EVENT_REHASH, map, nullptr, 0, nullptr, 0);
    return BYTE_MAP_OK;
}

int c_map_set(byte_map *map, const char *key, size_t key_len, const void *value) noexcept {
    if (map == nullptr) {
        return BYTE_MAP_NULL_MAP;
    }
    if (key == nullptr) {
        return BYTE_MAP_BAD_KEY;
    }
    if (value == nullptr || map->value_size < BYTE_MAP_VALUE_COPY) {
        return BYTE_MAP_BAD_VALUE;
    }
    if (key_len == 0 && (key_len = std::strlen(key)) == 0) {
        return BYTE_MAP_BAD_KEY;
    }
    if (map->capacity == 0) {
        if (const int code = c_map_rehash(map, BYTE_MAP_FIRST_CAPACITY); code != BYTE_MAP_OK) {
            return code;
        }
    }
    const uint64_t hash = key_hash(key, key_len, map->seed);
    int code = BYTE_MAP_OK;
    while (probe_and_store(map, hash, key, key_len, value, &code) == Probe::grow) {
        if (const int grown = c_map_rehash(map, grown_capacity(map->capacity)); grown != BYTE_MAP_OK) {
            return grown;
        }
    }
    return code;
}

int c_map_pop(byte_map *map, const char *key, size_t key_len, void *, void *out) noexcept {
    if (map == nullptr || key == nullptr) {
        return BYTE_MAP_NULL_MAP;
    }
    if (key_len == 0 && (key_len = std::strlen(key)) == 0) {
        return BYTE_MAP_BAD_KEY;
    }
    const uint64_t capacity = map->capacity;
    if (capacity == 0) {
        return BYTE_MAP_ABSENT;
    }
    const uint64_t hash = key_hash(key, key_len, map->seed);
    const uint64_t start = start_slot(hash, capacity);
    for (uint64_t step = 0; step < capacity; ++step) {
        const uint64_t index = start + step < capacity ? start + step : start + step - capacity;
        byte_map_entry *entry = slot(map, index);
        if (entry->occupied) {
            if (!same_key(entry, hash, key, key_len)) {
                continue;
            }
            if (out != nullptr) {
                const size_t length = entry->value_len < BYTE_MAP_VALUE_COPY ? entry->value_len : BYTE_MAP_VALUE_COPY;
                std::memcpy(out, entry->value, length);
            }
            unlink_from_list(map, entry);
            c_ap_free(entry->key);
            std::memset(entry, 0, map->entry_size);
            entry->tombstone = 1;
            --map->count;
            c_map_notify(BYTE_MAP_EVENT_POP, map, key, key_len, nullptr, 0);
            return BYTE_MAP_OK;
        }
        if (!entry->tombstone) {
            return BYTE_MAP_ABSENT;
        }
    }
    return BYTE_MAP_ABSENT;
}
