// orvane.capi.signalet: the message-payload and hook classes, present for
// their object sizes, the payload constants and the hook enter/exit calls.
#include <Python.h>

#include "abi/capsule_texts.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;

constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"orvane.capi.signalet.MessagePayload", 40},
    {"orvane.capi.signalet.EventHook", 64},
    {"orvane.capi.signalet.EventHookEx", 96},
};

// Made once, kept for the life of the process.
PyObject *EMPTY_ARGS = nullptr;        // ()
PyObject *EMPTY_KWARGS = nullptr;      // {}
PyObject *TOPIC_FIELD_NAME = nullptr;  // "topic"

// The stand-in's hooks do not run yet: entering and leaving one does nothing.
int c_hook_enter(PyObject *) noexcept { return 0; }
int c_hook_exit(PyObject *) noexcept { return 0; }

int make_constants() {
    if (EMPTY_ARGS == nullptr && (EMPTY_ARGS = PyTuple_New(0)) == nullptr) {
        return -1;
    }
    if (EMPTY_KWARGS == nullptr && (EMPTY_KWARGS = PyDict_New()) == nullptr) {
        return -1;
    }
    if (TOPIC_FIELD_NAME == nullptr && (TOPIC_FIELD_NAME = PyUnicode_InternFromString("topic")) == nullptr) {
        return -1;
    }
    return 0;
}

int exec_signalet(PyObject *module) noexcept {
    if (lumic::python::add_placeholder_classes(module, kClasses) < 0 || make_constants() < 0) {
        return -1;
    }
    using runtime::export_function;
    using runtime::export_variable;
    if (export_variable(module, "EMPTY_ARGS", &EMPTY_ARGS, abi::kObjectVariable) < 0 ||
        export_variable(module, "EMPTY_KWARGS", &EMPTY_KWARGS, abi::kObjectVariable) < 0 ||
        export_variable(module, "TOPIC_FIELD_NAME", &TOPIC_FIELD_NAME, abi::kObjectVariable) < 0 ||
        export_function(module, "c_hook_enter", c_hook_enter, abi::kHookCallFunction) < 0 ||
        export_function(module, "c_hook_exit", c_hook_exit, abi::kHookCallFunction) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "signalet", "orvane.capi.signalet", "Event-bus messages and hooks.", exec_signalet);

}  // namespace

PyMODINIT_FUNC PyInit_signalet(void) { return runtime::init_module<g_definition>(); }
