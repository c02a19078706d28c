// What modules take from lumic when they load: the allocator classes and
// variables, and keygrid's byte-map classes and NO_DEFAULT. Sizes and
// declaration texts are checked so that a missing or smaller class, or a
// missing capsule, fails the import. One list shared by all importers.
#pragma once

#include <Python.h>

#include "abi/allocator_protocol.h"

namespace vantorra::lumic_imports {

// Addresses of lumic's variables: read `*variable` at each use.
struct AllocatorVariables {
    allocator_protocol **c_allocator = nullptr;  // poolworks.C_ALLOCATOR
    heap_allocator **allocator = nullptr;        // poolworks.ALLOCATOR
    shm_allocator **sharezone = nullptr;         // sharezone.SHAREZONE
    allocator_protocol **ap_default_allocator = nullptr;
    allocator_protocol **ap_heap_allocator = nullptr;
    allocator_protocol **ap_shm_allocator = nullptr;
    int *ap_freelist = nullptr;
    int *ap_locked = nullptr;
    int *ap_lockfree = nullptr;
    int *ap_shared = nullptr;
};

// The ten allocator classes (env, memplex, poolworks, slabunit, twinport),
// kept for the process. 0, or -1 with the failing import's exception set.
int import_allocator_classes();

// C_ALLOCATOR, ALLOCATOR, SHAREZONE and the seven AP_* variables.
int import_allocator_variables(AllocatorVariables &out);

// ALLOCATOR and SHAREZONE only: the allocators the descriptors are made over.
int import_backing_allocators(AllocatorVariables &out);

// keygrid's ten byte-map classes, kept for the process.
int import_keygrid_classes();

// keygrid's NO_DEFAULT; `*no_default` is the sentinel object.
int import_keygrid_variables(PyObject ***no_default);

}  // namespace vantorra::lumic_imports
