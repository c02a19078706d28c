// Overridable C methods.
#include "runtime/dispatch.h"

#include "runtime/ref.h"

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

}  // namespace vantorra::runtime
