// Interned names.
#include "runtime/names.h"

namespace vantorra::runtime {

namespace {

int intern_one(PyObject **slot, const char *text) {
    if (*slot == nullptr && (*slot = PyUnicode_InternFromString(text)) == nullptr) {
        return -1;
    }
    return 0;
}

}  // namespace

int intern_names(const NameSlot *names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (intern_one(names[i].slot, names[i].text) < 0) {
            return -1;
        }
    }
    return 0;
}

int intern_texts(PyObject **slots, const char *const *texts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (intern_one(&slots[i], texts[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace vantorra::runtime
