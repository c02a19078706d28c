// Test-only module: runs the topic matcher on Topic objects as topicloom does
// (pattern parts through Python's `re`) and calls TopicSet's C method table.
#include <Python.h>

#include "abi/orvane_objects.h"
#include "abi/topicloom_objects.h"
#include "engine/topicloom/pattern_search.h"
#include "engine/topics/topic_match.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/pending_exception.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace {

namespace runtime = vantorra::runtime;
namespace topics = vantorra::topics;
using runtime::Ref;

// exec_probe fills these three pointers before it adds the functions that read them.
PyTypeObject *g_topic_type = nullptr;
PyTypeObject *g_topic_set_type = nullptr;
TopicSetMethods *g_topic_set_methods = nullptr;

// Gives the C record inside a Topic without taking a reference, so the caller must keep the object
// alive while using it. Instances of Topic subclasses pass too.
const evt_topic *topic_argument(PyObject *object) {
    if (!PyObject_TypeCheck(object, g_topic_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a Topic");
        return nullptr;
    }
    return reinterpret_cast<TopicObject *>(object)->topic_ptr;
}

// [(matched, has part_a, has part_b, literal or None), ...]; None for no chain.
PyObject *describe_chain(const evt_topic_match *chain) {
    if (chain == nullptr) {
        Py_RETURN_NONE;
    }
    Ref nodes = Ref::steal(PyList_New(0));
    // If the list could not be created, the loop is skipped and the null result goes back with the
    // error already set.
    for (const evt_topic_match *node = chain; nodes && node != nullptr; node = node->next) {
        const auto literal_len = static_cast<Py_ssize_t>(node->literal_len);
        // The length is passed because the literal need not end in NUL. Bytes that are not valid
        // UTF-8 become replacement characters instead of failing the whole description.
        Ref literal = node->literal != nullptr ? Ref::steal(PyUnicode_DecodeUTF8(node->literal, literal_len, "replace"))
                                               : Ref::borrow(Py_None);
        // N hands over the new bool references, while O takes its own reference to the literal,
        // which the Ref still drops. A matched value of 1 with only part_a and no literal gives
        // (1, True, False, None).
        Ref entry = literal ? Ref::steal(Py_BuildValue("(iNNO)", node->matched,
                                                       PyBool_FromLong(node->part_a != nullptr),
                                                       PyBool_FromLong(node->part_b != nullptr), literal.get()))
                            : Ref();
        if (!entry || PyList_Append(nodes.get(), entry.get()) < 0) {
            return nullptr;
        }
    }
    return nodes.release();
}

int topic_pair(PyObject *args, const evt_topic **a, const evt_topic **b) {
    PyObject *first;
    PyObject *second;
    // The checks run left to right and stop at the first failure, so the exception set belongs to
    // the first bad argument. Both objects are borrowed from args, which keeps them alive during
    // the match.
    if (!PyArg_ParseTuple(args, "OO", &first, &second) || (*a = topic_argument(first)) == nullptr ||
        (*b = topic_argument(second)) == nullptr) {
        return -1;
    }
    return 0;
}

// match(a, b): topic_match of the two topics' records.
PyObject *match(PyObject *, PyObject *args) noexcept {
    const evt_topic *a;
    const evt_topic *b;
    if (topic_pair(args, &a, &b) < 0) {
        return nullptr;
    }
    // The chain has to outlive describe_chain, which copies its values into Python objects, so the
    // returned list points at nothing in it.
    topics::MatchChain chain(topics::topic_match(a, b, vantorra::topicloom::python_pattern_search));
    return describe_chain(chain.get());
}

// matches(a, b) -> bool: every node of the chain matched (what a subscriber
// of `a` asks of a message on `b`).
PyObject *matches(PyObject *, PyObject *const *args, Py_ssize_t nargs) noexcept {
    // A METH_FASTCALL function receives a bare array, so the count must be checked before args is
    // indexed.
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "matches(a, b)");
        return nullptr;
    }
    const evt_topic *a = topic_argument(args[0]);
    // The second argument is looked at only when the first passed, which leaves the first one's
    // TypeError in place.
    const evt_topic *b = a != nullptr ? topic_argument(args[1]) : nullptr;
    if (b == nullptr) {
        return nullptr;
    }
    topics::MatchChain chain(topics::topic_match(a, b, vantorra::topicloom::python_pattern_search));
    // No chain counts as no match. Otherwise the walk stops at the first unmatched node: matched
    // values 1, 0, 1 give False without reading the third.
    bool all = chain != nullptr;
    for (const evt_topic_match *node = chain.get(); all && node != nullptr; node = node->next) {
        all = node->matched != 0;
    }
    return PyBool_FromLong(all);
}

// match_with_pending_error(a, b) -> (chain, the error pending afterwards):
// the match runs while a ValueError("pending") is set.
PyObject *match_with_pending_error(PyObject *, PyObject *args) noexcept {
    const evt_topic *a;
    const evt_topic *b;
    if (topic_pair(args, &a, &b) < 0) {
        return nullptr;
    }
    // Set only after the arguments are parsed, so that just the match runs with it pending. This
    // exercises the guard in python_pattern_search, which must hand the same exception back.
    PyErr_SetString(PyExc_ValueError, "pending");
    topics::MatchChain chain(topics::topic_match(a, b, vantorra::topicloom::python_pattern_search));
    // Taken before describe_chain runs, because Python objects should not be built with an
    // exception pending, and a result returned with one still set would raise SystemError.
    Ref pending = Ref::steal(runtime::take_pending_exception());
    Ref nodes = Ref::steal(describe_chain(chain.get()));
    return nodes ? Py_BuildValue("(OO)", nodes.get(), pending ? pending.get() : Py_None) : nullptr;
}

// Subclass instances are accepted, which table_push and table_parse need in order to reach a
// Python replacement.
TopicSetObject *topic_set_argument(PyObject *object) {
    if (!PyObject_TypeCheck(object, g_topic_set_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a TopicSet");
        return nullptr;
    }
    return reinterpret_cast<TopicSetObject *>(object);
}

// table_push(topic_set, record) and table_parse(topic_set, topic): the C
// method table entries, with dispatch to a Python replacement.
PyObject *table_push(PyObject *, PyObject *args) noexcept {
    PyObject *set;
    PyObject *record;
    if (!PyArg_ParseTuple(args, "OO", &set, &record)) {
        return nullptr;
    }
    TopicSetObject *self = topic_set_argument(set);
    // The final 0 is skip_dispatch, so a subclass's own push runs in place of the C code. The
    // record is passed on unchecked, and the result, or null on error, is returned as it comes.
    return self != nullptr ? g_topic_set_methods->push(self, record, 0) : nullptr;
}

PyObject *table_parse(PyObject *, PyObject *args) noexcept {
    PyObject *set;
    PyObject *topic;
    if (!PyArg_ParseTuple(args, "OO", &set, &topic)) {
        return nullptr;
    }
    TopicSetObject *self = topic_set_argument(set);
    return self != nullptr ? g_topic_set_methods->parse(self, topic, 0) : nullptr;
}

// Each flag must agree with its function's real signature, since as_method hides it from the
// compiler: matches takes an array and a count, the others an args tuple.
PyMethodDef kModuleFunctions[] = {
    {"match", runtime::as_method(match), METH_VARARGS,
     "match(a, b) -> [(matched, has_a, has_b, literal), ...] or None"},
    {"matches", runtime::as_method(matches), METH_FASTCALL, "matches(a, b) -> whether every pair of parts matched"},
    {"match_with_pending_error", runtime::as_method(match_with_pending_error), METH_VARARGS,
     "match_with_pending_error(a, b) -> (chain, pending error)"},
    {"table_push", runtime::as_method(table_push), METH_VARARGS, "table_push(topic_set, record): TopicSet.push"},
    {"table_parse", runtime::as_method(table_parse), METH_VARARGS, "table_parse(topic_set, topic): TopicSet.parse"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_probe(PyObject *module) noexcept {
    // Only TopicSet also has its method table fetched, as Topic is used just for type checks and
    // its record pointer.
    const runtime::TypeImport types[] = {
        {"orvane.capi.themelet", "Topic", sizeof(TopicObject), runtime::SizeCheck::Warn, false, &g_topic_type, nullptr},
        {"vantorra.engine.topicloom", "TopicSet", sizeof(TopicSetObject), runtime::SizeCheck::Exact, true,
         &g_topic_set_type, reinterpret_cast<void **>(&g_topic_set_methods)},
    };
    // On failure the module gets no functions, so none can run with a null type or table pointer.
    if (runtime::import_types(types) < 0) {
        return -1;
    }
    return PyModule_AddFunctions(module, kModuleFunctions);
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "topics_probe", "vantorra_testing.topics_probe", "Test access to the topic matcher.", exec_probe);

}  // namespace

// The import system looks this symbol up by name, so the part after PyInit_ must stay equal to the
// module's last name component.
PyMODINIT_FUNC PyInit_topics_probe(void) { return runtime::init_module<g_definition>(); }
