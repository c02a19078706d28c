// Argument parsing and conversion with the standard TypeError texts.
#include "runtime/arguments.h"

#include <cstring>

#include "runtime/pending_exception.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::runtime {
namespace {

// Words the count error from the signature: with required 1 and positional 2, 0 given yields "at
// least" 1 and 3 given yields "at most" 2. When check_required calls it, an empty required slot i
// implies given <= i < required, so the "at most" branch is not reached from there.
void raise_positional_count(const Signature &signature, Py_ssize_t given) {
    const char *quantifier;
    Py_ssize_t expected;
    if (signature.required == signature.positional) {
        quantifier = "exactly";
        expected = signature.positional;
    } else if (given < signature.required) {
        quantifier = "at least";
        expected = signature.required;
    } else {
        quantifier = "at most";
        expected = signature.positional;
    }
    // `given` is the number of positional arguments; arguments passed by keyword are not counted
    // in the message.
    PyErr_Format(PyExc_TypeError, texts::kPositionalCount, signature.function, quantifier, expected,
                 expected == 1 ? "" : "s", given);
}

// Index of the parameter named `keyword` (a str), or -1.
Py_ssize_t find_parameter(const Signature &signature, PyObject *keyword) {
    // Fast pass by pointer identity. A keyword that is not interned can still equal a name, so it
    // falls through to the text comparison below.
    if (signature.interned != nullptr) {
        for (Py_ssize_t i = 0; i < signature.count; ++i) {
            if (signature.interned[i] == keyword) {
                return i;
            }
        }
        // Equal interned strings are one object: an interned keyword that
        // matched no name by identity matches none by text either (the
        // depth keywords of a tick, say, skip the text comparisons).
        if (PyUnicode_CHECK_INTERNED(keyword)) {
            return -1;
        }
    }
    Py_ssize_t length;
    const char *text = PyUnicode_AsUTF8AndSize(keyword, &length);
    // A str that has no UTF-8 form (a lone surrogate, say) cannot equal a parameter name. The
    // error is cleared so that the caller treats the keyword as unknown instead of returning with
    // a stray exception.
    if (text == nullptr) {
        PyErr_Clear();
        return -1;
    }
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        // The lengths are compared first: this keeps memcmp inside both buffers and tells apart a
        // keyword with an embedded NUL, which strlen alone would cut short.
        if (std::strlen(signature.names[i]) == static_cast<size_t>(length) &&
            std::memcmp(signature.names[i], text, length) == 0) {
            return i;
        }
    }
    return -1;
}

// The start of both front ends: the positional count, then values[] from
// the positional arguments, null elsewhere.
int place_positional(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject **values) {
    // Must come before the copy: a surplus positional argument would otherwise land in the slot of
    // a keyword-only parameter, or be dropped when i stops at count.
    if (nargs > signature.positional) {
        raise_positional_count(signature, nargs);
        return -1;
    }
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        // Null means "not given" from here on: place_keyword relies on it to detect duplicates and
        // check_required to find omissions, so every slot has to be written. The references stay
        // borrowed.
        values[i] = i < nargs ? args[i] : nullptr;
    }
    return 0;
}

// Puts one keyword argument in its parameter's place or, when `keep_extras`,
// into `extras` (made at the first such keyword).
int place_keyword(const Signature &signature, PyObject *keyword, PyObject *value, PyObject **values,
                  bool keep_extras, Ref &extras) {
    const bool is_str = PyUnicode_Check(keyword);
    // A key that is not a str skips the lookup, since find_parameter needs a str. It then counts
    // as an extra or as an error below.
    const Py_ssize_t index = is_str ? find_parameter(signature, keyword) : -1;
    if (index >= 0) {
        // The slot was filled by position or by an earlier keyword. For a first parameter `a`, the
        // call f(1, a=2) finds values[0] already set to 1.
        if (values[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, texts::kMultipleValues, signature.function, keyword);
            return -1;
        }
        values[index] = value;
        return 0;
    }
    if (!keep_extras) {
        if (is_str) {
            PyErr_Format(PyExc_TypeError, texts::kUnexpectedKeyword, signature.function, keyword);
        } else {
            PyErr_Format(PyExc_TypeError, texts::kKeywordsMustBeStrings, signature.function);
        }
        return -1;
    }
    // Created on demand, so a call without extra keywords allocates nothing and leaves the
    // caller's pointer null.
    if (!extras && !(extras = Ref::steal(PyDict_New()))) {
        return -1;
    }
    // The dict takes its own references to key and value, unlike values[], which borrows. Its 0 or
    // -1 result serves directly as this function's.
    return PyDict_SetItem(extras.get(), keyword, value);
}

// The end of both front ends: every required argument given, then the
// extra keywords handed over.
int check_required(const Signature &signature, Py_ssize_t nargs, PyObject *const *values, Ref &made_extras,
                   PyObject **extras) {
    // Runs after the keywords are placed, because a required positional parameter may also have
    // been given by name.
    for (Py_ssize_t i = 0; i < signature.required; ++i) {
        if (values[i] == nullptr) {
            raise_positional_count(signature, nargs);
            return -1;
        }
    }
    // Keyword-only parameters start at index `positional`, and the required ones come first among
    // them. With positional 2 and required_keyword_only 1, only index 2 is checked, and later
    // slots may stay null.
    Py_ssize_t keyword_only_end = signature.positional + signature.required_keyword_only;
    for (Py_ssize_t i = signature.positional; i < keyword_only_end; ++i) {
        if (values[i] == nullptr) {
            Ref name = signature.interned != nullptr ? Ref::borrow(signature.interned[i])
                                                     : Ref::steal(PyUnicode_FromString(signature.names[i]));
            // If the name string could not be made, its own exception is already set and is the
            // one reported.
            if (name) {
                PyErr_Format(PyExc_TypeError, texts::kNeedsKeywordOnly, signature.function, name.get());
            }
            return -1;
        }
    }
    // Ownership of the dict passes to the caller only once the checks have succeeded. On the error
    // returns above, the front end's Ref still owns it and drops it.
    if (extras != nullptr) {
        *extras = made_extras.release();
    }
    return 0;
}

}  // namespace

int parse_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    PyObject **values, PyObject **extras) {
    // Cleared before anything can fail, so each error return leaves the caller with null and
    // nothing to release.
    if (extras != nullptr) {
        *extras = nullptr;
    }
    if (place_positional(signature, args, nargs, values) < 0) {
        return -1;
    }
    Ref made_extras;
    Py_ssize_t n_keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < n_keywords; ++k) {
        // In the vectorcall layout the keyword values follow the positional ones in the same
        // array: with nargs 2 and two keywords, they are args[2] and args[3]. So nargs must be the
        // plain count, without the vectorcall offset flag.
        if (place_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], values, extras != nullptr,
                          made_extras) < 0) {
            return -1;
        }
    }
    return check_required(signature, nargs, values, made_extras, extras);
}

int parse_init_arguments(const Signature &signature, PyObject *args, PyObject *kwargs, PyObject **values,
                         PyObject **extras) {
    if (extras != nullptr) {
        *extras = nullptr;
    }
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // `args` must be a real tuple: its item array is read directly, which lets both front ends
    // share place_positional.
    if (place_positional(signature, PySequence_Fast_ITEMS(args), nargs, values) < 0) {
        return -1;
    }
    Ref made_extras;
    Py_ssize_t position = 0;
    PyObject *keyword;
    PyObject *value;
    // PyDict_Next yields borrowed references and needs the dict to keep its size during the walk.
    // Extras go into a separate dict, so kwargs itself is not modified here.
    while (kwargs != nullptr && PyDict_Next(kwargs, &position, &keyword, &value)) {
        if (place_keyword(signature, keyword, value, values, extras != nullptr, made_extras) < 0) {
            return -1;
        }
    }
    return check_required(signature, nargs, values, made_extras, extras);
}

int check_argument_type(PyObject *value, PyTypeObject *type, bool none_allowed, const char *name) {
    // PyObject_TypeCheck accepts subclasses too; the exact variant below does not.
    if ((none_allowed && value == Py_None) || PyObject_TypeCheck(value, type)) {
        return 0;
    }
    PyErr_Format(PyExc_TypeError, texts::kIncorrectType, name, type->tp_name, Py_TYPE(value)->tp_name);
    return -1;
}

int check_exact_argument_type(PyObject *value, PyTypeObject *type, bool none_allowed, const char *name) {
    if ((none_allowed && value == Py_None) || Py_IS_TYPE(value, type)) {
        return 0;
    }
    PyErr_Format(PyExc_TypeError, texts::kIncorrectType, name, type->tp_name, Py_TYPE(value)->tp_name);
    // The value is an instance of a subclass, so the plain message could look contradictory; a
    // note is attached to the error just raised.
    if (PyObject_TypeCheck(value, type)) {
        // The TypeError is taken out of the error indicator first, because Python code must not be
        // called with an exception pending. It is put back once the note is added.
        Ref error = Ref::steal(take_pending_exception());
        Ref added = Ref::steal(PyObject_CallMethod(error.get(), "add_note", "s", texts::kBuiltinSubclassNote));
        if (!added) {
            return -1;  // the note's failure replaces the TypeError
        }
        restore_pending_exception(error.release());
    }
    return -1;
}

namespace {

// Converts through unsigned long long and then narrows to T, so one range check serves the four
// widths. On failure *out is left untouched.
template <typename T>
int to_unsigned(PyObject *value, T *out, const char *type_name) {
    Ref number = Ref::steal(PyNumber_Index(value));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!number || !zero) {
        return -1;
    }
    // The sign is tested before converting, because PyLong_AsUnsignedLongLong also raises
    // OverflowError for negatives, and -1 would then be reported as too large.
    int negative = PyObject_RichCompareBool(number.get(), zero.get(), Py_LT);
    if (negative < 0) {
        return -1;
    }
    if (negative) {
        PyErr_Format(PyExc_OverflowError, texts::kNegativeValue, type_name);
        return -1;
    }
    unsigned long long converted = PyLong_AsUnsignedLongLong(number.get());
    // static_cast<T>(-1) is the largest T: 255 for uint8_t, so 255 passes and 256 does not. For
    // uint64_t this comparison cannot be true, and overflow is found through the exception below.
    bool too_large = converted > static_cast<unsigned long long>(static_cast<T>(-1));
    // The all-ones result is both a legal value and the error marker. 2**64 - 1 arrives with no
    // exception and is kept, while 2**64 arrives with OverflowError, which is replaced by the text
    // naming the C type.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
            return -1;
        }
        PyErr_Clear();
        too_large = true;
    }
    if (too_large) {
        PyErr_Format(PyExc_OverflowError, texts::kValueTooLarge, type_name);
        return -1;
    }
    *out = static_cast<T>(converted);
    return 0;
}

}  // namespace

int to_uint8(PyObject *value, uint8_t *out) { return to_unsigned(value, out, "uint8_t"); }
int to_uint16(PyObject *value, uint16_t *out) { return to_unsigned(value, out, "uint16_t"); }
int to_uint32(PyObject *value, uint32_t *out) { return to_unsigned(value, out, "uint32_t"); }
int to_uint64(PyObject *value, uint64_t *out) { return to_unsigned(value, out, "uint64_t"); }

int to_double(PyObject *value, double *out) {
    *out = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
    // -1.0 is also a legitimate value, so the pending exception decides. On failure *out has
    // already been overwritten with -1.0.
    return (*out == -1.0 && PyErr_Occurred()) ? -1 : 0;
}

}  // namespace vantorra::runtime
