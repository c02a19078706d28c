// Retired records, kept by object address until the object dies. Second
// __init__ calls are rare, so the table is usually empty and the dealloc
// check is one branch.
#include "base/datumcore/retired_records.h"

#include <Python.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "runtime/pending_exception.h"

namespace vantorra::retired_records {
namespace {

// Touched only with the GIL held.
std::unordered_map<const MarketDataObject *, std::vector<md_variant *>> *g_retired = nullptr;

}  // namespace

int adopt_record(MarketDataObject *self, md_variant *record) noexcept {
    if (self->owner != 0 && self->header != nullptr) {
        try {
            if (g_retired == nullptr) {
                g_retired = new std::unordered_map<const MarketDataObject *, std::vector<md_variant *>>();
            }
            (*g_retired)[self].push_back(self->header);
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
            return -1;
        }
    }
    self->header = record;
    self->buffer_addr = reinterpret_cast<uintptr_t>(record);
    self->owner = 1;
    return 0;
}

void release_retired_records(MarketDataObject *self) noexcept {
    if (g_retired == nullptr || g_retired->empty()) {
        return;
    }
    const auto found = g_retired->find(self);
    if (found == g_retired->end()) {
        return;
    }
    runtime::PendingExceptionGuard guard;  // dealloc may run with an exception pending
    for (md_variant *record : found->second) {
        c_ap_free(record);
    }
    g_retired->erase(found);
}

}  // namespace vantorra::retired_records
