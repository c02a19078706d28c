// Interned attribute and parameter names, made once at load and kept for the
// process. A slot already filled is left as it is, so a module loaded again
// keeps the names it has.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vantorra::runtime {

struct NameSlot {
    PyObject **slot;
    const char *text;
};

// 0, or -1 with MemoryError set.
int intern_names(const NameSlot *names, size_t count);
template <size_t N>
int intern_names(const NameSlot (&names)[N]) {
    return intern_names(names, N);
}

// The same over two parallel arrays: slots[i] gets texts[i] (a Signature's
// `interned` from its `names`).
int intern_texts(PyObject **slots, const char *const *texts, size_t count);

}  // namespace vantorra::runtime
