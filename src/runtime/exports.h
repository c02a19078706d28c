// What a module publishes for other modules: its classes with their C method
// tables, and its capsule table of C variables and functions.
#pragma once

#include <Python.h>

namespace vantorra::runtime {

// Readies a static type, stores a capsule of its C method table (when given)
// in the type dict, and binds the type as module attribute `attribute`.
int ready_type(PyObject *module, PyTypeObject *type, void *method_table, const char *attribute);

// Adds an entry to the module's capsule table. `declaration` must be a static
// string: the capsule keeps the pointer. A variable's capsule holds the
// variable's address, so importers read its current value at every use.
int export_variable(PyObject *module, const char *name, void *address, const char *declaration);

namespace detail {
int add_function_capsule(PyObject *module, const char *name, void *function, const char *declaration);
}  // namespace detail

// A function's capsule: only a noexcept function is accepted, so no C++
// exception reaches the importing module.
template <typename Result, typename... Parameters>
int export_function(PyObject *module, const char *name, Result (*function)(Parameters...) noexcept,
                    const char *declaration) {
    return detail::add_function_capsule(module, name, reinterpret_cast<void *>(function), declaration);
}

}  // namespace vantorra::runtime
