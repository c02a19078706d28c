// Keyword-only constructor arguments of the tick classes.
#include "base/datumcore/quotebook/tick_arguments.h"

#include "runtime/arguments.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::quotebook {

using runtime::Ref;
namespace texts = runtime::texts;

int intern_texts(PyObject **slots, const char *const *texts, Py_ssize_t count) {
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (slots[i] == nullptr && (slots[i] = PyUnicode_InternFromString(texts[i])) == nullptr) {
            return -1;
        }
    }
    return 0;
}

namespace {

bool is_parameter(const InitSignature &signature, PyObject *key) {
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        if (PyUnicode_Compare(key, signature.interned[i]) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int parse_init_keywords(const InitSignature &signature, PyObject *args, PyObject *kwargs, PyObject **values,
                        PyObject **rest) {
    if (rest != nullptr) {
        *rest = nullptr;
    }
    const Py_ssize_t given = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (given != 0) {
        PyErr_Format(PyExc_TypeError, texts::kPositionalCount, signature.function, "exactly", Py_ssize_t{0}, "s", given);
        return -1;
    }
    Py_ssize_t found = 0;
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        values[i] = kwargs != nullptr ? PyDict_GetItemWithError(kwargs, signature.interned[i]) : nullptr;
        if (values[i] != nullptr) {
            ++found;
        } else if (PyErr_Occurred()) {
            return -1;
        } else if (i < signature.required) {
            PyErr_Format(PyExc_TypeError, texts::kNeedsKeywordOnly, signature.function, signature.interned[i]);
            return -1;
        }
    }
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == found) {
        return 0;
    }
    // Keys that are not text never match a parameter; refuse them here.
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, texts::kKeywordsMustBeStrings, signature.function);
            return -1;
        }
        if (rest == nullptr && !is_parameter(signature, key)) {
            PyErr_Format(PyExc_TypeError, texts::kUnexpectedKeyword, signature.function, key);
            return -1;
        }
    }
    if (rest == nullptr) {
        return 0;
    }
    Ref others = Ref::steal(PyDict_Copy(kwargs));
    if (!others) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        if (values[i] != nullptr && PyDict_DelItem(others.get(), signature.interned[i]) < 0) {
            return -1;
        }
    }
    *rest = others.release();
    return 0;
}

int double_argument(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return 0;
    }
    *out = PyFloat_AsDouble(value);
    return *out == -1.0 && PyErr_Occurred() ? -1 : 0;
}

int count_argument(PyObject *value, uint64_t *out) {
    if (value == nullptr) {
        *out = 0;
        return 0;
    }
    return runtime::to_uint64(value, out);
}

const char *ticker_argument(PyObject *value) {
    if (value != Py_None && !PyUnicode_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, texts::kIncorrectType, "ticker", "str", Py_TYPE(value)->tp_name);
        return nullptr;
    }
    return PyUnicode_AsUTF8(value);  // TypeError for None
}

}  // namespace vantorra::quotebook
