// The import tables of lumic's classes and variables that every importing
// module shares.
#include "platform/lumic/importers/lumic_imports.h"

#include <cstddef>

#include "abi/capsule_texts.h"
#include "runtime/imports.h"

namespace vantorra::lumic_imports {
namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

// Describes, as tables, the Python classes and C variables to bind from the lumic modules, and
// passes each table to the runtime importer. Classes go into static slots private to this code,
// while variables go into pointers that the caller supplies. The tables are locals, built anew on
// each call, but the slots they point at outlive it. Failure of an import is reported through the
// int result, so a module has to check it before it uses the pointers.
constexpr const char kEnv[] = "lumic.env";
constexpr const char kLumicMemplex[] = "lumic.allocator_protocol.memplex";
constexpr const char kPoolworks[] = "lumic.allocator_protocol.poolworks";
constexpr const char kSharezone[] = "lumic.allocator_protocol.sharezone";
constexpr const char kSlabunit[] = "lumic.allocator_protocol.slabunit";
constexpr const char kTwinport[] = "lumic.allocator_protocol.twinport";
constexpr const char kKeygrid[] = "lumic.bytemap.keygrid";

// Classes bound only so that their absence fails the import.
PyTypeObject *g_allocator_classes[10] = {};
// One slot for each row in import_keygrid_classes, indexed 0 to 9; a further row needs a larger
// array.
PyTypeObject *g_keygrid_classes[10] = {};

// Fills in what all the class rows share, so that a row states only its module, name, size and
// slot. SizeCheck::Warn is chosen here for every class.
constexpr TypeImport bound(const char *module, const char *name, Py_ssize_t size, PyTypeObject **out) {
    return {module, name, size, SizeCheck::Warn, false, out, nullptr};
}

// The cast to void ** drops the type of `out`, so the compiler can't check it against
// `declaration`. Each row must pair a declaration text with a pointer of the matching type.
template <typename T>
constexpr CapsuleImport variable(const char *module, const char *name, const char *declaration, T **out) {
    return {module, name, declaration, CapsuleKind::Variable, reinterpret_cast<void **>(out)};
}

}  // namespace

// `out` is just a short name for the static array; each row's index must be unique, or two classes
// would share a slot.
int import_allocator_classes() {
    PyTypeObject **out = g_allocator_classes;
    const TypeImport imports[] = {
        bound(kEnv, "EnvConfigContext", 40, &out[0]),
        bound(kLumicMemplex, "AllocatorConfigContext", 48, &out[1]),
        bound(kLumicMemplex, "AllocatorProtocol", 32, &out[2]),
        bound(kPoolworks, "HeapMemoryPage", 32, &out[3]),
        bound(kPoolworks, "HeapMemoryBlock", 48, &out[4]),
        bound(kPoolworks, "HeapAllocator", 40, &out[5]),
        bound(kSlabunit, "MemoryBlock", 40, &out[6]),
        bound(kTwinport, "CCPType", 56, &out[7]),
        bound(kTwinport, "CCPBoundBuffer", 80, &out[8]),
        bound(kTwinport, "CCPDualInterfaceTestToolkit", 16, &out[9]),
    };
    return runtime::import_types(imports);
}

// Kept apart from import_allocator_variables, which calls it too, so that a module can bind these
// two pointers alone. The other members of `out` are left as they were.
int import_backing_allocators(AllocatorVariables &out) {
    const CapsuleImport imports[] = {
        variable(kPoolworks, "ALLOCATOR", abi::kHeapAllocatorVariable, &out.allocator),
        variable(kSharezone, "SHAREZONE", abi::kShmAllocatorVariable, &out.sharezone),
    };
    return runtime::import_capsules(imports);
}

// Binds in three steps: C_ALLOCATOR, then the two backing allocators, then the memplex variables.
int import_allocator_variables(AllocatorVariables &out) {
    const CapsuleImport c_allocator[] = {
        variable(kPoolworks, "C_ALLOCATOR", abi::kAllocatorProtocolVariable, &out.c_allocator),
    };
    const CapsuleImport imports[] = {
        variable(kLumicMemplex, "AP_DEFAULT_ALLOCATOR", abi::kAllocatorProtocolVariable, &out.ap_default_allocator),
        variable(kLumicMemplex, "AP_HEAP_ALLOCATOR", abi::kAllocatorProtocolVariable, &out.ap_heap_allocator),
        variable(kLumicMemplex, "AP_SHM_ALLOCATOR", abi::kAllocatorProtocolVariable, &out.ap_shm_allocator),
        variable(kLumicMemplex, "AP_FREELIST", abi::kIntSettingVariable, &out.ap_freelist),
        variable(kLumicMemplex, "AP_LOCKED", abi::kIntSettingVariable, &out.ap_locked),
        variable(kLumicMemplex, "AP_LOCKFREE", abi::kIntSettingVariable, &out.ap_lockfree),
        variable(kLumicMemplex, "AP_SHARED", abi::kIntSettingVariable, &out.ap_shared),
    };
    // The || stops at the first failure, so the later steps are not tried. Pointers bound by an
    // earlier step are not cleared here, so after -1 `out` may be partly filled and must not be
    // relied on.
    if (runtime::import_capsules(c_allocator) < 0 || import_backing_allocators(out) < 0) {
        return -1;
    }
    return runtime::import_capsules(imports);
}

int import_keygrid_classes() {
    PyTypeObject **out = g_keygrid_classes;
    const TypeImport imports[] = {
        bound(kKeygrid, "_ByteMapBase", 48, &out[0]),
        bound(kKeygrid, "ByteMapEx", 48, &out[1]),
        bound(kKeygrid, "ByteMapExDouble", 48, &out[2]),
        bound(kKeygrid, "ByteMap", 48, &out[3]),
        bound(kKeygrid, "_BoundByteMapBase", 88, &out[4]),
        bound(kKeygrid, "BoundByteMapEx", 88, &out[5]),
        bound(kKeygrid, "BoundByteMapExDouble", 96, &out[6]),
        bound(kKeygrid, "BoundByteMap", 96, &out[7]),
        bound(kKeygrid, "BoundByteSet", 240, &out[8]),
        bound(kKeygrid, "ByteMapPerformanceTestToolkit", 104, &out[9]),
    };
    return runtime::import_types(imports);
}

// Here T is PyObject *, which accounts for the three stars: the caller receives the address of the
// variable that holds the object, and has to dereference it to reach the object itself.
int import_keygrid_variables(PyObject ***no_default) {
    const CapsuleImport imports[] = {
        variable(kKeygrid, "NO_DEFAULT", abi::kObjectVariable, no_default),
    };
    return runtime::import_capsules(imports);
}

}  // namespace vantorra::lumic_imports
