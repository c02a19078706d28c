// The Python faces of the C method table entries of feedhub's classes: a
// Python call parses its arguments with the standard texts and runs the
// class's own code (skip_dispatch 1), while a call through the table first
// runs a Python subclass's replacement.
#pragma once

#include <Python.h>

#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/python_compat.h"

namespace vantorra::feedhub::faces {

inline PyObject *none_unless_error() { return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None); }

inline bool accepts_anything(PyObject *) { return true; }
// The result check of replacements whose result is dropped or converted.
inline constexpr runtime::OverrideResult kAnything{"object", accepts_anything, true};

// Runs `self`'s replacement of method `name` with `argument` (none when
// NULL): 1 when it ran (its result dropped), 0 when the class keeps `own`,
// -1 with an exception set.
inline int run_override(PyObject *self, PyObject *name, runtime::FastKeywordsMethodFunction own,
                        PyObject *argument = nullptr) {
    PyObject *result;
    const int ran = argument != nullptr ? runtime::call_override(self, name, own, kAnything, argument, &result)
                                        : runtime::call_override(self, name, own, kAnything, &result);
    Py_XDECREF(result);
    return ran;
}

// 0 when no argument was given, else -1 with the standard TypeError.
inline int parse_no_arguments(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    const runtime::Signature signature{function, nullptr, 0, 0, 0};
    return runtime::parse_arguments(signature, args, nargs, kwnames, nullptr);
}

// The face of an entry that takes no argument and returns nothing.
template <typename Object, const char *Function, void (*Entry)(Object *, int) noexcept>
PyObject *no_argument(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (parse_no_arguments(Function, args, nargs, kwnames) < 0) {
        return nullptr;
    }
    Entry(reinterpret_cast<Object *>(self), 1);
    return none_unless_error();
}

// The face of an entry that takes one argument, `Parameter`, and returns nothing.
template <typename Object, const char *Function, const char *Parameter, void (*Entry)(Object *, PyObject *, int) noexcept>
PyObject *one_argument(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {Parameter};
    static const runtime::Signature signature{Function, names, 1, 1, 1};
    PyObject *value;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    Entry(reinterpret_cast<Object *>(self), value, 1);
    return none_unless_error();
}

}  // namespace vantorra::feedhub::faces
