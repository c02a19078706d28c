// Module start-up shared by every extension module.
#include "runtime/module_lifecycle.h"

#include <frameobject.h>

#include <cstdio>

#include "runtime/pending_exception.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::runtime {
namespace {

bool g_assertions_enabled = true;

ModuleDefinition &definition_of(PyModuleDef *def) { return *reinterpret_cast<ModuleDefinition *>(def); }

PyObject *create_slot(PyObject *spec, PyModuleDef *def) noexcept { return create_module(spec, definition_of(def)); }

int read_assertion_flag() {
    PyObject *sys_flags = PySys_GetObject("flags");  // borrowed
    if (sys_flags == nullptr) {
        return 0;  // no sys.flags: keep the checks on
    }
    Ref optimize = Ref::steal(PyObject_GetAttrString(sys_flags, "optimize"));
    if (!optimize) {
        return -1;
    }
    long level = PyLong_AsLong(optimize.get());
    if (level == -1 && PyErr_Occurred()) {
        return -1;
    }
    g_assertions_enabled = level == 0;
    return 0;
}

// Resets the load state after a failed step so a later import starts afresh.
int fail_exec(ModuleDefinition &definition) {
    char entry[256];
    PyOS_snprintf(entry, sizeof entry, "%s%s", texts::kTracebackPrefix, definition.full_name);
    add_traceback_entry(entry, definition.short_name);
    Py_CLEAR(definition.module);
    return -1;
}

}  // namespace

PyObject *create_module(PyObject *spec, ModuleDefinition &definition) {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    if (definition.interpreter_id == -1) {
        definition.interpreter_id = current;
    } else if (definition.interpreter_id != current) {
        PyErr_SetString(PyExc_ImportError, texts::kInterpreterChange);
        return nullptr;
    }
    if (definition.module != nullptr) {
        return Py_NewRef(definition.module);
    }
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    return PyModule_NewObject(name.get());
}

int exec_module(PyObject *module, ModuleDefinition &definition) {
    if (definition.module == module) {
        return 0;  // already executed into this object
    }
    if (definition.module != nullptr) {
        PyErr_Format(PyExc_ImportError, texts::kReinitialisation, definition.short_name);
        return -1;
    }
    definition.module = Py_NewRef(module);
    if (read_assertion_flag() < 0) {
        return fail_exec(definition);
    }
    unsigned long runtime = Py_Version;
    if (check_python_version(definition.full_name, PY_MAJOR_VERSION, PY_MINOR_VERSION,
                             static_cast<int>((runtime >> 24) & 0xFF), static_cast<int>((runtime >> 16) & 0xFF)) < 0) {
        return fail_exec(definition);
    }
    if (definition.exec_steps(module) < 0) {
        return fail_exec(definition);
    }
    return 0;
}

ModuleDefinition make_module_definition(const char *short_name, const char *full_name, const char *doc,
                                        int (*exec_steps)(PyObject *module) noexcept) {
    ModuleDefinition definition{};
    definition.def = {PyModuleDef_HEAD_INIT};
    definition.def.m_name = full_name;
    definition.def.m_doc = doc;
    definition.def.m_size = 0;
    definition.short_name = short_name;
    definition.full_name = full_name;
    definition.exec_steps = exec_steps;
    definition.module = nullptr;
    definition.interpreter_id = -1;
    return definition;
}

PyObject *init_module(ModuleDefinition &definition, int (*exec_slot)(PyObject *) noexcept) {
    // The slots point into the static definition itself, so they are filled here
    // rather than in make_module_definition, whose result is copied.
    size_t n = 0;
    definition.slots[n++] = {Py_mod_create, reinterpret_cast<void *>(create_slot)};
    definition.slots[n++] = {Py_mod_exec, reinterpret_cast<void *>(exec_slot)};
#if PY_VERSION_HEX >= 0x030D0000
    definition.slots[n++] = {Py_mod_gil, Py_MOD_GIL_USED};
#endif
    definition.slots[n] = {0, nullptr};
    definition.def.m_slots = definition.slots;
    return PyModuleDef_Init(&definition.def);
}

bool assertions_enabled() { return g_assertions_enabled; }

int format_version_mismatch(char *buffer, size_t size, int compiled_major, int compiled_minor,
                            const char *module_name, int runtime_major, int runtime_minor) {
    return PyOS_snprintf(buffer, size, texts::kVersionMismatch, compiled_major, compiled_minor, module_name,
                         texts::kDoesNotMatch, runtime_major, runtime_minor);
}

int check_python_version(const char *module_name, int compiled_major, int compiled_minor, int runtime_major,
                         int runtime_minor) {
    if (compiled_major == runtime_major && compiled_minor == runtime_minor) {
        return 0;
    }
    char message[256];
    format_version_mismatch(message, sizeof message, compiled_major, compiled_minor, module_name, runtime_major,
                            runtime_minor);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

void add_traceback_entry(const char *name, const char *filename) {
    // The pending exception is put aside while the frame is built, then restored
    // so the entry attaches to it.
    Ref frame;
    {
        PendingExceptionGuard aside;
        Ref globals = Ref::steal(PyDict_New());
        Ref code = Ref::steal(reinterpret_cast<PyObject *>(PyCode_NewEmpty(filename, name, 0)));
        if (globals && code) {
            frame = Ref::steal(reinterpret_cast<PyObject *>(PyFrame_New(
                PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(code.get()), globals.get(), nullptr)));
        }
    }
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame.get()));
    }
}

}  // namespace vantorra::runtime
