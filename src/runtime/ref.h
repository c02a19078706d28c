// Ref: the one owning handle for Python references. It holds a strong
// reference and releases it when it goes out of scope.
#pragma once

#include <Python.h>

#include <utility>

namespace vantorra::runtime {

class Ref {
public:
    Ref() = default;
    // Takes over a new reference (possibly null, as the C API returns on error).
    static Ref steal(PyObject *object) { return Ref(object); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject *object) {
        Py_XINCREF(object);
        return Ref(object);
    }

    Ref(const Ref &other) : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref &operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller (a "new reference" result).
    PyObject *release() { return std::exchange(object_, nullptr); }

private:
    explicit Ref(PyObject *object) : object_(object) {}
    PyObject *object_ = nullptr;
};

}  // namespace vantorra::runtime
