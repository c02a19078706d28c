// Test-only module that exposes the shared module runtime to the Python tests:
// the version warning, class and capsule imports, argument parsing, the
// override dispatch of C method tables and the pickling refusal.
#include <Python.h>

#include <cstring>

#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/names.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"

namespace {

using namespace vantorra::runtime;

PyObject *version_message(PyObject *, PyObject *args) noexcept {
    int cmaj, cmin, rmaj, rmin;
    const char *name;
    if (!PyArg_ParseTuple(args, "iisii", &cmaj, &cmin, &name, &rmaj, &rmin)) {
        return nullptr;
    }
    char buffer[256];
    format_version_mismatch(buffer, sizeof buffer, cmaj, cmin, name, rmaj, rmin);
    return PyUnicode_FromString(buffer);
}

PyObject *check_version(PyObject *, PyObject *args) noexcept {
    int cmaj, cmin, rmaj, rmin;
    const char *name;
    if (!PyArg_ParseTuple(args, "siiii", &name, &cmaj, &cmin, &rmaj, &rmin)) {
        return nullptr;
    }
    return check_python_version(name, cmaj, cmin, rmaj, rmin) < 0 ? nullptr : Py_NewRef(Py_None);
}

PyObject *import_type(PyObject *, PyObject *args) noexcept {
    const char *module, *name, *check;
    Py_ssize_t size;
    int has_table;
    if (!PyArg_ParseTuple(args, "ssnsp", &module, &name, &size, &check, &has_table)) {
        return nullptr;
    }
    SizeCheck mode = std::strcmp(check, "exact") == 0  ? SizeCheck::Exact
                     : std::strcmp(check, "warn") == 0 ? SizeCheck::Warn
                                                       : SizeCheck::Ignore;
    PyTypeObject *type = nullptr;
    void *table = nullptr;
    const TypeImport imports[] = {{module, name, size, mode, has_table != 0, &type, &table}};
    if (import_types(imports) < 0) {
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(type);
}

PyObject *import_capsule(PyObject *, PyObject *args) noexcept {
    const char *module, *name, *declaration, *kind;
    if (!PyArg_ParseTuple(args, "ssss", &module, &name, &declaration, &kind)) {
        return nullptr;
    }
    void *pointer = nullptr;
    CapsuleKind capsule_kind = std::strcmp(kind, "function") == 0 ? CapsuleKind::Function : CapsuleKind::Variable;
    const CapsuleImport imports[] = {{module, name, declaration, capsule_kind, &pointer}};
    if (import_capsules(imports) < 0) {
        return nullptr;
    }
    return PyLong_FromVoidPtr(pointer);
}

PyObject *make_capsule(PyObject *, PyObject *args) noexcept {
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name)) {
        return nullptr;
    }
    // The capsule keeps the name pointer: keep a copy alive for the process.
    static char names[16][64];
    static int used = 0;
    if (used == 16) {
        PyErr_SetString(PyExc_RuntimeError, "too many probe capsules");
        return nullptr;
    }
    PyOS_snprintf(names[used], sizeof names[used], "%s", name);
    return PyCapsule_New(names, names[used++], nullptr);
}

PyObject *import_name(PyObject *, PyObject *args) noexcept {
    const char *package, *name;
    if (!PyArg_ParseTuple(args, "ss", &package, &name)) {
        return nullptr;
    }
    return import_from(package, name);
}

// params(a, b=<missing>, *, c, d=<missing>) -> (a, b, c, d) with None for missing.
PyObject *params(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"a", "b", "c", "d"};
    static const Signature signature{"params", names, 4, 2, 1, 1};
    PyObject *values[4];
    if (parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    for (PyObject *&value : values) {
        value = value != nullptr ? value : Py_None;
    }
    return PyTuple_Pack(4, values[0], values[1], values[2], values[3]);
}

// params's signature, with its names also interned (filled at load).
const char *const kParamsNames[] = {"a", "b", "c", "d"};
PyObject *g_params_interned[4] = {};
const Signature kKeepingSignature{"params", kParamsNames, 4, 2, 1, 1, g_params_interned};

// (a, b, c, d, extras) with None for missing, extras None when not kept or empty.
PyObject *params_result(PyObject **values, PyObject *extras) {
    for (int i = 0; i < 4; ++i) {
        values[i] = values[i] != nullptr ? values[i] : Py_None;
    }
    PyObject *result = PyTuple_Pack(5, values[0], values[1], values[2], values[3], extras ? extras : Py_None);
    Py_XDECREF(extras);
    return result;
}

// params(a, b=<missing>, *, c, d=<missing>, **extras) -> (a, b, c, d, extras).
PyObject *keep_params(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    PyObject *values[4];
    PyObject *extras;
    if (parse_arguments(kKeepingSignature, args, nargs, kwnames, values, &extras) < 0) {
        return nullptr;
    }
    return params_result(values, extras);
}

// sort_params(args, kwargs, keep_extras): params's signature over a tuple
// and a dict (or None), as tp_init receives them -> (a, b, c, d, extras).
PyObject *sort_params(PyObject *, PyObject *args) noexcept {
    PyObject *tuple;
    PyObject *dict;
    int keep;
    if (!PyArg_ParseTuple(args, "O!Op", &PyTuple_Type, &tuple, &dict, &keep)) {
        return nullptr;
    }
    PyObject *values[4];
    PyObject *extras = nullptr;
    if (parse_init_arguments(kKeepingSignature, tuple, dict != Py_None ? dict : nullptr, values,
                             keep ? &extras : nullptr) < 0) {
        return nullptr;
    }
    return params_result(values, extras);
}

// one(x) -> x, for the "exactly" texts.
PyObject *one(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"x"};
    static const Signature signature{"one", names, 1, 1, 1};
    PyObject *value;
    if (parse_arguments(signature, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    return Py_NewRef(value);
}

PyObject *typed(PyObject *, PyObject *value) noexcept {
    return check_argument_type(value, &PyLong_Type, true, "value") < 0 ? nullptr : Py_NewRef(value);
}

PyObject *fail_loading(PyObject *, PyObject *) noexcept {
    PyErr_SetString(PyExc_RuntimeError, "probe failure");
    add_traceback_entry("init vantorra_testing.runtime_probe", "runtime_probe");
    return nullptr;
}

// A class with one overridable C method, describe(), reached from C through
// call_through_table().
struct OverridableObject {
    PyObject_HEAD
};

PyObject *describe_impl(PyObject *self, int skip_dispatch);

PyObject *describe_method(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const Signature signature{"describe", nullptr, 0, 0, 0};
    if (parse_arguments(signature, nullptr, nargs, kwnames, nullptr) < 0) {
        return nullptr;
    }
    return describe_impl(self, 1);
}

PyObject *describe_impl(PyObject *self, int skip_dispatch) {
    if (!skip_dispatch) {
        static PyObject *name = PyUnicode_InternFromString("describe");
        static constexpr OverrideResult kStr{"str", [](PyObject *o) { return PyUnicode_Check(o) != 0; }, false};
        PyObject *result;
        if (call_override(self, name, describe_method, kStr, &result) != 0) {
            return result;
        }
    }
    return PyUnicode_FromString("own");
}

PyObject *call_through_table(PyObject *, PyObject *object) noexcept { return describe_impl(object, 0); }

PyMethodDef kOverridableMethodDefs[] = {
    {"describe", as_method(describe_method), METH_FASTCALL | METH_KEYWORDS, nullptr},
    kRefuseReduceInit,
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject OverridableType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra_testing.runtime_probe.Overridable",
    .tp_basicsize = sizeof(OverridableObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_methods = kOverridableMethodDefs,
    .tp_new = PyType_GenericNew,
};

// The boundary is the compiler's: a function that is not noexcept fits no
// method-table entry and no function capsule.
PyObject *not_noexcept(PyObject *, PyObject *) { return nullptr; }
template <auto function>
constexpr bool fits_method_table = requires { as_method(function); };
template <auto function>
constexpr bool fits_capsule = requires { export_function(nullptr, "", function, ""); };
static_assert(fits_method_table<typed> && !fits_method_table<not_noexcept>);
static_assert(fits_capsule<typed> && !fits_capsule<not_noexcept>);

int dummy_variable = 42;
int dummy_table = 0;

PyMethodDef kModuleFunctions[] = {
    {"version_message", as_method(version_message), METH_VARARGS, nullptr},
    {"check_version", as_method(check_version), METH_VARARGS, nullptr},
    {"import_type", as_method(import_type), METH_VARARGS, nullptr},
    {"import_capsule", as_method(import_capsule), METH_VARARGS, nullptr},
    {"make_capsule", as_method(make_capsule), METH_VARARGS, nullptr},
    {"import_name", as_method(import_name), METH_VARARGS, nullptr},
    {"params", as_method(params), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"one", as_method(one), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"keep_params", as_method(keep_params), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"sort_params", as_method(sort_params), METH_VARARGS, nullptr},
    {"typed", as_method(typed), METH_O, nullptr},
    {"fail_loading", as_method(fail_loading), METH_NOARGS, nullptr},
    {"call_through_table", as_method(call_through_table), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec_probe(PyObject *module) noexcept {
    if (intern_texts(g_params_interned, kParamsNames, 4) < 0 || PyModule_AddFunctions(module, kModuleFunctions) < 0 ||
        ready_type(module, &OverridableType, &dummy_table, "Overridable") < 0 ||
        export_variable(module, "dummy_variable", &dummy_variable, "int") < 0) {
        return -1;
    }
    PyObject *enabled = assertions_enabled() ? Py_True : Py_False;
    return PyModule_AddObjectRef(module, "assertions_enabled", enabled);
}

ModuleDefinition g_definition = make_module_definition("runtime_probe", "vantorra_testing.runtime_probe",
                                                       "Probe of the shared module runtime.", exec_probe);

}  // namespace

PyMODINIT_FUNC PyInit_runtime_probe(void) { return init_module<g_definition>(); }
