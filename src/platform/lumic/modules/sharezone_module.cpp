// lumic.allocator_protocol.sharezone: the process-wide shared-memory
// allocator (SHAREZONE). Its pages are mapped on the first request, not here.
#include <Python.h>

#include "abi/capsule_texts.h"
#include "platform/lumic/lumic_core.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace {

// Made once, kept for the life of the process.
shm_allocator_ctx *g_context = nullptr;
shm_allocator *SHAREZONE = nullptr;

int exec_sharezone(PyObject *module) noexcept {
    if (g_context == nullptr &&
        (g_context = lumic::create_shm_context(lumic::kSharedPagePrefix, lumic::kDefaultPageSize,
                                               lumic::kMaxPageSize, lumic::kPageAlignment)) == nullptr) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    if (SHAREZONE == nullptr && (SHAREZONE = lumic::create_shm_allocator(g_context)) == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return vantorra::runtime::export_variable(module, "SHAREZONE", &SHAREZONE, vantorra::abi::kShmAllocatorVariable);
}

vantorra::runtime::ModuleDefinition g_definition = vantorra::runtime::make_module_definition(
    "sharezone", "lumic.allocator_protocol.sharezone", "The shared-memory allocator.", exec_sharezone);

}  // namespace

PyMODINIT_FUNC PyInit_sharezone(void) { return vantorra::runtime::init_module<g_definition>(); }
