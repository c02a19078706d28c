// What a module takes from other modules when it loads.
#include "runtime/imports.h"

#include "abi/capsule_texts.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::runtime {
namespace {

// With a compiled size of 64, an actual 56 fails under both Warn and Exact, while 72 warns under
// Warn and fails under Exact.
int check_size(const TypeImport &entry, PyTypeObject *type) {
    Py_ssize_t actual = type->tp_basicsize;
    if (entry.check == SizeCheck::Ignore || actual == entry.size) {
        return 0;
    }
    if (actual < entry.size || entry.check == SizeCheck::Exact) {
        PyErr_Format(PyExc_ValueError, texts::kSizeChanged, entry.module, entry.name, entry.size, actual);
        return -1;
    }
    // A null category means RuntimeWarning. The call returns -1 when warnings are turned into
    // errors, and then the import fails as well.
    return PyErr_WarnFormat(nullptr, 0, texts::kSizeChanged, entry.module, entry.name, entry.size, actual);
}

// A failed lookup is reported with the import's own text, except when memory
// ran out: a MemoryError stays a MemoryError.
bool keeps_lookup_error() { return PyErr_ExceptionMatches(PyExc_MemoryError) != 0; }

// dict[name] as a borrowed reference; null with no exception when absent,
// null with the exception set when the lookup failed.
PyObject *dict_item(PyObject *dict, const char *name) {
    Ref key = Ref::steal(PyUnicode_FromString(name));
    // The result is borrowed from the dict, not from the temporary key, so it outlives `key` but
    // is valid only while the dict holds it.
    return key ? PyDict_GetItemWithError(dict, key.get()) : nullptr;
}

void *method_table_of(PyTypeObject *type) {
    // Looks in the type's own dict and not in its bases, so a subclass without a capsule of its
    // own is rejected and does not pass off its base's table.
    PyObject *capsule = dict_item(type->tp_dict, abi::kMethodTableKey);  // borrowed
    void *table = capsule != nullptr ? PyCapsule_GetPointer(capsule, abi::kMethodTableCapsule) : nullptr;
    // An absent key arrives here with no exception, and a wrong capsule name with one; both end in
    // the same TypeError.
    if (table == nullptr && !keeps_lookup_error()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, texts::kInvalidMethodTable);
    }
    return table;
}

int import_type(const TypeImport &entry) {
    Ref module = Ref::steal(PyImport_ImportModule(entry.module));
    if (!module) {
        return -1;
    }
    Ref object = Ref::steal(PyObject_GetAttrString(module.get(), entry.name));
    if (!object) {
        return -1;
    }
    if (!PyType_Check(object.get())) {
        PyErr_Format(PyExc_TypeError, texts::kNotAType, entry.module, entry.name);
        return -1;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(object.get());
    // The size is checked before either output is written, so a mismatched class is not handed to
    // the importer.
    if (check_size(entry, type) < 0) {
        return -1;
    }
    if (entry.has_method_table) {
        void *table = method_table_of(type);
        if (table == nullptr) {
            return -1;
        }
        *entry.out_method_table = table;
    }
    // The old value of *out_type is released, so it must be null or an owned reference beforehand.
    // release() passes on this function's reference, making the stored one strong.
    Py_XSETREF(*entry.out_type, reinterpret_cast<PyTypeObject *>(object.release()));
    return 0;
}

const char *kind_text(CapsuleKind kind) { return kind == CapsuleKind::Variable ? "variable" : "function"; }

int import_capsule(const CapsuleImport &entry) {
    Ref module = Ref::steal(PyImport_ImportModule(entry.module));
    if (!module) {
        return -1;
    }
    Ref table = Ref::steal(PyObject_GetAttrString(module.get(), abi::kCapsuleTableAttr));
    PyObject *capsule = nullptr;  // borrowed from the table
    // A missing attribute leaves `table` null with an exception pending, and a table that is not a
    // dict leaves none; both reach the missing-export error below.
    if (table && PyDict_Check(table.get())) {
        capsule = dict_item(table.get(), entry.name);
    }
    if (capsule == nullptr) {
        if (keeps_lookup_error()) {
            return -1;
        }
        PyErr_Clear();  // no table, or no such entry
        PyErr_Format(PyExc_ImportError, texts::kMissingExport, entry.module, kind_text(entry.kind), entry.name);
        return -1;
    }
    // A capsule is valid only if its name equals the expected declaration text, so this comparison
    // is the type check for a pointer that is otherwise untyped.
    if (!PyCapsule_IsValid(capsule, entry.declaration)) {
        // PyCapsule_GetName would raise for an object that is not a capsule, so such an object is
        // reported with an empty declaration.
        const char *actual = PyCapsule_CheckExact(capsule) ? PyCapsule_GetName(capsule) : nullptr;
        PyErr_Format(PyExc_TypeError, texts::kWrongSignature, kind_text(entry.kind), entry.module, entry.name,
                     entry.declaration, actual != nullptr ? actual : "");
        return -1;
    }
    *entry.out = PyCapsule_GetPointer(capsule, entry.declaration);
    return *entry.out != nullptr ? 0 : -1;
}

}  // namespace

int import_types(const TypeImport *imports, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Stops at the first failure; outputs stored for earlier entries are kept, not rolled
        // back.
        if (import_type(imports[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int import_capsules(const CapsuleImport *imports, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (import_capsule(imports[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

PyObject *import_from(const char *package, const char *name) {
    Ref module = Ref::steal(PyImport_ImportModule(package));
    if (!module) {
        return nullptr;
    }
    PyObject *value = PyObject_GetAttrString(module.get(), name);
    // Only a missing attribute leads to the fallback; other errors raised by the lookup pass
    // through unchanged.
    if (value != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return value;
    }
    PyErr_Clear();
    // During a circular import a submodule can be in sys.modules before it is set as an attribute
    // of its package. For package "a" and name "b" the key tried is "a.b".
    Ref dotted = Ref::steal(PyUnicode_FromFormat("%s.%s", package, name));
    if (!dotted) {
        return nullptr;
    }
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    value = PyDict_GetItemWithError(modules, dotted.get());  // borrowed
    // Null without an exception just means the submodule is not loaded, which becomes the
    // ImportError at the end.
    if (value == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    if (value != nullptr) {
        // sys.modules lends its reference, while callers of this function expect to own the
        // result.
        return Py_NewRef(value);
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (text) {
        PyErr_Format(PyExc_ImportError, texts::kCannotImportName, text.get());
    }
    return nullptr;
}

int bind_from(PyObject *module, const char *package, const char *name) {
    Ref value = Ref::steal(import_from(package, name));
    // The module takes its own reference, and `value` drops the one received from import_from.
    return value ? PyModule_AddObjectRef(module, name, value.get()) : -1;
}

}  // namespace vantorra::runtime
