// lumic.allocator_protocol.slabunit: the memory-block class, present for its object size.
#include <Python.h>

#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/module_lifecycle.h"

namespace {

// The table's one row gives MemoryBlock a basicsize of 40 and nothing else: exec_slabunit has
// add_placeholder_classes create the class and bind it, and a failure there is passed on as -1
// with the exception set.
constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"lumic.allocator_protocol.slabunit.MemoryBlock", 40},
};

int exec_slabunit(PyObject *module) noexcept { return lumic::python::add_placeholder_classes(module, kClasses); }

vantorra::runtime::ModuleDefinition g_definition = vantorra::runtime::make_module_definition(
    "slabunit", "lumic.allocator_protocol.slabunit", "Memory blocks.", exec_slabunit);

}  // namespace

PyMODINIT_FUNC PyInit_slabunit(void) { return vantorra::runtime::init_module<g_definition>(); }
