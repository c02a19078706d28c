// Overridable C methods. A class's C method table entry first asks whether the
// object's Python subclass replaced the method; if so the replacement runs.
// The Python-facing wrapper calls the class's own code directly, so a
// replacement that calls super() does not come back here.
#pragma once

#include <Python.h>

#include <cstddef>

#include "runtime/python_compat.h"

namespace vantorra::runtime {

// The replacement a Python subclass made of method `name`, bound to `self`,
// as a new reference; null with no exception when `self`'s class keeps the C
// implementation `own`, null with an exception on error. The method is looked
// up on the class, so an instance attribute of that name never takes the
// entry over; objects of a C class are answered without a lookup.
PyObject *find_override(PyObject *self, PyObject *name, PyCFunction own);

// Same, for an entry whose C implementation is a METH_FASTCALL | METH_KEYWORDS function.
inline PyObject *find_override(PyObject *self, PyObject *name, FastKeywordsMethodFunction own) {
    return find_override(self, name, as_method(own));
}

// What a replacement must return: an object `accepts` takes, or None when
// `none_allowed`. Anything else raises TypeError "Expected <expected>, got
// <type name>".
struct OverrideResult {
    const char *expected;
    bool (*accepts)(PyObject *object);
    bool none_allowed;
};

// 0 when `object` passes `check`; else -1 with TypeError "Expected
// <expected>, got <type name>".
int check_result(PyObject *object, const OverrideResult &check);

// The checked override call of a C method table entry: runs `self`'s
// replacement of method `name` (with no arguments) when its class replaced
// the C implementation `own`.
//   1: the replacement ran; *result is its result (new reference).
//   0: the class keeps `own`; *result is null and the entry runs its own code.
//  -1: the lookup, the call or the result check failed; *result is null and
//      the exception is set.
int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check, PyObject **result);

inline int call_override(PyObject *self, PyObject *name, FastKeywordsMethodFunction own,
                         const OverrideResult &check, PyObject **result) {
    return call_override(self, name, as_method(own), check, result);
}

// Same, for an entry that passes its arguments on to the replacement.
int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check,
                  PyObject *const *args, size_t nargs, PyObject **result);

inline int call_override(PyObject *self, PyObject *name, FastKeywordsMethodFunction own, const OverrideResult &check,
                         PyObject *const *args, size_t nargs, PyObject **result) {
    return call_override(self, name, as_method(own), check, args, nargs, result);
}

// Same, for an entry that passes one argument (none when NULL) on.
inline int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check,
                         PyObject *argument, PyObject **result) {
    return call_override(self, name, own, check, &argument, argument != nullptr ? 1 : 0, result);
}

inline int call_override(PyObject *self, PyObject *name, FastKeywordsMethodFunction own, const OverrideResult &check,
                         PyObject *argument, PyObject **result) {
    return call_override(self, name, as_method(own), check, argument, result);
}

}  // namespace vantorra::runtime
