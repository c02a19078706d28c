// Argument parsing for tp_init, which receives a tuple and a dict: the
// arguments are laid out as a vectorcall and go through the same parser (and
// the same standard TypeError texts) as every other function of the module.
#pragma once

#include <Python.h>

#include "runtime/arguments.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {

// Fills values[0 .. signature.count) with borrowed references (owned by args
// and kwargs), null for an omitted optional parameter. 0, or -1 with an
// exception set.
inline int parse_init_arguments(const runtime::Signature &signature, PyObject *args, PyObject *kwargs,
                                PyObject **values) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Py_ssize_t n_keywords = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
    PyObject **items = PySequence_Fast_ITEMS(args);
    if (n_keywords == 0) {
        return runtime::parse_arguments(signature, items, nargs, nullptr, values);
    }
    runtime::Ref kwnames = runtime::Ref::steal(PyTuple_New(n_keywords));
    auto *vector = static_cast<PyObject **>(PyMem_Malloc(sizeof(PyObject *) * (nargs + n_keywords)));
    if (!kwnames || vector == nullptr) {
        PyMem_Free(vector);
        if (!PyErr_Occurred()) {
            PyErr_NoMemory();
        }
        return -1;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        vector[i] = items[i];
    }
    Py_ssize_t position = 0;
    Py_ssize_t k = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
        vector[nargs + k] = value;
        ++k;
    }
    int result = runtime::parse_arguments(signature, vector, nargs, kwnames.get(), values);
    PyMem_Free(vector);
    return result;
}

}  // namespace vantorra::exchange_profile
