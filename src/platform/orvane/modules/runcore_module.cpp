// orvane.capi.runcore: the engine classes Orvane and OrvaneEx. The stand-in
// has no engine yet: an object is made with its engine pointers NULL and
// `hook_arg` None, and it is never started.
#include <Python.h>

#include "abi/orvane_objects.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/python_compat.h"

namespace {

namespace runtime = vantorra::runtime;

OrvaneObject *as_orvane(PyObject *self) { return reinterpret_cast<OrvaneObject *>(self); }

PyObject *orvane_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *names[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "", const_cast<char **>(names))) {
        return nullptr;
    }
    PyObject *self = type->tp_alloc(type, 0);  // zeroed: no engine, not started
    if (self != nullptr) {
        as_orvane(self)->hook_arg = Py_NewRef(Py_None);
    }
    return self;
}

void orvane_dealloc(PyObject *self) noexcept {
    Py_CLEAR(as_orvane(self)->hook_arg);
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

PyObject *get_active(PyObject *self, void *) noexcept { return PyBool_FromLong(as_orvane(self)->active); }

PyGetSetDef kOrvaneProperties[] = {
    {"active", get_active, nullptr, "True once the engine runs.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject OrvaneType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "orvane.capi.runcore.Orvane",
    .tp_basicsize = sizeof(OrvaneObject),
    .tp_dealloc = orvane_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Orvane(): an event engine (not started).",
    .tp_getset = kOrvaneProperties,
    .tp_new = orvane_new,
};

PyTypeObject OrvaneExType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "orvane.capi.runcore.OrvaneEx",
    .tp_basicsize = sizeof(OrvaneExObject),
    .tp_dealloc = orvane_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "OrvaneEx(): an event engine with Python handlers (not started).",
    .tp_new = orvane_new,
};

int exec_runcore(PyObject *module) noexcept {
    OrvaneExType.tp_base = &OrvaneType;
    if (runtime::ready_type(module, &OrvaneType, nullptr, "Orvane") < 0 ||
        runtime::ready_type(module, &OrvaneExType, nullptr, "OrvaneEx") < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition =
    runtime::make_module_definition("runcore", "orvane.capi.runcore", "Event engines.", exec_runcore);

}  // namespace

PyMODINIT_FUNC PyInit_runcore(void) { return runtime::init_module<g_definition>(); }
