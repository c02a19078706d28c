// lumic.allocator_protocol.twinport: the dual-interface classes, present for their object sizes.
#include <Python.h>

#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/module_lifecycle.h"

namespace {

// exec_twinport turns these three rows into bare classes in table order and stops with -1 at the
// first that fails. The sizes are those of a 64-bit build, where 16 bytes is just the object
// header, so the last class has no room for fields.
constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"lumic.allocator_protocol.twinport.CCPType", 56},
    {"lumic.allocator_protocol.twinport.CCPBoundBuffer", 80},
    {"lumic.allocator_protocol.twinport.CCPDualInterfaceTestToolkit", 16},
};

int exec_twinport(PyObject *module) noexcept { return lumic::python::add_placeholder_classes(module, kClasses); }

vantorra::runtime::ModuleDefinition g_definition = vantorra::runtime::make_module_definition(
    "twinport", "lumic.allocator_protocol.twinport", "Dual-interface buffers.", exec_twinport);

}  // namespace

PyMODINIT_FUNC PyInit_twinport(void) { return vantorra::runtime::init_module<g_definition>(); }
