// The noexcept boundary of method tables: the function shapes a PyMethodDef
// entry may hold, and their cast into the entry.
#pragma once

#include <Python.h>

namespace vantorra::runtime {

// Every function a method table holds is noexcept, so the compiler refuses
// one through which a C++ exception could reach Python.

// METH_O, METH_NOARGS and METH_VARARGS.
using MethodFunction = PyObject *(*)(PyObject *self, PyObject *arg) noexcept;
// METH_VARARGS | METH_KEYWORDS.
using KeywordsMethodFunction = PyObject *(*)(PyObject *self, PyObject *args, PyObject *kwargs) noexcept;
// METH_FASTCALL.
using FastMethodFunction = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs) noexcept;
// METH_FASTCALL | METH_KEYWORDS.
using FastKeywordsMethodFunction = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames) noexcept;

// PyMethodDef stores every function as PyCFunction; the flags say which kind.
// Write every entry's function as as_method(function): only a noexcept
// function of one of the shapes above is accepted.
constexpr PyCFunction as_method(MethodFunction function) { return function; }
inline PyCFunction as_method(KeywordsMethodFunction function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}
inline PyCFunction as_method(FastMethodFunction function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}
inline PyCFunction as_method(FastKeywordsMethodFunction function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace vantorra::runtime
