// orvane.capi.themelet: Topic, the C topic record behind it, and the part and
// match-result classes other modules import for their object sizes.
#include <Python.h>

#include <new>
#include <string_view>
#include <vector>

#include "abi/capsule_texts.h"
#include "abi/orvane_objects.h"
#include "allocator_protocol/allocator_protocol.h"
#include "platform/lumic/lumic_core.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "platform/orvane/topic_text.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;
using runtime::Ref;

// Turns topic text into Python objects that each own one C topic record. topic_new parses text and
// topic_format refills the fields of an existing topic; both end in new_topic, which has the
// record built through TOPIC_ALLOCATOR, and topic_dealloc gives it back. The str and the hash are
// cached in the object, made from the record's key when first needed, while equality compares the
// keys directly. exec_themelet has to make the allocator and ready the type before a topic can be
// created.
constexpr Py_ssize_t kPartClassSize = 40;
constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"orvane.capi.themelet.TopicPart", kPartClassSize},
    {"orvane.capi.themelet.TopicPartExact", kPartClassSize},
    {"orvane.capi.themelet.TopicPartAny", kPartClassSize},
    {"orvane.capi.themelet.TopicPartRange", kPartClassSize},
    {"orvane.capi.themelet.TopicPartPattern", kPartClassSize},
    {"orvane.capi.themelet.TopicMatchResult", kPartClassSize},
};

// Descriptor every topic block is requested through, and with it every match
// node of a topic: a heap allocator of the module's own, made once and kept
// for the process. Unlocked: topics are made, matched and released only by
// callers that hold the interpreter lock.
allocator_protocol *TOPIC_ALLOCATOR = nullptr;
// Topics published by text for other modules; the stand-in files none.
PyObject *g_internal_map = nullptr;

// Declared ahead because topic_richcompare and topic_format need the type object, whose definition
// in turn needs their addresses.
extern PyTypeObject TopicType;

// Returns at once when the descriptor exists, so running the module's setup again keeps the
// allocator that live topics were requested from.
int make_topic_allocator() {
    if (TOPIC_ALLOCATOR != nullptr) {
        return 0;
    }
    heap_allocator *heap = lumic::create_heap_allocator(lumic::kDefaultPageSize, lumic::kMaxPageSize,
                                                        lumic::kPageAlignment);
    // Either call can fail. TOPIC_ALLOCATOR is then still null, so a later attempt starts afresh.
    if (heap == nullptr || (TOPIC_ALLOCATOR = lumic::create_heap_descriptor(heap, false)) == nullptr) {
        // Raised before the heap is destroyed, since that cleanup could change errno.
        PyErr_SetFromErrno(PyExc_OSError);
        if (heap != nullptr) {
            lumic::destroy_heap_allocator(heap);
        }
        return -1;
    }
    return 0;
}

TopicObject *as_topic(PyObject *self) { return reinterpret_cast<TopicObject *>(self); }

// A new Topic of `type` over the topic record of `parts`; MemoryError when no
// memory can be had.
PyObject *new_topic(PyTypeObject *type, const std::vector<orvane::PartText> &parts) {
    // The record gets its own copy of every text, so the views in `parts` need to stay valid only
    // until this returns.
    evt_topic *topic = orvane::build_topic(parts, TOPIC_ALLOCATOR);
    if (topic == nullptr) {
        return PyErr_NoMemory();
    }
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        // No object owns the record yet, so topic_dealloc will not run for it and it has to be
        // freed here.
        c_ap_free(topic);
        return nullptr;
    }
    as_topic(self)->topic_ptr = topic;
    // -1 marks a hash not yet computed; the zero left by allocation would pass for a real one.
    as_topic(self)->hash = -1;
    return self;
}

PyObject *topic_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *names[] = {"text", nullptr};
    PyObject *text;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:Topic", const_cast<char **>(names), &text)) {
        return nullptr;
    }
    Py_ssize_t size;
    // The UTF-8 bytes belong to `text` and live as long as it does. A str with a lone surrogate
    // cannot be encoded and fails here.
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
        return nullptr;
    }
    PyObject *self;
    // The vector may throw, and an exception leaving a noexcept function would end the process, so
    // it becomes MemoryError.
    try {
        std::vector<orvane::PartText> parts;
        if (const char *error = orvane::parse_topic_text(std::string_view(utf8, size), parts)) {
            PyErr_Format(PyExc_ValueError, "invalid topic %R: %s", text, error);
            return nullptr;
        }
        self = new_topic(type, parts);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    // The key is the segments joined again by dots, so it equals the input and the caller's str
    // can serve as the cached text. An instance of a str subclass is not kept: it may define its
    // own hash, and equal topics could then hash differently. topic_text makes a plain str for
    // those.
    if (self != nullptr && PyUnicode_CheckExact(text)) {
        as_topic(self)->text = Py_NewRef(text);
    }
    return self;
}

void topic_dealloc(PyObject *self) noexcept {
    TopicObject *topic = as_topic(self);
    // This frees the key, parts and segments together, so C code that borrows topic_ptr must hold
    // a reference to the Topic, as EventHook does.
    c_ap_free(topic->topic_ptr);
    topic->topic_ptr = nullptr;
    Py_CLEAR(topic->text);
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

// The topic text as a str (borrowed), made once.
PyObject *topic_text(TopicObject *self) {
    // If decoding fails, the field stays null with the exception set, and the next call tries
    // again.
    if (self->text == nullptr) {
        const evt_topic *topic = self->topic_ptr;
        self->text = PyUnicode_DecodeUTF8(topic->key, static_cast<Py_ssize_t>(topic->key_len), nullptr);
    }
    return self->text;
}

// topic_text lends its result, so a reference is added for the caller; a null passes through as
// the error.
PyObject *topic_str(PyObject *self) noexcept { return Py_XNewRef(topic_text(as_topic(self))); }

// The hash is that of the topic's text, so topics with equal keys hash alike, as topic_richcompare
// requires. -1 serves both as "not computed" and as Python's error result; a successful
// PyObject_Hash does not return it, so a failure is not cached as a value.
Py_hash_t topic_hash(PyObject *self) noexcept {
    TopicObject *topic = as_topic(self);
    if (topic->hash == -1) {
        PyObject *text = topic_text(topic);
        topic->hash = text != nullptr ? PyObject_Hash(text) : -1;
    }
    return topic->hash;
}

PyObject *topic_richcompare(PyObject *self, PyObject *other, int op) noexcept {
    // Ordering and foreign types are left to Python, which may then ask the other operand.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &TopicType)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const evt_topic *a = as_topic(self)->topic_ptr;
    const evt_topic *b = as_topic(other)->topic_ptr;
    const bool equal = std::string_view(a->key, a->key_len) == std::string_view(b->key, b->key_len);
    // One comparison serves both operators: for != on different keys, equal is false and op ==
    // Py_EQ is false, so the result is True.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// format(**fields) and calling the topic: a new Topic with each any-part named
// by a keyword replaced by an exact part holding str(value), in place, so a
// value containing "." stays one part. Other keywords are ignored.
PyObject *topic_format(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    if (args != nullptr && PyTuple_GET_SIZE(args) != 0) {
        return PyErr_Format(PyExc_TypeError, runtime::texts::kPositionalCount, "format", "exactly", Py_ssize_t{0},
                            "s", PyTuple_GET_SIZE(args));
    }
    try {
        std::vector<orvane::PartText> parts;
        // These views point into this topic's own block, which stays valid because the caller
        // holds the topic during the call.
        orvane::describe_topic(as_topic(self)->topic_ptr, parts);
        std::vector<Ref> values;  // keeps the filled texts alive until the block is built
        values.reserve(parts.size());
        for (orvane::PartText &part : parts) {
            // Exact, range and pattern parts are carried over as they are. Without keywords every
            // part is, and the result is a new topic with the same key.
            if (part.kind != EVT_PART_ANY || kwargs == nullptr) {
                continue;
            }
            const auto name_len = static_cast<Py_ssize_t>(part.text.size());
            Ref name = Ref::steal(PyUnicode_FromStringAndSize(part.text.data(), name_len));
            if (!name) {
                return nullptr;
            }
            PyObject *value = PyDict_GetItemWithError(kwargs, name.get());
            if (value == nullptr) {
                // A null result means either a missing key or a failed lookup; only the first
                // leaves the field open.
                if (PyErr_Occurred()) {
                    return nullptr;
                }
                continue;
            }
            // Stored in `values` before its bytes are used: `filled` points into this str, and a
            // reference local to the loop would release it before new_topic copies the text.
            values.push_back(Ref::steal(PyObject_Str(value)));
            Py_ssize_t size;
            const char *utf8 = values.back() ? PyUnicode_AsUTF8AndSize(values.back().get(), &size) : nullptr;
            if (utf8 == nullptr) {
                return nullptr;
            }
            const std::string_view filled(utf8, static_cast<size_t>(size));
            if (const char *error = orvane::check_field_value(filled)) {
                return PyErr_Format(PyExc_ValueError, "field %R cannot be filled with %R: %s", name.get(),
                                    values.back().get(), error);
            }
            // The source changes with the text, so the key shows the value. Filling x in "a.{x}"
            // with "b.c" gives the key "a.b.c" with two parts, "a" and "b.c", whereas parsing that
            // text would give three.
            part = {EVT_PART_EXACT, filled, {}, filled};
        }
        // The result is a plain Topic even when self is an instance of a subclass. Its text is
        // left unset and is decoded from the key when asked for.
        return new_topic(&TopicType, parts);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

PyObject *get_is_exact(PyObject *self, void *) noexcept { return PyBool_FromLong(as_topic(self)->topic_ptr->is_exact); }

PyMethodDef kTopicMethodDefs[] = {
    {"format", runtime::as_method(topic_format), METH_VARARGS | METH_KEYWORDS,
     "format(**fields) -> Topic: the named fields filled with str(value)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kTopicProperties[] = {
    {"is_exact", get_is_exact, nullptr, "True when every part is exact text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Has no garbage collector support because the one Python object a Topic refers to is its str.
// topic_hash and topic_richcompare both go by the key and must be changed together. Calling a
// topic runs topic_format, so topic(x=1) equals topic.format(x=1).
PyTypeObject TopicType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "orvane.capi.themelet.Topic",
    .tp_basicsize = sizeof(TopicObject),
    .tp_dealloc = topic_dealloc,
    .tp_hash = topic_hash,
    .tp_call = topic_format,
    .tp_str = topic_str,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Topic(text): an event-bus topic; the module's docstring gives the part syntax.",
    .tp_richcompare = topic_richcompare,
    .tp_methods = kTopicMethodDefs,
    .tp_getset = kTopicProperties,
    .tp_new = topic_new,
};

// Hands out the module's own dict, not a copy, so changes made through it show up in
// get_internal_topic.
PyObject *get_internal_map() noexcept { return Py_NewRef(g_internal_map); }

// The topic filed under `text`, or None.
PyObject *get_internal_topic(PyObject *text) noexcept {
    PyObject *topic = PyDict_GetItemWithError(g_internal_map, text);
    // Null covers both an absent key and a failed lookup, such as an unhashable key; the pending
    // exception tells them apart.
    if (topic == nullptr) {
        return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    }
    return Py_NewRef(topic);
}

// Runs the setup in dependency order, with the exports last, so that importers find the allocator
// and the map already made. Both are kept if setup runs again.
int exec_themelet(PyObject *module) noexcept {
    if (lumic::python::add_placeholder_classes(module, kClasses) < 0 ||
        runtime::ready_type(module, &TopicType, nullptr, "Topic") < 0) {
        return -1;
    }
    if (make_topic_allocator() < 0) {
        return -1;
    }
    if (g_internal_map == nullptr && (g_internal_map = PyDict_New()) == nullptr) {
        return -1;
    }
    if (runtime::export_variable(module, "TOPIC_ALLOCATOR", &TOPIC_ALLOCATOR, abi::kAllocatorProtocolVariable) < 0 ||
        runtime::export_function(module, "get_internal_map", get_internal_map, abi::kGetInternalMapFunction) < 0 ||
        runtime::export_function(module, "get_internal_topic", get_internal_topic,
                                 abi::kGetInternalTopicFunction) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "themelet", "orvane.capi.themelet",
    "Event-bus topics. Topic(text) has one part per '.'-separated segment:\n\n"
    "    text           exact part\n"
    "    {name}         any one part: the field `name`\n"
    "    {name:a|b}     one of the listed texts ({name:} lists none)\n"
    "    {name:~regex}  a part in which the regular expression finds something\n\n"
    "A topic is exact when every part is. format(**fields), or calling the topic,\n"
    "gives a new Topic in which each {name} part named by a keyword is the exact\n"
    "part str(value), one part even when it holds a '.'; the other parts stay.",
    exec_themelet);

}  // namespace

PyMODINIT_FUNC PyInit_themelet(void) { return runtime::init_module<g_definition>(); }
