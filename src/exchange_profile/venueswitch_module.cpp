// venueswitch: re-exports venuecal's PROFILE. Loading checks that venuecal's
// classes and profile variables have the layout this module was built
// against, then binds the very PROFILE object venuecal made.
#include <Python.h>

#include "exchange_profile/venuecal_imports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {
namespace {

constexpr const char kModuleName[] = "vantorra.exchange_profile.venueswitch";
constexpr const char kVenuecal[] = "vantorra.exchange_profile.venuecal";

// Kept for the process; this module reads nothing through them after loading.
VenuecalImports g_venuecal;

int exec_venueswitch(PyObject *module) noexcept {
    if (import_venuecal(g_venuecal) < 0) {
        return -1;
    }
    // The loaded venuecal's attribute (importing venuecal first if needed),
    // else a loaded module of the dotted name, else ImportError.
    runtime::Ref profile = runtime::Ref::steal(runtime::import_from(kVenuecal, "PROFILE"));
    if (!profile) {
        return -1;
    }
    return PyModule_AddObjectRef(module, "PROFILE", profile.get());
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "venueswitch", kModuleName, "Re-export of the process-wide exchange profile PROFILE.", exec_venueswitch);

}  // namespace
}  // namespace vantorra::exchange_profile

PyMODINIT_FUNC PyInit_venueswitch(void) {
    return vantorra::runtime::init_module<vantorra::exchange_profile::g_definition>();
}
