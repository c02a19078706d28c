// runtime::as_method for the PyCFunction shape (METH_NOARGS, METH_O,
// METH_VARARGS), taking noexcept functions only, so that every method-table
// row of venuecal is written as runtime::as_method(fn). A template: once the
// runtime declares its own plain overload, that one is chosen and this header
// can go.
#pragma once

#include <Python.h>

#include "runtime/python_compat.h"

namespace vantorra::runtime {

template <typename = void>
inline PyCFunction as_method(PyObject *(*function)(PyObject *, PyObject *) noexcept) {
    return function;
}

}  // namespace vantorra::runtime
