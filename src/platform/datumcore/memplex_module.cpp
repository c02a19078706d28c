// vantorra.base.datumcore.memplex: where market-data records and order books
// are allocated. MD_DEFAULT_ALLOCATOR is the descriptor read at every
// allocation (NULL: the C heap); MDConfigContext switches it to the C heap,
// the process-wide heap allocator or the shared-memory allocator, locked or
// not, while entered.
#include <Python.h>

#include <cstring>

#include "abi/capsule_texts.h"
#include "abi/datumcore_objects.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "platform/lumic/lumic_core.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/python_compat.h"

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;

// Exported settings. Only MD_DEFAULT_ALLOCATOR is read by the record code.
allocator_protocol *MD_DEFAULT_ALLOCATOR = nullptr;
allocator_protocol *MD_HEAP_ALLOCATOR = nullptr;  // the locked heap descriptor
allocator_protocol *MD_SHM_ALLOCATOR = nullptr;   // the locked shared-memory descriptor
// What MD_DEFAULT_ALLOCATOR draws from and whether it locks (1 or 0).
int MD_CFG_FREELIST = 0;
int MD_CFG_LOCKED = 0;
int MD_CFG_SHARED = 0;
heap_allocator *HEAP_ALLOCATOR = nullptr;  // lumic's process-wide allocators
shm_allocator *SHM_ALLOCATOR = nullptr;
// Flag bits naming allocator properties.
int MD_FREELIST = 1;
int MD_LOCKED = 2;
int MD_LOCKFREE = 4;
int MD_SHARED = 8;

// Descriptors over lumic's allocators, by kind and locking; made once and
// kept for the life of the process. The C heap is the NULL descriptor.
allocator_protocol *g_descriptors[3][2] = {};

// The position of a name is its kind number: context_new uses the index it finds here as the first
// index into g_descriptors, and get_kind indexes back. The order must therefore match the MD_KIND_
// constants.
constexpr const char *kKindNames[] = {"c_heap", "heap", "shm"};

// Derives the three MD_CFG_ integers from the current descriptor; a NULL descriptor gives 0 for
// each. context_enter and context_exit call it right after they assign MD_DEFAULT_ALLOCATOR, since
// otherwise the integers would go on describing the previous allocator.
void sync_settings() {
    const allocator_protocol *current = MD_DEFAULT_ALLOCATOR;
    // The && yields exactly 0 or 1 whatever non-zero value the field holds, and it keeps a NULL
    // descriptor from being dereferenced.
    MD_CFG_FREELIST = current != nullptr && current->with_freelist;
    MD_CFG_SHARED = current != nullptr && current->with_shm;
    MD_CFG_LOCKED = current != nullptr && current->locked;
}

// Fills the heap and shared-memory rows of g_descriptors, unlocked at index 0 and locked at index
// 1. The C heap row stays NULL, because NULL is how the C heap is expressed. Returns 0, or -1 with
// an exception set.
int make_descriptors() {
    vantorra::lumic_imports::AllocatorVariables backing;
    if (vantorra::lumic_imports::import_backing_allocators(backing) < 0) {
        return -1;
    }
    // The import gives the addresses of lumic's variables, so the dereference takes the allocator
    // pointers as they stand at this moment.
    HEAP_ALLOCATOR = *backing.allocator;
    SHM_ALLOCATOR = *backing.sharezone;
    for (int locked = 0; locked < 2; ++locked) {
        // These are references to the table slots, so the assignments inside the condition below
        // store straight into g_descriptors.
        allocator_protocol *&heap = g_descriptors[MD_KIND_HEAP][locked];
        allocator_protocol *&shared = g_descriptors[MD_KIND_SHM][locked];
        // A slot that is already filled is kept, so a repeated run makes no second descriptor, and
        // a run after a failure goes on with the slots still NULL. Evaluation stops at the first
        // failed creation, so errno is read right after it.
        if ((heap == nullptr && (heap = lumic::create_heap_descriptor(HEAP_ALLOCATOR, locked)) == nullptr) ||
            (shared == nullptr && (shared = lumic::create_shm_descriptor(SHM_ALLOCATOR, locked)) == nullptr)) {
            PyErr_SetFromErrno(PyExc_OSError);
            return -1;
        }
    }
    MD_HEAP_ALLOCATOR = g_descriptors[MD_KIND_HEAP][1];
    MD_SHM_ALLOCATOR = g_descriptors[MD_KIND_SHM][1];
    sync_settings();
    return 0;
}

MDConfigContextObject *as_context(PyObject *self) { return reinterpret_cast<MDConfigContextObject *>(self); }

// Saves the current default and puts this context's descriptor in its place. Nested contexts form
// a chain through their saved fields: from NULL, entering a heap context saves NULL, and entering
// a shm context inside it saves the heap descriptor. Leaving them in reverse order restores heap,
// then NULL.
int context_enter(MDConfigContextObject *self) noexcept {
    // There is only one saved slot per context. A second entry would overwrite it with the
    // context's own descriptor, and the earlier default could no longer be restored.
    if (self->entered) {
        PyErr_SetString(PyExc_RuntimeError, "MDConfigContext is already entered");
        return -1;
    }
    self->saved = MD_DEFAULT_ALLOCATOR;
    MD_DEFAULT_ALLOCATOR = self->descriptor;
    self->entered = 1;
    sync_settings();
    return 0;
}

// Puts back the default that context_enter saved and makes the context ready to be entered again.
// Without a matching entry, saved is NULL and would wrongly select the C heap, hence the check.
int context_exit(MDConfigContextObject *self) noexcept {
    if (!self->entered) {
        PyErr_SetString(PyExc_RuntimeError, "MDConfigContext is not entered");
        return -1;
    }
    MD_DEFAULT_ALLOCATOR = self->saved;
    self->saved = nullptr;
    self->entered = 0;
    sync_settings();
    return 0;
}

// C callers reach the context through this table. It holds the same functions that __enter__ and
// __exit__ call, so both routes share the entered flag and the saved descriptor.
MDConfigContextMethods kMDConfigContextMethods = {
    .c_enter = context_enter,
    .c_exit = context_exit,
};

// Turns the arguments into a descriptor picked from g_descriptors; nothing is switched until the
// context is entered. For example, kind='shm' with locked=True finds index 2 and takes
// g_descriptors[2][1].
PyObject *context_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *keywords[] = {"kind", "locked", nullptr};
    const char *kind_name = kKindNames[MD_KIND_C_HEAP];
    int locked = 0;
    // The p format stores the truth value of the argument as 0 or 1, which is what lets locked
    // serve as an array index further down.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sp:MDConfigContext", const_cast<char **>(keywords), &kind_name,
                                     &locked)) {
        return nullptr;
    }
    int kind = -1;
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(kind_name, kKindNames[i]) == 0) {
            kind = i;
        }
    }
    if (kind < 0) {
        return PyErr_Format(PyExc_ValueError, "kind must be 'c_heap', 'heap' or 'shm', not '%s'", kind_name);
    }
    // Both C heap slots are NULL, so without this check a request for a locked C heap would be
    // accepted and the lock silently dropped.
    if (kind == MD_KIND_C_HEAP && locked) {
        PyErr_SetString(PyExc_ValueError, "the C heap takes no lock");
        return nullptr;
    }
    // tp_alloc returns zeroed memory, so saved starts as NULL and entered as 0 without being set
    // here.
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        MDConfigContextObject *context = as_context(self);
        context->methods = &kMDConfigContextMethods;
        context->descriptor = g_descriptors[kind][locked];
        context->kind = static_cast<uint8_t>(kind);
        context->locked = static_cast<uint8_t>(locked);
    }
    return self;
}

PyObject *enter_method(PyObject *self, PyObject *) noexcept {
    // The new reference to self is what a with statement binds to its as name.
    return context_enter(as_context(self)) < 0 ? nullptr : Py_NewRef(self);
}

// Declared METH_VARARGS because a with statement passes three exception arguments, which are
// ignored. Returning None, a false value, lets an exception raised in the block propagate.
PyObject *exit_method(PyObject *self, PyObject *) noexcept {
    if (context_exit(as_context(self)) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *get_kind(PyObject *self, void *) noexcept { return PyUnicode_FromString(kKindNames[as_context(self)->kind]); }

PyObject *get_locked(PyObject *self, void *) noexcept { return PyBool_FromLong(as_context(self)->locked); }

PyMethodDef kMDConfigContextMethodDefs[] = {
    {"__enter__", runtime::as_method(enter_method), METH_NOARGS, nullptr},
    {"__exit__", runtime::as_method(exit_method), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kMDConfigContextProperties[] = {
    {"kind", get_kind, nullptr, "'c_heap', 'heap' or 'shm'.", nullptr},
    {"locked", get_locked, nullptr, "Whether requests take the allocator's lock.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject MDConfigContextType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.memplex.MDConfigContext",
    .tp_basicsize = sizeof(MDConfigContextObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "MDConfigContext(kind='c_heap', locked=False): records and books made while entered come from "
              "the C heap, the heap allocator ('heap') or the shared-memory allocator ('shm').",
    .tp_methods = kMDConfigContextMethodDefs,
    .tp_getset = kMDConfigContextProperties,
    .tp_new = context_new,
};

// Descriptors come first because context_new copies them out of g_descriptors, so the table must
// be filled before the class can be used.
int exec_memplex(PyObject *module) noexcept {
    if (make_descriptors() < 0 || runtime::ready_type(module, &MDConfigContextType, &kMDConfigContextMethods,
                                                      "MDConfigContext") < 0) {
        return -1;
    }
    using runtime::export_variable;
    // Each entry carries the address of a variable, not its value, so code reading through that
    // address sees the changes made by context_enter and context_exit.
    struct Setting {
        const char *name;
        void *address;
        const char *declaration;
    };
    const Setting settings[] = {
        {"MD_DEFAULT_ALLOCATOR", &MD_DEFAULT_ALLOCATOR, abi::kAllocatorProtocolVariable},
        {"MD_HEAP_ALLOCATOR", &MD_HEAP_ALLOCATOR, abi::kAllocatorProtocolVariable},
        {"MD_SHM_ALLOCATOR", &MD_SHM_ALLOCATOR, abi::kAllocatorProtocolVariable},
        {"MD_CFG_FREELIST", &MD_CFG_FREELIST, abi::kIntSettingVariable},
        {"MD_CFG_LOCKED", &MD_CFG_LOCKED, abi::kIntSettingVariable},
        {"MD_CFG_SHARED", &MD_CFG_SHARED, abi::kIntSettingVariable},
        {"HEAP_ALLOCATOR", &HEAP_ALLOCATOR, abi::kHeapAllocatorVariable},
        {"SHM_ALLOCATOR", &SHM_ALLOCATOR, abi::kShmAllocatorVariable},
        {"MD_FREELIST", &MD_FREELIST, abi::kIntSettingVariable},
        {"MD_LOCKED", &MD_LOCKED, abi::kIntSettingVariable},
        {"MD_LOCKFREE", &MD_LOCKFREE, abi::kIntSettingVariable},
        {"MD_SHARED", &MD_SHARED, abi::kIntSettingVariable},
    };
    for (const Setting &setting : settings) {
        if (export_variable(module, setting.name, setting.address, setting.declaration) < 0) {
            return -1;
        }
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "memplex", "vantorra.base.datumcore.memplex", "Where market-data records and order books are allocated.",
    exec_memplex);

}  // namespace

// Python looks this function up by name, PyInit_ followed by the last part of the module's dotted
// name, so the two must change together.
PyMODINIT_FUNC PyInit_memplex(void) { return runtime::init_module<g_definition>(); }
