// Pickling refusal for objects that wrap C state.
#include "runtime/pickling.h"

#include "runtime/texts.h"

namespace vantorra::runtime {

PyObject *refuse_reduce_init(PyObject *, PyObject *) noexcept {
    PyErr_SetString(PyExc_TypeError, texts::kNoDefaultReduce);
    return nullptr;
}

PyObject *refuse_reduce_header(PyObject *, PyObject *) noexcept {
    PyErr_SetString(PyExc_TypeError, texts::kHeaderNotPicklable);
    return nullptr;
}

}  // namespace vantorra::runtime
