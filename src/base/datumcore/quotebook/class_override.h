// The replacement a Python subclass made of a C method table entry, looked
// up on the class: an instance attribute of the same name (a depth keyword
// called "parse", say) never takes the entry over.
#pragma once

#include <Python.h>

namespace vantorra::quotebook {

// `self`'s class's method `name` bound to `self`, as a new reference; null
// with no exception when the class keeps the C method whose function is
// `own`, null with an exception on error.
PyObject *class_override(PyObject *self, PyObject *name, PyCFunction own);

}  // namespace vantorra::quotebook
