// Replacements of C method table entries, found on the class.
#include "base/datumcore/quotebook/class_override.h"

namespace vantorra::quotebook {

PyObject *class_override(PyObject *self, PyObject *name, PyCFunction own) {
    PyTypeObject *type = Py_TYPE(self);
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        return nullptr;  // a C class keeps its own methods
    }
    PyObject *found = _PyType_Lookup(type, name);  // borrowed
    if (found == nullptr) {
        return nullptr;
    }
    if (Py_IS_TYPE(found, &PyMethodDescr_Type) &&
        reinterpret_cast<PyMethodDescrObject *>(found)->d_method->ml_meth == own) {
        return nullptr;
    }
    descrgetfunc bind = Py_TYPE(found)->tp_descr_get;
    if (bind == nullptr) {
        return Py_NewRef(found);
    }
    return bind(found, self, reinterpret_cast<PyObject *>(type));
}

}  // namespace vantorra::quotebook
