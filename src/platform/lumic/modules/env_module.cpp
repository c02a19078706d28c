// lumic.env: the environment-settings class, present for its object size.
#include <Python.h>

#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/module_lifecycle.h"

namespace {

// The single row below becomes a bare class with a basicsize of 40: exec_env passes the table to
// add_placeholder_classes, which binds the class to the module as EnvConfigContext or returns -1
// with an exception set.
constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"lumic.env.EnvConfigContext", 40},
};

int exec_env(PyObject *module) noexcept { return lumic::python::add_placeholder_classes(module, kClasses); }

vantorra::runtime::ModuleDefinition g_definition =
    vantorra::runtime::make_module_definition("env", "lumic.env", "Environment settings.", exec_env);

}  // namespace

PyMODINIT_FUNC PyInit_env(void) { return vantorra::runtime::init_module<g_definition>(); }
