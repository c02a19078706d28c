// Overridable C methods.
#include "runtime/dispatch.h"

#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::runtime {

PyObject *find_override(PyObject *self, PyObject *name, PyCFunction own) {
    PyTypeObject *type = Py_TYPE(self);
    // A static type is not a class made by a Python class statement, so it is answered before the
    // costlier lookup.
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        return nullptr;
    }
    // The lookup returns the raw, unbound attribute from the type or its bases, which is what the
    // comparison with `own` needs.
    PyObject *found = _PyType_Lookup(type, name);  // borrowed
    if (found == nullptr) {
        return nullptr;
    }
    // A Python subclass that merely inherits the method still finds the C descriptor, recognised
    // by its function pointer.
    if (Py_IS_TYPE(found, &PyMethodDescr_Type) &&
        reinterpret_cast<PyMethodDescrObject *>(found)->d_method->ml_meth == own) {
        return nullptr;
    }
    descrgetfunc bind = Py_TYPE(found)->tp_descr_get;
    if (bind == nullptr) {
        // Without a descriptor getter there is nothing to bind, so the object is used as it is and
        // gets no self argument.
        return Py_NewRef(found);
    }
    return bind(found, self, reinterpret_cast<PyObject *>(type));
}

int check_result(PyObject *object, const OverrideResult &check) {
    if ((check.none_allowed && object == Py_None) || check.accepts(object)) {
        return 0;
    }
    PyErr_Format(PyExc_TypeError, texts::kExpectedType, check.expected, Py_TYPE(object)->tp_name);
    return -1;
}

int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check, PyObject **result) {
    return call_override(self, name, own, check, nullptr, 0, result);
}

int call_override(PyObject *self, PyObject *name, PyCFunction own, const OverrideResult &check,
                  PyObject *const *args, size_t nargs, PyObject **result) {
    *result = nullptr;
    Ref replacement = Ref::steal(find_override(self, name, own));
    if (!replacement) {
        // Null has two meanings here, told apart by the error indicator; an exception already
        // pending on entry would be mistaken for a failed lookup.
        return PyErr_Occurred() ? -1 : 0;
    }
    Ref value = Ref::steal(PyObject_Vectorcall(replacement.get(), args, nargs, nullptr));
    if (!value) {
        return -1;
    }
    // A rejected result is released by `value`, and *result stays null.
    if (check_result(value.get(), check) < 0) {
        return -1;
    }
    *result = value.release();
    return 1;
}

}  // namespace vantorra::runtime
