// The fatal diagnostics of protocol misuse: each writes its lines to the
// error stream and ends the process, which stops the memory corruption a
// released, foreign or still-referenced block would cause.
#pragma once

#include <cstdint>

namespace vantorra::allocator {

[[noreturn]] void die_use_after_free(const void *payload);
[[noreturn]] void die_lookup_magic_mismatch(uint64_t found);
[[noreturn]] void die_double_free(const void *payload);
[[noreturn]] void die_release_magic_mismatch(uint64_t found);
[[noreturn]] void die_shared_release();
[[noreturn]] void die_release_with_children();
[[noreturn]] void die_header_not_zeroed();
[[noreturn]] void die_both_kinds();

}  // namespace vantorra::allocator
