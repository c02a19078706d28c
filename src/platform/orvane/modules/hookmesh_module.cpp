// orvane.capi.hookmesh: the hook-map class and hookmesh's own engine class,
// present for their object sizes, and the engine variables (unset).
#include <Python.h>

#include "abi/capsule_texts.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

struct evt_engine;

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;

constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"orvane.capi.hookmesh.EventHookMap", 96},
    {"orvane.capi.hookmesh.OrvaneEx", 80},
};

// The stand-in makes no engine here: the C engine stays NULL, the object None.
evt_engine *C_ORVANE = nullptr;
PyObject *ORVANE = nullptr;

int exec_hookmesh(PyObject *module) noexcept {
    if (lumic::python::add_placeholder_classes(module, kClasses) < 0) {
        return -1;
    }
    if (ORVANE == nullptr) {
        ORVANE = Py_NewRef(Py_None);
    }
    if (runtime::export_variable(module, "C_ORVANE", &C_ORVANE, abi::kEngineVariable) < 0 ||
        runtime::export_variable(module, "ORVANE", &ORVANE, abi::kObjectVariable) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "hookmesh", "orvane.capi.hookmesh", "Event-bus hook maps.", exec_hookmesh);

}  // namespace

PyMODINIT_FUNC PyInit_hookmesh(void) { return runtime::init_module<g_definition>(); }
