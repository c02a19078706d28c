// Constructor arguments of the tick and book classes: the interned names
// their signatures match keywords with, and the conversions of omitted or
// given values.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/arguments.h"

namespace vantorra::quotebook {

// A float argument through the float protocol; `fallback` when omitted.
inline int double_argument(PyObject *value, double fallback, double *out) {
    return value != nullptr ? runtime::to_double(value, out) : (*out = fallback, 0);
}
// An unsigned count; 0 when omitted.
inline int count_argument(PyObject *value, uint64_t *out) {
    return value != nullptr ? runtime::to_uint64(value, out) : (*out = 0, 0);
}
// The ticker: exactly a str (None passes the type check and fails as text).
const char *ticker_argument(PyObject *value);

}  // namespace vantorra::quotebook
