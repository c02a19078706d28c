// Module start-up shared by every extension module: multi-phase
// initialisation, the one-interpreter and load-once guards, the Python version
// warning, and the "init <module>" traceback entry of a failed import.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace vantorra::runtime {

// One static instance per module. `def` must stay the first member: the
// create and exec slots find the definition from the PyModuleDef pointer.
struct ModuleDefinition {
    PyModuleDef def;
    PyModuleDef_Slot slots[4];
    const char *short_name;  // "venuecal", used in the load-once refusal
    const char *full_name;   // "vantorra.exchange_profile.venuecal"
    // The module's own loading steps; 0 on success, -1 with an exception set.
    // They run inside the exec slot, so they are noexcept like it.
    int (*exec_steps)(PyObject *module) noexcept;
    PyObject *module;          // the executed module (strong reference)
    int64_t interpreter_id;    // interpreter that first created the module
};

// Builds a definition; the module's PyInit_ returns init_module<definition>().
ModuleDefinition make_module_definition(const char *short_name, const char *full_name, const char *doc,
                                        int (*exec_steps)(PyObject *module) noexcept);

// Bodies of the create and exec slots.
PyObject *create_module(PyObject *spec, ModuleDefinition &definition);
int exec_module(PyObject *module, ModuleDefinition &definition);
PyObject *init_module(ModuleDefinition &definition, int (*exec_slot)(PyObject *) noexcept);

// The exec slot knows its definition without asking the module object, so
// executing the definition into any second module object is refused.
template <ModuleDefinition &definition>
int exec_slot(PyObject *module) noexcept {
    return exec_module(module, definition);
}

template <ModuleDefinition &definition>
PyObject *init_module() {
    return init_module(definition, exec_slot<definition>);
}

// Whether assert-style argument checks run: false when Python runs with -O.
// Read when the calling module executes.
bool assertions_enabled();

// Formats the version-mismatch warning; exposed for tests.
int format_version_mismatch(char *buffer, size_t size, int compiled_major, int compiled_minor,
                            const char *module_name, int runtime_major, int runtime_minor);
// Warns (RuntimeWarning) when the versions differ; -1 when a warnings filter
// turned the warning into an error.
int check_python_version(const char *module_name, int compiled_major, int compiled_minor,
                         int runtime_major, int runtime_minor);

// Adds a traceback entry named `name` to the exception currently set.
void add_traceback_entry(const char *name, const char *filename);

}  // namespace vantorra::runtime
