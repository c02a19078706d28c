// BookConfigContext, the context manager that sets the capacity of the order
// books allocated while it is entered, and FilterMode, which record modules
// import for its size.
#include <cstdint>

#include "platform/datumcore/datumcore_state.h"
#include "runtime/arguments.h"
#include "runtime/python_compat.h"

namespace vantorra::datumcore {
namespace {

// `saved` while the context is not entered; a capacity this large could
// never be allocated anyway ((capacity + 1) * 24 overflows).
constexpr size_t kNotEntered = SIZE_MAX;

BookConfigContextObject *as_book_config(PyObject *self) { return reinterpret_cast<BookConfigContextObject *>(self); }

// Creating the object changes no setting: `size` is only stored here and reaches MD_CFG_BOOK_SIZE
// when the context is entered. The argument is required, by position or as `size=`, and 0 is
// accepted.
PyObject *book_config_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *keywords[] = {"size", nullptr};
    PyObject *size_argument = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:BookConfigContext", const_cast<char **>(keywords),
                                     &size_argument)) {
        return nullptr;
    }
    uint64_t size = 0;
    if (runtime::to_uint64(size_argument, &size) < 0) {
        return nullptr;
    }
    // SIZE_MAX is refused because `saved` uses it as its mark. With it as the current capacity, a
    // second context entered inside would save SIZE_MAX, look as if it had never been entered, and
    // fail on exit without restoring anything.
    if (size == kNotEntered) {
        return PyErr_Format(PyExc_ValueError, "book size %llu is too large", static_cast<unsigned long long>(size));
    }
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        as_book_config(self)->methods = &kBookConfigContextMethods;
        as_book_config(self)->size = size;
        // tp_alloc gives zeroed memory, and a zero in `saved` would count as entered, so the first
        // __enter__ would raise.
        as_book_config(self)->saved = kNotEntered;
    }
    return self;
}

// Each object has one `saved` slot, so it cannot be entered twice at once, but different objects
// nest. From 10, entering size 5 saves 10 and entering size 20 inside it saves 5; leaving in
// reverse order gives 5, then 10.
int book_config_enter(BookConfigContextObject *self) noexcept {
    if (self->saved != kNotEntered) {
        PyErr_SetString(PyExc_RuntimeError, "BookConfigContext is already entered");
        return -1;
    }
    self->saved = MD_CFG_BOOK_SIZE;
    MD_CFG_BOOK_SIZE = self->size;
    return 0;
}

int book_config_exit(BookConfigContextObject *self) noexcept {
    if (self->saved == kNotEntered) {
        PyErr_SetString(PyExc_RuntimeError, "BookConfigContext is not entered");
        return -1;
    }
    // The old capacity has to be put back before `saved` is reset, or the mark itself would become
    // the book size. After the reset the same object can be entered again.
    MD_CFG_BOOK_SIZE = self->saved;
    self->saved = kNotEntered;
    return 0;
}

PyObject *book_config_enter_method(PyObject *self, PyObject *) noexcept {
    return book_config_enter(as_book_config(self)) < 0 ? nullptr : Py_NewRef(self);
}

// The None result is false to the `with` statement, so an exception raised in its body still
// propagates. The three exception arguments are accepted and ignored.
PyObject *book_config_exit_method(PyObject *self, PyObject *) noexcept {
    if (book_config_exit(as_book_config(self)) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *get_size(PyObject *self, void *) noexcept { return PyLong_FromSize_t(as_book_config(self)->size); }

PyMethodDef kBookConfigContextMethodDefs[] = {
    {"__enter__", runtime::as_method(book_config_enter_method), METH_NOARGS, nullptr},
    {"__exit__", runtime::as_method(book_config_exit_method), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kBookConfigContextProperties[] = {
    {"size", get_size, nullptr, "The book capacity set while entered.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Constructor arguments are ignored, and `mode` keeps the zero that tp_alloc gave it.
PyObject *filter_mode_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        reinterpret_cast<FilterModeObject *>(self)->methods = &kFilterModeMethods;
    }
    return self;
}

uint64_t filter_mode(FilterModeObject *self) noexcept { return self->mode; }

}  // namespace

// C callers reach the same two functions as __enter__ and __exit__, so both routes share the
// entered check; a -1 result comes with a RuntimeError set.
BookConfigContextMethods kBookConfigContextMethods = {
    .c_enter = book_config_enter,
    .c_exit = book_config_exit,
};

FilterModeMethods kFilterModeMethods = {
    .c_mode = filter_mode,
};

PyTypeObject BookConfigContextType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.datumcore.BookConfigContext",
    .tp_basicsize = sizeof(BookConfigContextObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "BookConfigContext(size): order books allocated while entered hold `size` levels.",
    .tp_methods = kBookConfigContextMethodDefs,
    .tp_getset = kBookConfigContextProperties,
    .tp_new = book_config_new,
};

PyTypeObject FilterModeType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.datumcore.FilterMode",
    .tp_basicsize = sizeof(FilterModeObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A record filter setting; imported by the record modules, not used yet.",
    .tp_new = filter_mode_new,
};

}  // namespace vantorra::datumcore
