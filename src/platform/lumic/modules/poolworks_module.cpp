// lumic.allocator_protocol.poolworks: the process-wide heap allocator
// (ALLOCATOR) and a descriptor of the C heap (C_ALLOCATOR), with the classes
// other modules import for their object sizes.
#include <Python.h>

#include "abi/capsule_texts.h"
#include "platform/lumic/lumic_core.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace {

// Running the module creates the size-carrying classes, then the C heap descriptor and the heap
// allocator, and exports the addresses of the two variables. Both objects are made on the first
// successful pass and reused if exec_poolworks runs again, since other modules may already hold
// pointers to them.
constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"lumic.allocator_protocol.poolworks.HeapMemoryPage", 32},
    {"lumic.allocator_protocol.poolworks.HeapMemoryBlock", 48},
    {"lumic.allocator_protocol.poolworks.HeapAllocator", 40},
};

// Made once, kept for the life of the process.
allocator_protocol *C_ALLOCATOR = nullptr;
heap_allocator *ALLOCATOR = nullptr;

int exec_poolworks(PyObject *module) noexcept {
    if (lumic::python::add_placeholder_classes(module, kClasses) < 0) {
        return -1;
    }
    // Made with locking off, unlike the heap and shared-memory descriptors in memplex.
    if (C_ALLOCATOR == nullptr && (C_ALLOCATOR = lumic::create_c_heap_descriptor(false)) == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // The constants pass the argument checks (1 MiB is not zero, 4096 is a power of two), so a
    // failure here means no memory or a lock error. errno carries which, so nothing may run
    // between the call and PyErr_SetFromErrno.
    if (ALLOCATOR == nullptr &&
        (ALLOCATOR = lumic::create_heap_allocator(lumic::kDefaultPageSize, lumic::kMaxPageSize,
                                                  lumic::kPageAlignment)) == nullptr) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    using vantorra::runtime::export_variable;
    namespace abi = vantorra::abi;
    if (export_variable(module, "C_ALLOCATOR", &C_ALLOCATOR, abi::kAllocatorProtocolVariable) < 0 ||
        export_variable(module, "ALLOCATOR", &ALLOCATOR, abi::kHeapAllocatorVariable) < 0) {
        return -1;
    }
    return 0;
}

vantorra::runtime::ModuleDefinition g_definition = vantorra::runtime::make_module_definition(
    "poolworks", "lumic.allocator_protocol.poolworks", "The heap allocator.", exec_poolworks);

}  // namespace

PyMODINIT_FUNC PyInit_poolworks(void) { return vantorra::runtime::init_module<g_definition>(); }
