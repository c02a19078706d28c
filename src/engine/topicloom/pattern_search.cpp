// The topic matcher's pattern search through Python's `re`.
#include "engine/topicloom/pattern_search.h"

#include <Python.h>

#include "runtime/pending_exception.h"
#include "runtime/ref.h"

namespace vantorra::topicloom {
namespace {

using runtime::Ref;

// re.compile(regex).search(literal) is not None; false on any error.
bool search(const char *regex, size_t regex_len, const char *literal, size_t literal_len) {
    Ref re = Ref::steal(PyImport_ImportModule("re"));
    Ref compile = re ? Ref::steal(PyObject_GetAttrString(re.get(), "compile")) : Ref();
    // Both sides as str: a str pattern never matches bytes.
    Ref pattern = compile ? Ref::steal(decode(regex, regex_len)) : Ref();
    Ref compiled = pattern ? Ref::steal(PyObject_CallOneArg(compile.get(), pattern.get())) : Ref();
    Ref text = compiled ? Ref::steal(decode(literal, literal_len)) : Ref();
    Ref method = text ? Ref::steal(PyObject_GetAttrString(compiled.get(), "search")) : Ref();
    Ref found = method ? Ref::steal(PyObject_CallOneArg(method.get(), text.get())) : Ref();
    return found && found.get() != Py_None;
}

}  // namespace

bool python_pattern_search(const char *regex, size_t regex_len, const char *literal, size_t literal_len) noexcept {
    const PyGILState_STATE state = PyGILState_Ensure();
    bool found;
    {
        runtime::PendingExceptionGuard keep;  // clears this search's own errors, puts the caller's back
        found = search(regex, regex_len, literal, literal_len);
    }
    PyGILState_Release(state);
    return found;
}

}  // namespace vantorra::topicloom
