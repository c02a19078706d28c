// The fatal diagnostics of protocol misuse, each text written here once.
#include "allocator_protocol/diagnostics.h"

#include <cstdio>
#include <cstdlib>

#include "abi/allocator_protocol.h"

namespace vantorra::allocator {
namespace {

// Each public function writes one fixed headline to stderr, some add detail lines through the two
// write helpers, and then the process aborts, so no caller continues past one. Lookup and release
// have separate texts for the same kind of bad magic, which tells the two stages apart. Nothing
// here reads the block: callers pass the payload address or the magic they found.
constexpr char kUseAfterFree[] = "[AP_ALLOC_VIGILANT] ERROR: Use-after-free detected in c_ap_protocol_from_ptr!\n";
constexpr char kAlreadyFreed[] = "[AP_ALLOC_VIGILANT] Pointer %p was already freed (dealloc magic: 0x%llx).\n";
constexpr char kLookupMismatch[] =
    "[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_protocol_from_ptr! Not an ap-allocated pointer!\n";
constexpr char kExpectedGot[] = "[AP_ALLOC_VIGILANT] Expected: 0x%llx, Got: 0x%llx\n";
constexpr char kLikelyRaw[] = "[AP_ALLOC_VIGILANT] This is likely a raw malloc / calloc'd pointer.\n";
constexpr char kDoubleFree[] = "[AP_ALLOC_VIGILANT] ERROR: Double free detected in c_ap_free!\n";
constexpr char kReleaseMismatch[] =
    "[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_free! Not an ap-allocated pointer!\n";
constexpr char kShared[] = "[AP_ALLOC_VIGILANT] ERROR: c_ap_free is not allowed while buffer is shared (ref_count>1)!\n";
constexpr char kOwnsChildren[] =
    "[AP_ALLOC_VIGILANT] ERROR: c_ap_free on a buffer that still owns children! Use c_ap_free_owned to free the "
    "ownership tree!\n";
constexpr char kNotZeroed[] = "[AP_ALLOC_VIGILANT] ERROR: freshly allocated protocol header is not zeroed!\n";
constexpr char kBothKinds[] =
    "[c_ap_allocator_protocol_free] ERROR: Protocol cannot have both with_shm and with_freelist set to true!\n";

[[noreturn]] void flush_and_abort() {
    std::fflush(stderr);
    std::abort();
}

void write_already_freed(const void *payload) {
    std::fprintf(stderr, kAlreadyFreed, payload, static_cast<unsigned long long>(AP_DEALLOC_MAGIC));
}

void write_mismatch_details(uint64_t found) {
    std::fprintf(stderr, kExpectedGot, static_cast<unsigned long long>(AP_MAGIC),
                 static_cast<unsigned long long>(found));
    std::fputs(kLikelyRaw, stderr);
}

}  // namespace

// c_ap_free looks the header up first, so a second release that still finds AP_DEALLOC_MAGIC ends
// here, not in die_double_free.
void die_use_after_free(const void *payload) {
    std::fputs(kUseAfterFree, stderr);
    write_already_freed(payload);
    flush_and_abort();
}

void die_lookup_magic_mismatch(uint64_t found) {
    std::fputs(kLookupMismatch, stderr);
    write_mismatch_details(found);
    flush_and_abort();
}

// Reached when the block was released after c_ap_free's lookup had passed, as when one of its own
// release hooks frees it.
void die_double_free(const void *payload) {
    std::fputs(kDoubleFree, stderr);
    write_already_freed(payload);
    flush_and_abort();
}

// The lookup has already accepted AP_MAGIC, so the value printed here replaced it while the
// release was under way.
void die_release_magic_mismatch(uint64_t found) {
    std::fputs(kReleaseMismatch, stderr);
    write_mismatch_details(found);
    flush_and_abort();
}

// A ref_count of 1, as c_ap_request sets it, passes the check; 2 ends here, after the release
// hooks have run.
void die_shared_release() {
    std::fputs(kShared, stderr);
    flush_and_abort();
}

void die_release_with_children() {
    std::fputs(kOwnsChildren, stderr);
    flush_and_abort();
}

void die_header_not_zeroed() {
    std::fputs(kNotZeroed, stderr);
    flush_and_abort();
}

// By this point c_ap_allocator_protocol_free has freed the hook nodes and marked the header
// released.
void die_both_kinds() {
    std::fputs(kBothKinds, stderr);
    std::abort();  // without the flush the other diagnostics do
}

}  // namespace vantorra::allocator
