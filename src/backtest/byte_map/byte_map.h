// Writing the foundation library's byte maps (layout in abi/byte_map.h):
// insert or overwrite, remove, resize and listener calls. The maps are
// created, sized and read by their owner; these routines never release a map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/byte_map.h"

extern "C" {

// Puts the first 8 bytes at `value` under `key` (`key_len` 0: the key is
// NUL-terminated and measured). 0 or a negative BYTE_MAP_ code.
int c_map_set(byte_map *map, const char *key, size_t key_len, const void *value) noexcept;
// Removes `key`, copying its value (at most 8 bytes) to `out` when set.
// `reserved` is always 0. 0 or a negative BYTE_MAP_ code.
int c_map_pop(byte_map *map, const char *key, size_t key_len, void *reserved, void *out) noexcept;
// Moves the live entries into a new array of `capacity` slots, dropping the
// tombstones. 0 or a negative BYTE_MAP_ code; on failure the map is as it was.
int c_map_rehash(byte_map *map, uint64_t capacity) noexcept;
// Calls every listener of `map` with the event.
void c_map_notify(uint32_t event, byte_map *map, const char *key, size_t key_len, void *value,
                  size_t value_len) noexcept;

}  // extern "C"
