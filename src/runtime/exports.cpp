// What a module publishes for other modules.
#include "runtime/exports.h"

#include "abi/capsule_texts.h"
#include "runtime/ref.h"

namespace vantorra::runtime {
namespace {

// The module's capsule table, created on first use (borrowed reference).
PyObject *capsule_table(PyObject *module) {
    PyObject *dict = PyModule_GetDict(module);  // borrowed
    if (dict == nullptr) {
        return nullptr;
    }
    PyObject *table = PyDict_GetItemString(dict, abi::kCapsuleTableAttr);  // borrowed
    // Later exports reuse the first table, so entries accumulate in it; exporting a name again
    // replaces its entry.
    if (table != nullptr) {
        return table;
    }
    Ref created = Ref::steal(PyDict_New());
    if (!created || PyDict_SetItemString(dict, abi::kCapsuleTableAttr, created.get()) < 0) {
        return nullptr;
    }
    return created.get();  // the module dict keeps it alive
}

int add_capsule(PyObject *module, const char *name, void *pointer, const char *declaration) {
    PyObject *table = capsule_table(module);
    if (table == nullptr) {
        return -1;
    }
    // The declaration doubles as the capsule's name, which import_capsule compares with its own
    // text. There is no destructor, so whatever `pointer` refers to must outlive the capsule.
    // PyCapsule_New refuses a null pointer.
    Ref capsule = Ref::steal(PyCapsule_New(pointer, declaration, nullptr));
    if (!capsule) {
        return -1;
    }
    return PyDict_SetItemString(table, name, capsule.get());
}

}  // namespace

int ready_type(PyObject *module, PyTypeObject *type, void *method_table, const char *attribute) {
    // Must come first: readying the type sets up tp_dict, which the capsule is stored in below.
    if (PyType_Ready(type) < 0) {
        return -1;
    }
    if (method_table != nullptr) {
        Ref capsule = Ref::steal(PyCapsule_New(method_table, abi::kMethodTableCapsule, nullptr));
        if (!capsule || PyDict_SetItemString(type->tp_dict, abi::kMethodTableKey, capsule.get()) < 0) {
            return -1;
        }
        // The type dict was written directly, behind the back of the attribute cache, so cached
        // lookups for this type have to be invalidated.
        PyType_Modified(type);
    }
    // Bound last, so a failure in the steps above leaves the module without the attribute.
    return PyModule_AddObjectRef(module, attribute, reinterpret_cast<PyObject *>(type));
}

int export_variable(PyObject *module, const char *name, void *address, const char *declaration) {
    return add_capsule(module, name, address, declaration);
}

namespace detail {

int add_function_capsule(PyObject *module, const char *name, void *function, const char *declaration) {
    return add_capsule(module, name, function, declaration);
}

}  // namespace detail

}  // namespace vantorra::runtime
