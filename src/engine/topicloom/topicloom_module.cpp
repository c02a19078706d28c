// vantorra.engine.topicloom: publishes TopicSet and the process-wide default
// engine ORVANE (runcore's OrvaneEx, not started) and topic set TOPIC, with
// the capsule table (TOPIC, ORVANE) crossdesk reads them through.
#include <Python.h>

#include "abi/capsule_texts.h"
#include "engine/topicloom/topic_set.h"
#include "engine/topicloom/topicloom_imports.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace vantorra::topicloom {
namespace {

// Read through the capsules at each use; both live as long as the process.
PyObject *TOPIC = nullptr;
PyObject *ORVANE = nullptr;

int exec_topicloom(PyObject *module) noexcept {
    ORVANE = Py_NewRef(Py_None);
    TOPIC = Py_NewRef(Py_None);
    if (runtime::export_variable(module, "TOPIC", &TOPIC, abi::kTopicSetVariable) < 0 ||
        runtime::export_variable(module, "ORVANE", &ORVANE, abi::kOrvaneExVariable) < 0) {
        return -1;
    }
    if (prepare_topic_set() < 0 || runtime::ready_type(module, &TopicSetType, &kTopicSetMethods, "TopicSet") < 0 ||
        import_dependencies() < 0) {
        return -1;
    }
    PyObject *engine = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(g_imports.orvane_ex));
    if (engine == nullptr) {
        return -1;
    }
    Py_SETREF(ORVANE, engine);
    PyObject *topics = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&TopicSetType));
    if (topics == nullptr) {
        return -1;
    }
    Py_SETREF(TOPIC, topics);
    if (PyModule_AddObjectRef(module, "ORVANE", ORVANE) < 0 || PyModule_AddObjectRef(module, "TOPIC", TOPIC) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "topicloom", "vantorra.engine.topicloom", "Event-bus topics: TopicSet and the process-wide TOPIC and ORVANE.",
    exec_topicloom);

}  // namespace
}  // namespace vantorra::topicloom

PyMODINIT_FUNC PyInit_topicloom(void) { return vantorra::runtime::init_module<vantorra::topicloom::g_definition>(); }
