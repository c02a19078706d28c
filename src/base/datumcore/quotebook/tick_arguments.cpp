// Constructor arguments of the tick and book classes.
#include "base/datumcore/quotebook/tick_arguments.h"

#include "runtime/texts.h"

namespace vantorra::quotebook {

namespace texts = runtime::texts;

const char *ticker_argument(PyObject *value) {
    if (value != Py_None && !PyUnicode_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, texts::kIncorrectType, "ticker", "str", Py_TYPE(value)->tp_name);
        return nullptr;
    }
    return PyUnicode_AsUTF8(value);  // TypeError for None
}

}  // namespace vantorra::quotebook
