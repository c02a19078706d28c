// Argument parsing for functions called with the vectorcall convention
// (METH_FASTCALL | METH_KEYWORDS) and for tp_init (a tuple and a dict), with
// the standard TypeError texts.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vantorra::runtime {

// Parameters are named in order: the first `positional` may be passed by
// position or keyword, the rest only by keyword. The first `required` of the
// positional ones must be given; `required_keyword_only` lists how many of
// the keyword-only ones must be given.
struct Signature {
    const char *function;  // name used in the messages, e.g. "from_ts"
    const char *const *names;
    Py_ssize_t count;
    Py_ssize_t positional;
    Py_ssize_t required;
    Py_ssize_t required_keyword_only = 0;
    // Optional: the same names as interned str (filled at load), compared by
    // identity before any text comparison; a call site's keywords are interned.
    PyObject *const *interned = nullptr;
};

// Fills values[0 .. count) with borrowed references, null for an omitted
// optional parameter. Without `extras` a keyword naming no parameter is the
// unexpected-keyword TypeError; with it, such keywords (str or not) go into
// *extras, a new dict, left null when there are none. 0 on success, -1 with
// the exception set (and *extras null).
int parse_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    PyObject **values, PyObject **extras = nullptr);
// The same over tp_init's arguments: a tuple and a dict (or null), the dict
// walked in place. The values are borrowed from args and kwargs.
int parse_init_arguments(const Signature &signature, PyObject *args, PyObject *kwargs, PyObject **values,
                         PyObject **extras = nullptr);

// Type test for a parameter typed as a class; None passes when allowed.
// 0 when `value` fits, -1 with TypeError "Argument '...' has incorrect type".
int check_argument_type(PyObject *value, PyTypeObject *type, bool none_allowed, const char *name);

// Type test for a parameter typed as an exact built-in type (str): an
// instance of a subclass gets the same TypeError with a note added saying
// that subclasses of built-in types are refused.
int check_exact_argument_type(PyObject *value, PyTypeObject *type, bool none_allowed, const char *name);

// Conversions of a Python int (or an object with __index__) to a C unsigned
// field: OverflowError "value too large to convert to <type>" or "can't
// convert negative value to <type>" out of range, TypeError for a non-int.
// 0 on success, -1 with the exception set.
int to_uint8(PyObject *value, uint8_t *out);
int to_uint16(PyObject *value, uint16_t *out);
int to_uint32(PyObject *value, uint32_t *out);
int to_uint64(PyObject *value, uint64_t *out);

// A C double from anything float() takes. 0, or -1 with the exception set.
int to_double(PyObject *value, double *out);

}  // namespace vantorra::runtime
