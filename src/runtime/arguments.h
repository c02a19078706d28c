// Argument parsing for functions called with the vectorcall convention
// (METH_FASTCALL | METH_KEYWORDS), with the standard TypeError texts.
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
};

// Fills values[0 .. count) with borrowed references, null for an omitted
// optional parameter. 0 on success, -1 with a TypeError set.
int parse_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    PyObject **values);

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

}  // namespace vantorra::runtime
