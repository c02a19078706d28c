// Classes that other modules import only to check their object size: base
// object, no methods, exactly the given size.
#pragma once

#include <Python.h>

#include <cstddef>

namespace lumic::python {

struct PlaceholderClass {
    const char *qualified_name;  // "lumic.env.EnvConfigContext"; must outlive the class
    Py_ssize_t object_size;
};

// Creates each class and binds it to `module` under its short name.
// 0, or -1 with an exception set.
int add_placeholder_classes(PyObject *module, const PlaceholderClass *classes, size_t count);

template <size_t N>
int add_placeholder_classes(PyObject *module, const PlaceholderClass (&classes)[N]) {
    return add_placeholder_classes(module, classes, N);
}

}  // namespace lumic::python
