// The pending exception as one object, across the Python versions the modules
// build against: taken out of the interpreter, kept, and put back.
#pragma once

#include <Python.h>

namespace vantorra::runtime {

// Takes the pending exception out of the interpreter as a new reference to the
// exception instance (its traceback attached), or null when none is pending.
inline PyObject *take_pending_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return nullptr;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

// Makes `error` (a reference taken by take_pending_exception, or null) the
// pending exception again; the reference is consumed.
inline void restore_pending_exception(PyObject *error) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error);
#else
    if (error == nullptr) {
        return;
    }
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(error))), error, PyException_GetTraceback(error));
#endif
}

// Keeps the pending exception aside for a scope (a release that may call into
// Python, a callback that must not see the caller's error) and puts it back at
// the end of the scope, replacing whatever the scope left pending (with no
// exception pending before, the scope ends with none).
class PendingExceptionGuard {
public:
    PendingExceptionGuard() : error_(take_pending_exception()) {}
    ~PendingExceptionGuard() {
        PyErr_Clear();
        restore_pending_exception(error_);
    }
    PendingExceptionGuard(const PendingExceptionGuard &) = delete;
    PendingExceptionGuard &operator=(const PendingExceptionGuard &) = delete;

private:
    PyObject *error_;
};

}  // namespace vantorra::runtime
