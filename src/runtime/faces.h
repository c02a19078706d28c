// The Python faces of a class's C method table entries and object fields. A
// Python call of a method parses its arguments with the standard texts and
// runs the class's own code (skip_dispatch 1), while a call through the table
// first runs a Python subclass's replacement (run_override).
#pragma once

#include <Python.h>

#include <cstddef>

#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/python_compat.h"

namespace vantorra::runtime {

inline PyObject *none_unless_error() { return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None); }

inline bool accepts_anything(PyObject *) { return true; }
// The result check of replacements whose result is dropped or converted.
inline constexpr OverrideResult kAnything{"object", accepts_anything, true};

// Runs `self`'s replacement of method `name` with `nargs` arguments: 1 when
// it ran (its result dropped), 0 when the class keeps `own`, -1 with an
// exception set.
inline int run_override(PyObject *self, PyObject *name, FastKeywordsMethodFunction own, PyObject *const *args,
                        size_t nargs) {
    PyObject *result;
    const int ran = call_override(self, name, own, kAnything, args, nargs, &result);
    Py_XDECREF(result);
    return ran;
}
// Same with one argument (none when NULL).
inline int run_override(PyObject *self, PyObject *name, FastKeywordsMethodFunction own,
                        PyObject *argument = nullptr) {
    return run_override(self, name, own, &argument, argument != nullptr ? 1 : 0);
}

// 0 when no argument was given, else -1 with the standard TypeError.
inline int parse_no_arguments(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    const Signature signature{function, nullptr, 0, 0, 0};
    return parse_arguments(signature, args, nargs, kwnames, nullptr);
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
    static const Signature signature{Function, names, 1, 1, 1};
    PyObject *value;
    if (parse_arguments(signature, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    Entry(reinterpret_cast<Object *>(self), value, 1);
    return none_unless_error();
}

// The getter of the object field at `Offset` (a PyObject *): a new reference
// to it, None once the garbage collector's clear emptied it.
template <size_t Offset>
PyObject *object_field(PyObject *self, void *) noexcept {
    PyObject *value = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset);
    return Py_NewRef(value != nullptr ? value : Py_None);
}

}  // namespace vantorra::runtime
