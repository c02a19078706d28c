// Overridable C methods. A class's C method table entry first asks whether the
// object's Python subclass replaced the method; if so the replacement runs.
// The Python-facing wrapper calls the class's own code directly, so a
// replacement that calls super() does not come back here.
#pragma once

#include <Python.h>

#include "runtime/python_compat.h"

namespace vantorra::runtime {

// The replacement of method `name` on `self`, as a new reference; null with
// no exception when `self`'s class keeps the C implementation `own`, null
// with an exception on error. Objects of the C class itself (no instance dict,
// not a heap type) are answered without a lookup.
PyObject *find_override(PyObject *self, PyObject *name, PyCFunction own);

// Same, for an entry whose C implementation is a METH_FASTCALL function.
inline PyObject *find_override(PyObject *self, PyObject *name, PyCFunctionFast own) {
    return find_override(self, name, as_method(own));
}
inline PyObject *find_override(PyObject *self, PyObject *name, PyCFunctionFastWithKeywords own) {
    return find_override(self, name, as_method(own));
}

}  // namespace vantorra::runtime
