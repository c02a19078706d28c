// The process-wide ticker table: an open-addressing hash set of texts, each
// copied once and never freed, so the address of every stored text stays
// valid for the process. Growing the set moves its slots, never the texts.
#include "platform/datumcore/ticker_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantorra::datumcore {
namespace {

struct Slot {
    uint64_t hash;
    size_t length;
    const char *text;  // null: the slot is free
};

constexpr size_t kFirstCapacity = 64;  // a power of two, as every capacity is

// Plain data with constant initialisation: nothing runs at load or exit, so
// other modules' exit code can still read records that point into the table.
struct Table {
    Slot *slots;
    size_t mask;  // capacity - 1
    size_t used;
};
Table g_table{};

// Records of one instrument tend to come in runs: the last text found is
// tried first, by a plain comparison.
const char *g_last = nullptr;

// FNV-1a over the text, giving its length on the way.
uint64_t hash_text(const char *text, size_t *length) {
    constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t hash = kOffsetBasis;
    const char *p = text;
    for (; *p != '\0'; ++p) {
        hash = (hash ^ static_cast<unsigned char>(*p)) * kPrime;
    }
    *length = static_cast<size_t>(p - text);
    return hash;
}

// The slot holding the text, or the free slot where it belongs.
Slot *probe(const Table &table, uint64_t hash, const char *text, size_t length) {
    for (size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
        Slot &slot = table.slots[i];
        if (slot.text == nullptr ||
            (slot.hash == hash && slot.length == length && std::memcmp(slot.text, text, length) == 0)) {
            return &slot;
        }
    }
}

// Makes room for one more entry, keeping the set at most half full. False when
// no memory is left; the set is then unchanged.
bool reserve_one() {
    const size_t capacity = g_table.slots == nullptr ? 0 : g_table.mask + 1;
    if (2 * (g_table.used + 1) <= capacity) {
        return true;
    }
    const size_t grown = capacity == 0 ? kFirstCapacity : 2 * capacity;
    auto *slots = static_cast<Slot *>(std::calloc(grown, sizeof(Slot)));
    if (slots == nullptr) {
        return false;
    }
    Table bigger{slots, grown - 1, g_table.used};
    for (size_t i = 0; i < capacity; ++i) {
        const Slot &slot = g_table.slots[i];
        if (slot.text != nullptr) {
            *probe(bigger, slot.hash, slot.text, slot.length) = slot;
        }
    }
    std::free(g_table.slots);
    g_table = bigger;
    return true;
}

}  // namespace

const char *intern_ticker(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    if (g_last != nullptr && (text == g_last || std::strcmp(text, g_last) == 0)) {
        return g_last;
    }
    size_t length = 0;
    const uint64_t hash = hash_text(text, &length);
    if (g_table.slots != nullptr) {
        if (const Slot *found = probe(g_table, hash, text, length); found->text != nullptr) {
            return g_last = found->text;
        }
    }
    if (!reserve_one()) {
        return nullptr;
    }
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    *probe(g_table, hash, text, length) = Slot{hash, length, copy};
    ++g_table.used;
    return g_last = copy;
}

}  // namespace vantorra::datumcore
