// Keyword-only constructor arguments of the two tick classes: every argument
// by keyword, the unknown ones collected for the caller.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vantorra::quotebook {

struct InitSignature {
    const char *function;      // "__init__", as the messages name it
    const char *const *names;  // in parameter order
    Py_ssize_t count;
    Py_ssize_t required;       // the first `required` names must be given
    PyObject **interned;       // `count` slots, filled by intern_names
};

// Interns `count` texts into `slots` (left as they are when already set), for
// names kept for the process. 0, or -1 with MemoryError.
int intern_texts(PyObject **slots, const char *const *texts, Py_ssize_t count);
inline int intern_names(InitSignature &signature) {
    return intern_texts(signature.interned, signature.names, signature.count);
}

// Refuses positional arguments, finds each parameter in `kwargs` (values[i]
// borrowed, null when omitted) and gives the other keywords, in their order,
// as a new dict in *rest (null when there are none); without `rest` another
// keyword is refused. 0, or -1 with the standard TypeError texts.
int parse_init_keywords(const InitSignature &signature, PyObject *args, PyObject *kwargs, PyObject **values,
                        PyObject **rest);

// A float argument through the float protocol; `fallback` when omitted.
int double_argument(PyObject *value, double fallback, double *out);
// An unsigned count; 0 when omitted.
int count_argument(PyObject *value, uint64_t *out);
// The ticker: exactly a str (None passes the type check and fails as text).
const char *ticker_argument(PyObject *value);

}  // namespace vantorra::quotebook
