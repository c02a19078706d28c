// Pickling refusal for objects that wrap C state. A class copies one of these
// entries into its method table.
#pragma once

#include <Python.h>

#include "runtime/python_compat.h"

namespace vantorra::runtime {

// TypeError "no default __reduce__ due to non-trivial __cinit__".
PyObject *refuse_reduce_init(PyObject *self, PyObject *unused) noexcept;
// TypeError "self.header cannot be converted to a Python object for pickling".
PyObject *refuse_reduce_header(PyObject *self, PyObject *unused) noexcept;

inline constexpr PyMethodDef kRefuseReduceInit = {"__reduce__", as_method(refuse_reduce_init), METH_NOARGS,
                                                  nullptr};
inline constexpr PyMethodDef kRefuseReduceHeader = {"__reduce__", as_method(refuse_reduce_header), METH_NOARGS,
                                                    nullptr};
// The __setstate__ rows that go with them: the same refusal, the state unread.
inline constexpr PyMethodDef kRefuseSetstateInit = {"__setstate__", as_method(refuse_reduce_init), METH_O, nullptr};
inline constexpr PyMethodDef kRefuseSetstateHeader = {"__setstate__", as_method(refuse_reduce_header), METH_O,
                                                      nullptr};

}  // namespace vantorra::runtime
