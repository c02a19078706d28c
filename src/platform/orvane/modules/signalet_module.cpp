// orvane.capi.signalet: EventHook, the Python face of a C hook (its topic,
// the C watchers the exchange binding adds, and the Python handlers the
// engine calls); the message-payload and extended-hook classes, present for
// their object sizes; the payload constants and the hook enter/exit calls.
#include <Python.h>

#include <cstdlib>

#include "abi/capsule_texts.h"
#include "abi/evt_engine.h"
#include "abi/orvane_objects.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/arguments.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/ref.h"

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;
using runtime::Ref;

constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"orvane.capi.signalet.MessagePayload", 40},
    {"orvane.capi.signalet.EventHookEx", 96},
};

// Made once, kept for the life of the process.
PyObject *EMPTY_ARGS = nullptr;        // ()
PyObject *EMPTY_KWARGS = nullptr;      // {}
PyObject *TOPIC_FIELD_NAME = nullptr;  // "topic"
PyTypeObject *g_topic_type = nullptr;  // themelet's Topic

// The stand-in's hooks keep no per-call state: entering and leaving one does nothing.
int c_hook_enter(PyObject *) noexcept { return 0; }
int c_hook_exit(PyObject *) noexcept { return 0; }

EventHookObject *as_hook(PyObject *self) { return reinterpret_cast<EventHookObject *>(self); }

// EventHook(topic, hook_arg): complete from __new__ alone, so that a caller
// may make one with EventHook.__new__(EventHook, topic, hook_arg).
PyObject *event_hook_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *names[] = {"topic", "hook_arg", nullptr};
    PyObject *topic;
    PyObject *hook_arg;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:EventHook", const_cast<char **>(names), &topic, &hook_arg) ||
        runtime::check_argument_type(topic, g_topic_type, false, "topic") < 0) {
        return nullptr;
    }
    auto *hook = static_cast<evt_hook *>(std::calloc(1, sizeof(evt_hook)));
    if (hook == nullptr) {
        return PyErr_NoMemory();
    }
    hook->topic = reinterpret_cast<TopicObject *>(topic)->topic_ptr;
    Ref handlers = Ref::steal(PyList_New(0));
    PyObject *self = handlers ? type->tp_alloc(type, 0) : nullptr;
    if (self == nullptr) {
        std::free(hook);
        return nullptr;
    }
    EventHookObject *object = as_hook(self);
    object->hook_ptr = hook;
    object->topic = Py_NewRef(topic);
    object->hook_arg = Py_NewRef(hook_arg);
    object->handlers = handlers.release();
    return self;
}

int event_hook_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    Py_VISIT(as_hook(self)->topic);
    Py_VISIT(as_hook(self)->hook_arg);
    Py_VISIT(as_hook(self)->handlers);
    return 0;
}

// The topic stays: the C hook borrows its record, and a Topic holds no
// references that could close a cycle.
int event_hook_clear(PyObject *self) noexcept {
    Py_CLEAR(as_hook(self)->hook_arg);
    Py_CLEAR(as_hook(self)->handlers);
    return 0;
}

void event_hook_dealloc(PyObject *self) noexcept {
    PyObject_GC_UnTrack(self);
    event_hook_clear(self);
    EventHookObject *object = as_hook(self);
    if (object->hook_ptr != nullptr) {
        std::free(object->hook_ptr->watchers);
        std::free(object->hook_ptr);
        object->hook_ptr = nullptr;
    }
    Py_CLEAR(object->topic);
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

// [(type, fn address, user address), ...] in array order.
PyObject *get_watchers(PyObject *self, void *) noexcept {
    const evt_hook *hook = as_hook(self)->hook_ptr;
    Ref watchers = Ref::steal(PyList_New(0));
    for (uint64_t i = 0; watchers && i < hook->n_watchers; ++i) {
        const evt_hook_watcher &watcher = hook->watchers[i];
        Ref row = Ref::steal(Py_BuildValue("(INN)", watcher.type,
                                           PyLong_FromVoidPtr(reinterpret_cast<void *>(watcher.fn)),
                                           PyLong_FromVoidPtr(watcher.user)));
        if (!row || PyList_Append(watchers.get(), row.get()) < 0) {
            return nullptr;
        }
    }
    return watchers.release();
}

PyObject *get_handlers(PyObject *self, void *) noexcept {
    PyObject *handlers = as_hook(self)->handlers;
    return handlers != nullptr ? PyList_AsTuple(handlers) : PyTuple_New(0);
}

PyObject *get_topic(PyObject *self, void *) noexcept { return Py_NewRef(as_hook(self)->topic); }

PyGetSetDef kEventHookProperties[] = {
    {"watchers", get_watchers, nullptr, "The C watchers as (type, fn address, user address) tuples.", nullptr},
    {"handlers", get_handlers, nullptr, "The Python handlers, in calling order.", nullptr},
    {"topic", get_topic, nullptr, "The hook's Topic.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject EventHookType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "orvane.capi.signalet.EventHook",
    .tp_basicsize = sizeof(EventHookObject),
    .tp_dealloc = event_hook_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "EventHook(topic, hook_arg): the C hook of a topic, its watchers and its Python handlers.",
    .tp_traverse = event_hook_traverse,
    .tp_clear = event_hook_clear,
    .tp_getset = kEventHookProperties,
    .tp_new = event_hook_new,
};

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
    const runtime::TypeImport imports[] = {
        {"orvane.capi.themelet", "Topic", sizeof(TopicObject), runtime::SizeCheck::Warn, false, &g_topic_type,
         nullptr},
    };
    if ((g_topic_type == nullptr && runtime::import_types(imports) < 0) ||
        lumic::python::add_placeholder_classes(module, kClasses) < 0 ||
        runtime::ready_type(module, &EventHookType, nullptr, "EventHook") < 0 || make_constants() < 0) {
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
