// lumic.allocator_protocol.memplex: descriptors of the process-wide heap and
// shared-memory allocators, the default descriptor and its settings.
#include <Python.h>

#include "abi/capsule_texts.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "platform/lumic/lumic_core.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;

// Running the module creates two size-carrying classes, then makes the descriptors over the
// allocators that poolworks and sharezone publish, and last exports the addresses of the variables
// below. The settings are derived from the default descriptor, so they must be filled after it is
// chosen. The variables are process-wide statics: a second run of exec_memplex creates new classes
// but reuses the descriptors.
constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"lumic.allocator_protocol.memplex.AllocatorConfigContext", 48},
    {"lumic.allocator_protocol.memplex.AllocatorProtocol", 32},
};

// Made once, kept for the life of the process. Both descriptors are locked:
// outside code may use the allocators from other threads.
allocator_protocol *AP_HEAP_ALLOCATOR = nullptr;
allocator_protocol *AP_SHM_ALLOCATOR = nullptr;
allocator_protocol *AP_DEFAULT_ALLOCATOR = nullptr;  // the heap descriptor
// What AP_DEFAULT_ALLOCATOR draws from and whether it locks (1 or 0).
int AP_FREELIST = 0;
int AP_LOCKED = 0;
int AP_LOCKFREE = 0;
int AP_SHARED = 0;

int make_descriptors() {
    vantorra::lumic_imports::AllocatorVariables backing;
    // Fills the two pointers that are dereferenced below, so it has to succeed before either
    // descriptor is made.
    if (vantorra::lumic_imports::import_backing_allocators(backing) < 0) {
        return -1;
    }
    // The null test keeps a descriptor from an earlier run, so pointers that importers already
    // read stay valid. If the shared-memory step below fails, this one is kept and a retry goes on
    // from there.
    if (AP_HEAP_ALLOCATOR == nullptr &&
        (AP_HEAP_ALLOCATOR = lumic::create_heap_descriptor(*backing.allocator, true)) == nullptr) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    if (AP_SHM_ALLOCATOR == nullptr &&
        (AP_SHM_ALLOCATOR = lumic::create_shm_descriptor(*backing.sharezone, true)) == nullptr) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    // An alias, not a second descriptor: both names hold one pointer, so destroying either would
    // end both.
    AP_DEFAULT_ALLOCATOR = AP_HEAP_ALLOCATOR;
    // The comparison folds a pointer or flag to 0 or 1, the form the int settings are exported in.
    AP_FREELIST = AP_DEFAULT_ALLOCATOR->with_freelist != 0;
    AP_SHARED = AP_DEFAULT_ALLOCATOR->with_shm != 0;
    AP_LOCKED = AP_DEFAULT_ALLOCATOR->locked != 0;
    // Derived from AP_LOCKED so that the two cannot disagree: locked 1 gives 0 here, locked 0
    // gives 1.
    AP_LOCKFREE = !AP_LOCKED;
    return 0;
}

int exec_memplex(PyObject *module) noexcept {
    if (lumic::python::add_placeholder_classes(module, kClasses) < 0 || make_descriptors() < 0) {
        return -1;
    }
    using runtime::export_variable;
    // Exports the variable's address rather than its value, so importers see what it holds at each
    // read. The first failure ends the chain with its exception set.
    if (export_variable(module, "AP_DEFAULT_ALLOCATOR", &AP_DEFAULT_ALLOCATOR, abi::kAllocatorProtocolVariable) < 0 ||
        export_variable(module, "AP_HEAP_ALLOCATOR", &AP_HEAP_ALLOCATOR, abi::kAllocatorProtocolVariable) < 0 ||
        export_variable(module, "AP_SHM_ALLOCATOR", &AP_SHM_ALLOCATOR, abi::kAllocatorProtocolVariable) < 0 ||
        export_variable(module, "AP_FREELIST", &AP_FREELIST, abi::kIntSettingVariable) < 0 ||
        export_variable(module, "AP_LOCKED", &AP_LOCKED, abi::kIntSettingVariable) < 0 ||
        export_variable(module, "AP_LOCKFREE", &AP_LOCKFREE, abi::kIntSettingVariable) < 0 ||
        export_variable(module, "AP_SHARED", &AP_SHARED, abi::kIntSettingVariable) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "memplex", "lumic.allocator_protocol.memplex", "Allocator descriptors and their settings.", exec_memplex);

}  // namespace

PyMODINIT_FUNC PyInit_memplex(void) { return runtime::init_module<g_definition>(); }
