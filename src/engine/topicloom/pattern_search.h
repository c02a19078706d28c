// The topic matcher's pattern search through Python's `re`.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vantorra::topicloom {

// A new str from `len` bytes of UTF-8 (topic texts are not NUL-terminated).
inline PyObject *decode(const char *text, size_t len) {
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(len), nullptr);
}

// Whether re.compile(regex).search(literal) finds something. Takes the
// interpreter lock itself; an exception pending on entry is still pending on
// return, and any error of its own counts as no match and is cleared.
bool python_pattern_search(const char *regex, size_t regex_len, const char *literal, size_t literal_len) noexcept;

}  // namespace vantorra::topicloom
