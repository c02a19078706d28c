// Lifetime of record blocks shared between an owning object and its views.
#include "exchange_profile/record_keeper.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <unordered_map>

namespace vantorra::exchange_profile::record_keeper {
namespace {

struct Block {
    size_t size;
    size_t holders;  // the owner (while alive) plus each attached view
    bool owner_alive;
};

// Registered blocks by start address, and the block each attached view holds.
// Empty tables allocate nothing, so making them on first use cannot throw;
// only inserting can, and attach_view catches that.
std::map<uintptr_t, Block> &blocks() {
    static std::map<uintptr_t, Block> table;
    return table;
}
std::unordered_map<const void *, uintptr_t> &views() {
    static std::unordered_map<const void *, uintptr_t> table;
    return table;
}

// The registered block containing `pointer`, or end().
std::map<uintptr_t, Block>::iterator find_containing(const void *pointer) {
    auto &table = blocks();
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto it = table.upper_bound(address);
    if (it == table.begin()) {
        return table.end();
    }
    --it;
    return address < it->first + it->second.size ? it : table.end();
}

void drop_holder(std::map<uintptr_t, Block>::iterator it) {
    if (--it->second.holders == 0) {
        std::free(reinterpret_cast<void *>(it->first));
        blocks().erase(it);
    }
}

}  // namespace

bool attach_view(const void *view, const void *pointer, void *owned_block, size_t owned_size) {
    try {
        auto &table = blocks();
        std::map<uintptr_t, Block>::iterator it;
        if (owned_block != nullptr) {
            auto start = reinterpret_cast<uintptr_t>(owned_block);
            it = table.try_emplace(start, Block{owned_size, 1, true}).first;
        } else {
            it = find_containing(pointer);
            if (it == table.end()) {
                return true;  // not a block we keep: the view stays bare
            }
        }
        if (!views().emplace(view, it->first).second) {
            return true;  // already attached
        }
        ++it->second.holders;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void release_owner(void *block) {
    if (block == nullptr) {
        return;
    }
    auto &table = blocks();
    auto it = table.find(reinterpret_cast<uintptr_t>(block));
    if (it == table.end()) {
        std::free(block);  // never had a view
    } else if (it->second.owner_alive) {
        it->second.owner_alive = false;
        drop_holder(it);
    }
}

void release_view(const void *view) {
    auto &held = views();
    if (held.empty()) {
        return;
    }
    auto found = held.find(view);
    if (found == held.end()) {
        return;
    }
    auto it = blocks().find(found->second);
    held.erase(found);
    if (it != blocks().end()) {
        drop_holder(it);
    }
}

size_t registered_blocks() { return blocks().size(); }

}  // namespace vantorra::exchange_profile::record_keeper
