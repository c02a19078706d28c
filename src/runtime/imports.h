// What a module takes from other modules when it loads: classes checked
// against the sizes it was compiled for, C variables and functions from
// capsule tables checked against their declaration texts, and plain names.
// A lookup that fails is reported with the texts below, except a MemoryError,
// which is passed on as it is.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vantorra::runtime {

enum class SizeCheck {
    Ignore,  // no check (a class whose size is not part of the contract)
    Warn,    // smaller fails, larger warns: the importer only reads the known fields
    Exact,   // the importer subclasses it: any other size would overlap its fields
};

struct TypeImport {
    const char *module;
    const char *name;
    Py_ssize_t size;  // object size the importer was compiled against
    SizeCheck check;
    bool has_method_table;
    PyTypeObject **out_type;  // receives a strong reference
    void **out_method_table;  // may be null when has_method_table is false
};

// Imports each class in order; 0 on success, -1 with an exception set.
int import_types(const TypeImport *imports, size_t count);

enum class CapsuleKind { Variable, Function };

struct CapsuleImport {
    const char *module;
    const char *name;
    const char *declaration;
    CapsuleKind kind;
    void **out;  // a variable's address, or the function
};

int import_capsules(const CapsuleImport *imports, size_t count);

template <size_t N>
int import_types(const TypeImport (&imports)[N]) {
    return import_types(imports, N);
}
template <size_t N>
int import_capsules(const CapsuleImport (&imports)[N]) {
    return import_capsules(imports, N);
}

// `from <package> import <name>`: the attribute of the package, else its
// loaded submodule of that name; ImportError "cannot import name ..." otherwise.
// Returns a new reference.
PyObject *import_from(const char *package, const char *name);

// import_from, bound in `module` under `name`: 0, or -1 with an exception set.
int bind_from(PyObject *module, const char *package, const char *name);

}  // namespace vantorra::runtime
