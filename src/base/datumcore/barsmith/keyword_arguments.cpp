// Keyword-only arguments of the bars' __init__, from a call's dict or from a
// vectorcall: the same sorting, the same standard TypeError texts.
#include "base/datumcore/barsmith/bar_classes.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::barsmith {
namespace {

using runtime::Ref;
namespace texts = runtime::texts;

// The zero is spelled as Py_ssize_t because it passes through variadic arguments, where a plain 0
// would be an int of another width. Returns -1 so that callers can return the call itself.
int refuse_positional(Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, texts::kPositionalCount, "__init__", "exactly", Py_ssize_t{0}, "s", given);
    return -1;
}

// Index of the parameter named `key`, or parameters.count for none.
Py_ssize_t parameter_index(const KeywordParameters &parameters, PyObject *key) {
    // Identity is tried over all names first, as it settles the usual call without comparing any
    // text.
    for (Py_ssize_t i = 0; i < parameters.count; ++i) {
        if (parameters.names[i] == key) {  // a call site's names are interned
            return i;
        }
    }
    // Catches equal strings that are different objects, such as a key built at run time and passed
    // through **kwargs. A key that is not a str matches nothing.
    for (Py_ssize_t i = 0; PyUnicode_Check(key) && i < parameters.count; ++i) {
        if (PyUnicode_Compare(key, parameters.names[i]) == 0) {  // str against str does not fail
            return i;
        }
    }
    return parameters.count;
}

// Puts `value` in its parameter's place, or else into *others.
int place_keyword(const KeywordParameters &parameters, PyObject *key, PyObject *value, PyObject **values,
                  Ref &others) {
    const Py_ssize_t index = parameter_index(parameters, key);
    if (index < parameters.count) {
        // Stored as a borrowed reference: it is valid only as long as the caller's dict or
        // argument array holds the object.
        values[index] = value;
        return 0;
    }
    // Created at the first unknown keyword, so a call without any reports null extras rather than
    // an empty dict.
    if (!others && !(others = Ref::steal(PyDict_New()))) {
        return -1;
    }
    return PyDict_SetItem(others.get(), key, value);
}

int check_required(const KeywordParameters &parameters, PyObject *const *values) {
    // Relies on the required parameters standing first in names; the first one missing is the one
    // reported.
    for (Py_ssize_t i = 0; i < parameters.required; ++i) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, texts::kNeedsKeywordOnly, "__init__", parameters.names[i]);
            return -1;
        }
    }
    return 0;
}

void clear_values(const KeywordParameters &parameters, PyObject **values, PyObject **extras) {
    // Null is how check_required and double_argument recognise an omitted argument, so no slot may
    // keep an old value.
    for (Py_ssize_t i = 0; i < parameters.count; ++i) {
        values[i] = nullptr;
    }
    *extras = nullptr;
}

}  // namespace

int sort_keywords(const KeywordParameters &parameters, PyObject *args, PyObject *kwargs, PyObject **values,
                  PyObject **extras) {
    clear_values(parameters, values, extras);
    if (PyTuple_GET_SIZE(args) != 0) {
        return refuse_positional(PyTuple_GET_SIZE(args));
    }
    // Owns the extras until release() hands them to the caller at the end. An early return drops
    // the dict and leaves *extras null.
    Ref others;
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (kwargs != nullptr && PyDict_Next(kwargs, &position, &key, &value)) {
        if (place_keyword(parameters, key, value, values, others) < 0) {
            return -1;
        }
    }
    if (check_required(parameters, values) < 0) {
        return -1;
    }
    *extras = others.release();
    return 0;
}

int sort_keywords(const KeywordParameters &parameters, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  PyObject **values, PyObject **extras) {
    clear_values(parameters, values, extras);
    if (nargs != 0) {
        return refuse_positional(nargs);
    }
    Ref others;
    const Py_ssize_t count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < count; ++k) {
        // In a vectorcall the keyword values follow the positional ones, in the order of kwnames.
        // nargs must be the plain count, with the offset flag already removed.
        if (place_keyword(parameters, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], values, others) < 0) {
            return -1;
        }
    }
    if (check_required(parameters, values) < 0) {
        return -1;
    }
    *extras = others.release();
    return 0;
}

int double_argument(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return 0;
    }
    *out = PyFloat_AsDouble(value);
    // -1.0 is both a valid value and the failure mark, so only a pending exception tells them
    // apart; none may be pending on entry.
    return *out == -1.0 && PyErr_Occurred() ? -1 : 0;
}

}  // namespace vantorra::barsmith
