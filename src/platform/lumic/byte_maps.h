// The foundation library's side of its byte maps (layout in abi/byte_map.h):
// creating a map as an allocator-protocol block, looking keys up, walking
// the live entries in insertion order, listeners, and releasing a map with
// its key copies. Outside code inserts and removes with its own routines;
// the lookup here is written apart from those, so each checks the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/allocator_protocol.h"
#include "abi/byte_map.h"

namespace lumic {

// A map block from `descriptor` (NULL: the C heap) with no entry array,
// capacity 0 (the first insert grows it), 8-byte values and the seed given
// (0: the unseeded hash). NULL when no memory is left.
byte_map *create_byte_map(allocator_protocol *descriptor, uint64_t seed);

// The value stored under `key` (`key_len` 0: NUL-terminated), or NULL when
// the key is absent, empty or NULL, or the map is NULL.
const void *byte_map_lookup(const byte_map *map, const char *key, size_t key_len);

// Calls `visit` with each live entry, oldest first.
using EntryVisitor = void (*)(const byte_map_entry *entry, void *user);
void for_each_entry(const byte_map *map, EntryVisitor visit, void *user);

// Prepends a listener node (from calloc; release_byte_map frees it). The
// node, or NULL when no memory is left.
byte_map_listener *add_byte_map_listener(byte_map *map, byte_map_listener_fn fn, void *user);

// Releases the key copies, the entry array, the listener nodes and the map
// block. The values are the owner's to drop first. NULL does nothing.
void release_byte_map(byte_map *map);

}  // namespace lumic
