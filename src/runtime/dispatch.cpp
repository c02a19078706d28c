// Overridable C methods.
#include "runtime/dispatch.h"

#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::runtime {

PyObject *find_override(PyObject *self, PyObject *name, PyCFunction own) {
    PyTypeObject *type = Py_TYPE(self);
    if (type->tp_dictoffset == 0 && !(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        return nullptr;
    }
    Ref method = Ref::steal(PyObject_GetAttr(self, name));
    if (!method) {
        return nullptr;
    }
    if (PyCFunction_Check(method.get()) && PyCFunction_GET_FUNCTION(method.get()) == own) {
        return nullptr;
    }
    return method.release();
}

int check_result(PyObject *object, const OverrideResult &check) {
    if ((check.none_allowed && object == Py_None) || check.accepts(object)) {
        return 0;
    }
    PyErr_Format(PyExc_TypeError, texts::kExpectedType, check.expected, Py_TYPE(object)->tp_name);
    return -1;
}

int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check, PyObject **result) {
    return call_override(self, name, own, check, nullptr, result);
}

int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check, PyObject *argument,
                  PyObject **result) {
    *result = nullptr;
    Ref replacement = Ref::steal(find_override(self, name, own));
    if (!replacement) {
        return PyErr_Occurred() ? -1 : 0;
    }
    Ref value = Ref::steal(argument != nullptr ? PyObject_CallOneArg(replacement.get(), argument)
                                               : PyObject_CallNoArgs(replacement.get()));
    if (!value) {
        return -1;
    }
    if (check_result(value.get(), check) < 0) {
        return -1;
    }
    *result = value.release();
    return 1;
}

}  // namespace vantorra::runtime
