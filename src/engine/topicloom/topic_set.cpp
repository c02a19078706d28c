// TopicSet.
#include "engine/topicloom/topic_set.h"

#include <cstring>

#include "abi/orvane_objects.h"
#include "engine/topicloom/pattern_search.h"
#include "engine/topicloom/topicloom_imports.h"
#include "engine/topics/topic_match.h"
#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/faces.h"
#include "runtime/names.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::topicloom {
namespace {

using runtime::Ref;

// Turns market data records into real-time topics and real-time topics back into their fields,
// around one set of nine Topic objects and a cache dict. Each operation has a C entry, which lets
// a Python override answer first unless skip_dispatch is set, and a Python face, which calls that
// entry with skip_dispatch 1. A push looks in push_topic_map by ticker, then dtype, and formats
// the realtime template on a miss. A parse matches a topic against that same template and reads
// the match chain. prepare_topic_set must have run and g_imports must be filled before a set is
// made.
constexpr const char kNotExact[] = "Topic %S is not an exact topic.";
constexpr const char kNoMatch[] = "Topic %S not match with %S";

// The constructor's topics, in field order.
constexpr const char *kTopicTexts[] = {
    "on_order", "on_report", "eod", "eod_done", "bod", "bod_done",
    "launch_order.{ticker}", "cancel_order.{ticker}", "realtime.{ticker}.{dtype}",
};
// Nine, taken from the array itself. The static_assert below ties it to the object's layout, so a
// topic added here without a matching field fails to build.
constexpr size_t kTopicCount = sizeof kTopicTexts / sizeof kTopicTexts[0];

// Python objects used for attribute and method lookups; all NULL until prepare_topic_set fills
// them.
struct Names {
    PyObject *push;
    PyObject *parse;
    PyObject *format;
    PyObject *is_exact;
    PyObject *format_keywords;  // ("ticker", "dtype")
};
Names g_names = {};

TopicSetObject *as_set(PyObject *self) { return reinterpret_cast<TopicSetObject *>(self); }

// The nine topic fields and then push_topic_map, as one array.
static_assert(offsetof(TopicSetObject, push_topic_map) ==
              offsetof(TopicSetObject, on_order) + kTopicCount * sizeof(PyObject *));
// Indexes 0 to 8 are the topics in the order of kTopicTexts, and index 9 is push_topic_map. Loops
// that run to i <= kTopicCount count on that last slot.
PyObject **topic_fields(TopicSetObject *self) { return &self->on_order; }

// Accepts subclasses of Topic too, so a Python subclass can stand in a field or come back from an
// override.
bool is_topic(PyObject *object) { return PyObject_TypeCheck(object, g_imports.topic) != 0; }
bool is_dict(PyObject *object) { return PyDict_Check(object) != 0; }

// The type tests of fields, cached values and replacements' results.
constexpr runtime::OverrideResult kTopic{"Topic", is_topic, false};
// None is let through for cached values, for what format returns and for what a push override
// returns, while the realtime field itself is held to the stricter kTopic.
constexpr runtime::OverrideResult kTopicOrNone{"Topic", is_topic, true};
constexpr runtime::OverrideResult kDict{"dict", is_dict, false};
constexpr runtime::OverrideResult kDictOrNone{"dict", is_dict, true};

// A field that must hold a Topic (the garbage collector's clear leaves None).
const evt_topic *topic_record(PyObject *topic) {
    // The type test comes before the cast: after topic_set_clear the field holds None, which has
    // no topic_ptr to read.
    if (runtime::check_result(topic, kTopic) < 0) {
        return nullptr;
    }
    const evt_topic *record = reinterpret_cast<TopicObject *>(topic)->topic_ptr;
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, "Topic has no topic record");
    }
    return record;
}

// ---- construction and lifetime

PyObject *topic_set_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    // From here each early return drops the only reference and runs topic_set_dealloc on a
    // half-filled set. That works because tp_alloc zeroes the memory and both Py_CLEAR and
    // Py_VISIT skip NULL fields.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    TopicSetObject *set = as_set(self.get());
    set->methods = &kTopicSetMethods;
    PyObject **fields = topic_fields(set);
    for (size_t i = 0; i < kTopicCount; ++i) {
        // Calls the Topic class with the text, so g_imports.topic has to be loaded by now. The new
        // reference goes straight into the field, which owns it.
        Ref text = Ref::steal(PyUnicode_FromString(kTopicTexts[i]));
        if (!text || (fields[i] = PyObject_CallOneArg(reinterpret_cast<PyObject *>(g_imports.topic), text.get())) ==
                         nullptr) {
            return nullptr;
        }
    }
    if ((set->push_topic_map = PyDict_New()) == nullptr) {
        return nullptr;
    }
    return self.release();
}

int topic_set_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    TopicSetObject *set = as_set(self);
    Py_VISIT(set->dict);
    PyObject **fields = topic_fields(set);
    // The bound is inclusive so that push_topic_map is visited as well; leaving it out would hide
    // cycles that run through the cache from the collector.
    for (size_t i = 0; i <= kTopicCount; ++i) {
        Py_VISIT(fields[i]);
    }
    return 0;
}

int topic_set_clear(PyObject *self) noexcept {
    TopicSetObject *set = as_set(self);
    Py_CLEAR(set->dict);
    PyObject **fields = topic_fields(set);
    for (size_t i = 0; i <= kTopicCount; ++i) {
        // None replaces the value instead of NULL because the set can still be reached while a
        // cycle is being broken. A later push or parse then fails its type check with an exception
        // and does not follow a null pointer.
        Py_XSETREF(fields[i], Py_NewRef(Py_None));
    }
    return 0;
}

void topic_set_dealloc(PyObject *self) noexcept {
    // Untracking comes first, so a collection started by the releases below cannot traverse a set
    // that is partly torn down.
    PyObject_GC_UnTrack(self);
    TopicSetObject *set = as_set(self);
    Py_CLEAR(set->dict);
    PyObject **fields = topic_fields(set);
    for (size_t i = 0; i <= kTopicCount; ++i) {
        Py_CLEAR(fields[i]);
    }
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

// ---- push

PyObject *push_own(TopicSetObject *self, PyObject *market_data) {
    if (runtime::check_argument_type(market_data, g_imports.market_data, false, "market_data") < 0) {
        return nullptr;
    }
    auto *record_object = reinterpret_cast<MarketDataObject *>(market_data);
    const md_variant *record = record_object->header;
    if (record == nullptr) {
        return PyErr_Format(PyExc_ValueError, "%s has no record", Py_TYPE(market_data)->tp_name);
    }
    if (record->meta.ticker == nullptr) {
        return PyErr_Format(PyExc_ValueError, "%s record has no ticker", Py_TYPE(market_data)->tp_name);
    }
    // The ticker is read up to its NUL and becomes the outer cache key.
    Ref ticker = Ref::steal(decode(record->meta.ticker, std::strlen(record->meta.ticker)));
    // The mask keeps the inner key within 0 to 255 whatever the sign of the stored dtype. A failed
    // ticker leaves key empty as well, so the next test covers both conversions.
    Ref key = ticker ? Ref::steal(PyLong_FromLong(record->meta.dtype & 0xFF)) : Ref();
    if (!key || runtime::check_result(self->push_topic_map, kDict) < 0) {
        return nullptr;
    }
    // NULL means either a missing ticker or a failed lookup; only PyErr_Occurred tells them apart.
    PyObject *inner = PyDict_GetItemWithError(self->push_topic_map, ticker.get());  // borrowed
    Ref new_inner;
    if (inner == nullptr) {
        // The new inner dict is stored before the topic is built. If a later step fails, it stays
        // behind empty, and the next push for that ticker finds it and tries again.
        if (PyErr_Occurred() || !(new_inner = Ref::steal(PyDict_New())) ||
            PyDict_SetItem(self->push_topic_map, ticker.get(), new_inner.get()) < 0) {
            return nullptr;
        }
        inner = new_inner.get();
    } else if (runtime::check_result(inner, kDict) < 0) {
        return nullptr;
    }
    // A hit returns before the realtime template is looked at. The dict lends its reference, so
    // the caller gets one of its own.
    if (PyObject *cached = PyDict_GetItemWithError(inner, key.get())) {
        return runtime::check_result(cached, kTopicOrNone) < 0 ? nullptr : Py_NewRef(cached);
    }
    // An error from the lookup is passed on first; topic_record is called just for its check that
    // realtime still holds a usable Topic, and it sets its own exception.
    if (PyErr_Occurred() || topic_record(self->realtime) == nullptr) {
        return nullptr;
    }
    // An object without a method table of its own falls back to the imported MarketData one.
    MarketDataMethods *methods =
        record_object->methods != nullptr ? record_object->methods : g_imports.market_data_methods;
    Ref dtype = Ref::steal(methods->c_dtype_name(record_object));
    if (!dtype) {
        return nullptr;
    }
    // Amounts to realtime.format(ticker=..., dtype=...). The positional count of 1 covers the
    // receiver alone; the two values after it are named, in this order, by format_keywords.
    PyObject *call[] = {self->realtime, ticker.get(), dtype.get()};
    Ref topic = Ref::steal(PyObject_VectorcallMethod(g_names.format, call, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                     g_names.format_keywords));
    // The result is stored under the ticker and dtype before it is returned. A None is stored too,
    // so format is not asked again for that pair.
    if (!topic || runtime::check_result(topic.get(), kTopicOrNone) < 0 ||
        PyDict_SetItem(inner, key.get(), topic.get()) < 0) {
        return nullptr;
    }
    return topic.release();
}

// ---- parse

PyObject *parse_own(TopicSetObject *self, PyObject *topic) {
    if (runtime::check_argument_type(topic, g_imports.topic, false, "topic") < 0) {
        return nullptr;
    }
    const evt_topic *concrete = topic_record(topic);
    // The template is looked at only if the argument passed, so the single NULL test below leaves
    // the exception of whichever check failed first.
    const evt_topic *templ = concrete != nullptr ? topic_record(self->realtime) : nullptr;
    if (templ == nullptr) {
        return nullptr;
    }
    // Before any matching: a topic with wildcards (whose pattern parts are
    // user text) is refused without compiling or running any of them.
    Ref exact = Ref::steal(PyObject_GetAttr(topic, g_names.is_exact));
    // Three outcomes: 1 goes on, 0 raises the not-exact ValueError, and -1 keeps the exception
    // already set by the attribute read or the truth test.
    const int is_exact = exact ? PyObject_IsTrue(exact.get()) : -1;
    if (is_exact <= 0) {
        return is_exact < 0 ? nullptr : PyErr_Format(PyExc_ValueError, kNotExact, topic);
    }
    // The template goes first, which fixes the meaning of each node: part_a is the template's part
    // and part_b the topic's. The chain is freed on every return by MatchChain.
    topics::MatchChain chain(topics::topic_match(templ, concrete, python_pattern_search));
    if (!chain && templ->parts != nullptr && concrete->parts != nullptr) {
        return PyErr_NoMemory();  // with parts on both sides, no chain means no node could be had
    }
    Ref fields = Ref::steal(PyDict_New());
    if (!fields) {
        return nullptr;
    }
    for (const evt_topic_match *node = chain.get(); node != nullptr; node = node->next) {
        // topic_match stops at its first mismatch, so an unmatched node is the last one. Fields
        // gathered from earlier nodes are dropped with the dict, and the caller never sees a
        // partial result.
        if (!node->matched) {
            return PyErr_Format(PyExc_ValueError, kNoMatch, topic, self->realtime);
        }
        // Keys come only from any-parts of the template (an exact part adds
        // nothing), values only from an exact or any part of the topic: the
        // text and length of the other kinds mean something else.
        const evt_topic_part *field = node->part_a;
        const evt_topic_part *value = node->part_b;
        if (field == nullptr || field->kind != EVT_PART_ANY || value == nullptr ||
            (value->kind != EVT_PART_EXACT && value->kind != EVT_PART_ANY)) {
            continue;
        }
        Ref name = Ref::steal(decode(field->text, field->len));
        Ref text = name ? Ref::steal(decode(value->text, value->len)) : Ref();
        // With template parts realtime, ticker and dtype, of which the last two are any-parts, a
        // topic with parts realtime, ABC and Trade gives {"ticker": "ABC", "dtype": "Trade"}. If
        // two template parts shared a name, the later value would replace the earlier.
        if (!text || PyDict_SetItem(fields.get(), name.get(), text.get()) < 0) {
            return nullptr;
        }
    }
    return fields.release();
}

// ---- C method table entries and their Python faces

PyObject *py_push(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_parse(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// The entry for C callers. A nonzero answer from call_override means the override has settled the
// call, and its result is handed on as it stands, NULL included when it raised.
PyObject *topic_set_push(TopicSetObject *self, PyObject *market_data, int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        PyObject *result;
        if (runtime::call_override(reinterpret_cast<PyObject *>(self), g_names.push, py_push, kTopicOrNone,
                                   market_data, &result) != 0) {
            return result;
        }
    }
    return push_own(self, market_data);
}

// Works as topic_set_push does, but an override has to return a dict or None.
PyObject *topic_set_parse(TopicSetObject *self, PyObject *topic, int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        PyObject *result;
        if (runtime::call_override(reinterpret_cast<PyObject *>(self), g_names.parse, py_parse, kDictOrNone, topic,
                                   &result) != 0) {
            return result;
        }
    }
    return parse_own(self, topic);
}

PyObject *py_push(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"market_data"};
    static const runtime::Signature signature{"push", names, 1, 1, 1};
    PyObject *market_data;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &market_data) < 0) {
        return nullptr;
    }
    // Passing 1 matters: Python has already chosen this method by lookup, and an override that
    // calls super().push() would otherwise be dispatched back to itself without end.
    return topic_set_push(as_set(self), market_data, 1);
}

PyObject *py_parse(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"topic"};
    static const runtime::Signature signature{"parse", names, 1, 1, 1};
    PyObject *topic;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &topic) < 0) {
        return nullptr;
    }
    return topic_set_parse(as_set(self), topic, 1);
}

// ---- properties

#define TOPIC_SET_FIELD(name) {#name, runtime::object_field<offsetof(TopicSetObject, name)>, nullptr, nullptr, nullptr}

// The topic and cache entries have no setter, so Python code cannot rebind them; __dict__ can be
// replaced.
PyGetSetDef kTopicSetProperties[] = {
    TOPIC_SET_FIELD(on_order),     TOPIC_SET_FIELD(on_report),    TOPIC_SET_FIELD(eod),
    TOPIC_SET_FIELD(eod_done),     TOPIC_SET_FIELD(bod),          TOPIC_SET_FIELD(bod_done),
    TOPIC_SET_FIELD(launch_order), TOPIC_SET_FIELD(cancel_order), TOPIC_SET_FIELD(realtime),
    TOPIC_SET_FIELD(push_topic_map),
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef TOPIC_SET_FIELD

PyMethodDef kTopicSetMethodDefs[] = {
    {"push", runtime::as_method(py_push), METH_FASTCALL | METH_KEYWORDS,
     "TopicSet.push(self, MarketData market_data) -> Topic"},
    {"parse", runtime::as_method(py_parse), METH_FASTCALL | METH_KEYWORDS, "TopicSet.parse(self, Topic topic) -> dict"},
    runtime::kRefuseReduceInit,
    runtime::kRefuseSetstateInit,
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// topic_set_new stores this table's address in each instance, which lets C code call push and
// parse without a Python attribute lookup.
TopicSetMethods kTopicSetMethods = {
    .push = topic_set_push,
    .parse = topic_set_parse,
};

// HAVE_GC goes together with the traverse and clear slots and with PyObject_GC_Del, since
// collected objects carry a header that plain PyObject_Free would not account for.
PyTypeObject TopicSetType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.engine.topicloom.TopicSet",
    .tp_basicsize = sizeof(TopicSetObject),
    .tp_dealloc = topic_set_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "The event-bus topics of orders, reports, day boundaries, order launch and cancel, and real-time data.",
    .tp_traverse = topic_set_traverse,
    .tp_clear = topic_set_clear,
    .tp_methods = kTopicSetMethodDefs,
    .tp_getset = kTopicSetProperties,
    .tp_dictoffset = offsetof(TopicSetObject, dict),
    .tp_new = topic_set_new,
    .tp_free = PyObject_GC_Del,
};

int prepare_topic_set() {
    // format_keywords is made last and so marks the whole set of names as ready. After a failure
    // it is still NULL, and another call starts over.
    if (g_names.format_keywords != nullptr) {
        return 0;
    }
    const runtime::NameSlot names[] = {
        {&g_names.push, "push"}, {&g_names.parse, "parse"}, {&g_names.format, "format"}, {&g_names.is_exact, "is_exact"}};
    if (runtime::intern_names(names) < 0) {
        return -1;
    }
    // These names have to equal the placeholders in the realtime template,
    // "realtime.{ticker}.{dtype}".
    g_names.format_keywords = Py_BuildValue("(ss)", "ticker", "dtype");
    return g_names.format_keywords != nullptr ? 0 : -1;
}

}  // namespace vantorra::topicloom
