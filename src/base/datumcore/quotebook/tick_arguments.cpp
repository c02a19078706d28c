// Constructor arguments of the tick and book classes.
#include "base/datumcore/quotebook/tick_arguments.h"

#include "runtime/texts.h"

namespace vantorra::quotebook {

namespace texts = runtime::texts;

int intern_texts(PyObject **slots, const char *const *texts, Py_ssize_t count) {
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (slots[i] == nullptr && (slots[i] = PyUnicode_InternFromString(texts[i])) == nullptr) {
            return -1;
        }
    }
    return 0;
}

const char *ticker_argument(PyObject *value) {
    if (value != Py_None && !PyUnicode_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, texts::kIncorrectType, "ticker", "str", Py_TYPE(value)->tp_name);
        return nullptr;
    }
    return PyUnicode_AsUTF8(value);  // TypeError for None
}

}  // namespace vantorra::quotebook
