// Byte-map creation, lookup, walk and release for the map's owner.
#include "platform/lumic/byte_maps.h"

#include <xxhash.h>

#include <cstdlib>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"

namespace lumic {
namespace {

const byte_map_entry *entry_at(const byte_map *map, uint64_t index) {
    return reinterpret_cast<const byte_map_entry *>(reinterpret_cast<const uint8_t *>(map->entries) +
                                                    index * map->entry_size);
}

}  // namespace

byte_map *create_byte_map(allocator_protocol *descriptor, uint64_t seed) {
    auto *map = static_cast<byte_map *>(c_ap_request(sizeof(byte_map), descriptor));
    if (map == nullptr) {
        return nullptr;
    }
    map->seed = seed;
    map->value_size = BYTE_MAP_VALUE_COPY;
    map->entry_size = sizeof(byte_map_entry);
    return map;
}

// Linear probe from hash mod capacity: tombstones are passed over, a slot
// that never held an entry ends the search, and so does a whole cycle.
const void *byte_map_lookup(const byte_map *map, const char *key, size_t key_len) {
    if (map == nullptr || key == nullptr || map->capacity == 0) {
        return nullptr;
    }
    if (key_len == 0) {
        key_len = std::strlen(key);
        if (key_len == 0) {
            return nullptr;
        }
    }
    const uint64_t hash = map->seed == 0 ? XXH3_64bits(key, key_len) : XXH3_64bits_withSeed(key, key_len, map->seed);
    const uint64_t capacity = map->capacity;
    // A power-of-two capacity (every one growth makes) takes a mask, not a division.
    uint64_t index = (capacity & (capacity - 1)) == 0 ? hash & (capacity - 1) : hash % capacity;
    for (uint64_t probes = map->capacity; probes > 0; --probes) {
        const byte_map_entry *entry = entry_at(map, index);
        if (!entry->occupied && !entry->tombstone) {
            return nullptr;
        }
        if (entry->occupied && entry->hash == hash && entry->key_len == key_len &&
            std::memcmp(entry->key, key, key_len) == 0) {
            return entry->value;
        }
        if (++index == map->capacity) {
            index = 0;
        }
    }
    return nullptr;
}

void for_each_entry(const byte_map *map, EntryVisitor visit, void *user) {
    if (map == nullptr) {
        return;
    }
    for (const byte_map_entry *entry = map->first; entry != nullptr; entry = entry->next) {
        visit(entry, user);
    }
}

byte_map_listener *add_byte_map_listener(byte_map *map, byte_map_listener_fn fn, void *user) {
    auto *node = static_cast<byte_map_listener *>(std::calloc(1, sizeof(byte_map_listener)));
    if (node == nullptr) {
        return nullptr;
    }
    node->fn = fn;
    node->user = user;
    node->next = map->listeners;
    map->listeners = node;
    return node;
}

void release_byte_map(byte_map *map) {
    if (map == nullptr) {
        return;
    }
    // In insertion order, which is the order the key copies were requested
    // in: the allocator gets its blocks back in address order.
    for (const byte_map_entry *entry = map->first; entry != nullptr; entry = entry->next) {
        c_ap_free(entry->key);
    }
    c_ap_free(map->entries);
    for (byte_map_listener *node = map->listeners; node != nullptr;) {
        byte_map_listener *next = node->next;
        std::free(node);
        node = next;
    }
    c_ap_free(map);
}

}  // namespace lumic
