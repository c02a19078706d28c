// orvane.capi.runcore: the engine classes Orvane and OrvaneEx. An engine owns
// a bounded message queue, two byte maps of hooks (exact topic keys and
// pattern topic keys, each value one EventHook reference) and, once started,
// a consumer thread (consumer_thread.h). Messages are delivered to a hook's C
// watchers, then to its Python handlers, and released exactly once
// (engine_delivery.h); drain() does the same on the caller's thread.
#include <Python.h>

#include <new>
#include <string>

#include "abi/byte_map.h"
#include "abi/evt_engine.h"
#include "abi/orvane_objects.h"
#include "backtest/byte_map/byte_map.h"
#include "engine/topicloom/pattern_search.h"
#include "platform/lumic/byte_maps.h"
#include "platform/orvane/consumer_thread.h"
#include "platform/orvane/engine_delivery.h"
#include "platform/orvane/event_queue.h"
#include "runtime/arguments.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace {

namespace runtime = vantorra::runtime;
using runtime::Ref;

// Used when the caller gives no capacity. With 8-byte pointers the slots then take 65536 * 8 =
// 524288 bytes, allocated when the engine is made.
constexpr Py_ssize_t kDefaultCapacity = 65536;

// Both are filled by exec_runcore before the engine classes are readied, so the methods below use
// them without a NULL test.
PyTypeObject *g_topic_type = nullptr;       // themelet's Topic
PyTypeObject *g_event_hook_type = nullptr;  // signalet's EventHook

OrvaneObject *as_orvane(PyObject *self) { return reinterpret_cast<OrvaneObject *>(self); }

// Filing, finding and popping must all choose the map through here: a key filed in one map is not
// found by a lookup in the other.
byte_map *map_for(OrvaneObject *self, const evt_topic *topic) {
    return topic->is_exact ? self->exact_hook_map : self->pattern_hook_map;
}

// The hook filed under the topic's key (borrowed), or NULL.
PyObject *filed_hook(OrvaneObject *self, const evt_topic *topic) {
    // The lookup gives the address of the stored value, and stored_hook reads the hook reference
    // from it. The reference stays the map's, so a caller that may run Python code before its last
    // use must take its own.
    const void *value = lumic::byte_map_lookup(map_for(self, topic), topic->key, topic->key_len);
    return value != nullptr ? orvane::stored_hook(value) : nullptr;
}

// ---- the map values

struct VisitState {
    // Carries the collector's visitor and its argument through the C callbacks; `result` keeps the
    // first non-zero answer.
    visitproc visit;
    void *arg;
    int result;
};

void visit_value(const byte_map_entry *entry, void *user) {
    auto *state = static_cast<VisitState *>(user);
    // The callback returns nothing and so cannot end the walk; after a non-zero result the
    // remaining entries are passed over instead.
    if (state->result == 0) {
        PyObject *hook = orvane::stored_hook(entry->value);
        state->result = hook != nullptr ? state->visit(hook, state->arg) : 0;
    }
}

// Pops every key and drops the reference of each value. Each pop re-reads
// the map: dropping a hook may run code that changes it.
void drop_map_values(byte_map *map) {
    while (map != nullptr && map->first != nullptr) {
        PyObject *hook = nullptr;
        int popped;
        // Building the key may throw, and orvane_dealloc, which calls this, is noexcept: an
        // exception getting out would end the process.
        try {
            const std::string key(map->first->key, map->first->key_len);  // pop frees the stored copy
            popped = c_map_pop(map, key.data(), key.size(), nullptr, &hook);
        } catch (const std::bad_alloc &) {
            return;
        }
        // A failed pop leaves the entry in first place, so going on would try the same key
        // forever.
        if (popped != BYTE_MAP_OK) {
            return;
        }
        // The entry has left the map by now, so code run by the hook's release does not find a
        // half-dropped value there.
        Py_XDECREF(hook);
    }
}

// ---- the Python face

PyObject *orvane_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *names[] = {"capacity", "map_seed", nullptr};
    PyObject *capacity_arg = nullptr;
    PyObject *seed_arg = nullptr;
    // The `$` makes both arguments keyword-only, and `|` makes them optional; one that is not
    // given stays NULL and its default holds.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OO:Orvane", const_cast<char **>(names), &capacity_arg,
                                     &seed_arg)) {
        return nullptr;
    }
    Py_ssize_t capacity = kDefaultCapacity;
    if (capacity_arg != nullptr) {
        if (!PyIndex_Check(capacity_arg)) {
            return PyErr_Format(PyExc_TypeError, "capacity must be an int, not %.200s", Py_TYPE(capacity_arg)->tp_name);
        }
        // Passing OverflowError makes an int too large for Py_ssize_t raise; with NULL it would be
        // clipped silently to the largest value.
        capacity = PyNumber_AsSsize_t(capacity_arg, PyExc_OverflowError);
        // -1 is also a legal conversion result: capacity=-1 sets no exception here and goes on to
        // the ValueError below.
        if (capacity == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (capacity < 1) {
            return PyErr_Format(PyExc_ValueError, "capacity must be at least 1, not %zd", capacity);
        }
    }
    uint64_t seed = 0;
    if (seed_arg != nullptr && runtime::to_uint64(seed_arg, &seed) < 0) {
        return nullptr;
    }
    Ref self = Ref::steal(type->tp_alloc(type, 0));  // zeroed: a partly made engine releases cleanly
    if (!self) {
        return nullptr;
    }
    OrvaneObject *engine = as_orvane(self.get());
    // The collector may already know this object, since the allocation tracks it. Traversal
    // therefore has to cope with fields that are not set yet.
    engine->hook_arg = Py_NewRef(Py_None);
    engine->engine_ptr = orvane::create_queue(static_cast<uint64_t>(capacity));
    // Both maps get the same seed, so one map_seed value settles the hashing seed of the whole
    // engine.
    engine->exact_hook_map = lumic::create_byte_map(nullptr, seed);
    engine->pattern_hook_map = lumic::create_byte_map(nullptr, seed);
    // The three results are tested together. On failure `self` drops the object, and
    // orvane_dealloc then runs with whichever of them were made.
    if (engine->engine_ptr == nullptr || engine->exact_hook_map == nullptr || engine->pattern_hook_map == nullptr) {
        return PyErr_NoMemory();
    }
    return self.release();
}

// The references of a queued message's body, which the engine owns with it.
int visit_payload(evt_message_payload *payload, void *user) {
    auto *state = static_cast<VisitState *>(user);
    // These four are the objects the collector is told about; a new reference in the body would
    // have to be added here, or cycles through it could not be collected.
    for (PyObject *object : {payload->body.topic, payload->body.args, payload->body.kwargs, payload->body.topic_kwargs}) {
        if (object != nullptr) {
            // A non-zero answer is passed back to for_each_queued, which stops at this message.
            if (const int result = state->visit(object, state->arg)) {
                return result;
            }
        }
    }
    return 0;
}

// The hooks and the queued messages. Every queue change happens under the
// interpreter lock (the consumer takes it before it takes a message), so the
// collector sees the queue at rest.
int orvane_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    OrvaneObject *engine = as_orvane(self);
    // Py_VISIT returns from this function by itself when the visitor answers non-zero, so the maps
    // are then not walked.
    Py_VISIT(engine->hook_arg);
    VisitState state{visit, arg, 0};
    lumic::for_each_entry(engine->exact_hook_map, visit_value, &state);
    lumic::for_each_entry(engine->pattern_hook_map, visit_value, &state);
    // The queue may be missing while orvane_new is still building the engine. It is also skipped
    // once a visitor has asked to stop.
    if (state.result == 0 && engine->engine_ptr != nullptr) {
        state.result = orvane::for_each_queued(engine->engine_ptr, visit_payload, &state);
    }
    return state.result;
}

// Releases the queued messages undelivered. The hooks stay filed: a bound
// exchange still points at those it filed (their own clear breaks cycles
// through the maps), so only the release drops them.
int orvane_clear(PyObject *self) noexcept {
    OrvaneObject *engine = as_orvane(self);
    // Used by the collector and by orvane_dealloc alike, so it has to bear a second call on the
    // same engine: the queue is then empty and hook_arg NULL.
    orvane::release_queued(engine);
    Py_CLEAR(engine->hook_arg);
    return 0;
}

void orvane_dealloc(PyObject *self) noexcept {
    // Untracking comes first, so a collection started by the releases below does not traverse a
    // half-dismantled engine.
    PyObject_GC_UnTrack(self);
    OrvaneObject *engine = as_orvane(self);
    // The consumer uses the queue and the maps, so it has to end before either is emptied or
    // freed.
    orvane::end_consumer(engine);
    orvane_clear(self);
    // The hook references are taken out while the maps still exist, since the pops need them.
    drop_map_values(engine->exact_hook_map);
    drop_map_values(engine->pattern_hook_map);
    lumic::release_byte_map(engine->exact_hook_map);
    lumic::release_byte_map(engine->pattern_hook_map);
    engine->exact_hook_map = engine->pattern_hook_map = nullptr;
    // destroy_queue requires an empty queue; orvane_clear has released the messages above.
    orvane::destroy_queue(engine->engine_ptr);
    engine->engine_ptr = nullptr;
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

// The topic argument's C record, or NULL with TypeError.
const evt_topic *topic_argument(PyObject *topic) {
    if (runtime::check_argument_type(topic, g_topic_type, false, "topic") < 0) {
        return nullptr;
    }
    // The record is reached through the topic object and not copied, so it is used only while the
    // caller's argument keeps that object alive.
    return reinterpret_cast<TopicObject *>(topic)->topic_ptr;
}

// The hook filed under a key must be an EventHook for the engine to add to it.
int check_filed_hook(PyObject *hook, const evt_topic *topic) {
    // The test accepts subclasses of EventHook too. It must come before as_hook, which treats the
    // object as having EventHook's C layout.
    if (PyObject_TypeCheck(hook, g_event_hook_type)) {
        return 0;
    }
    PyErr_Format(PyExc_TypeError, "the hook filed under '%s' is a %.200s, not an EventHook", topic->key,
                 Py_TYPE(hook)->tp_name);
    return -1;
}

int parse_topic_and_handler(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            PyObject **values) {
    static const char *const names[] = {"topic", "handler"};
    const runtime::Signature signature{function, names, 2, 2, 2};
    return runtime::parse_arguments(signature, args, nargs, kwnames, values);
}

PyObject *orvane_register_handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) noexcept {
    PyObject *values[2];
    if (parse_topic_and_handler("register_handler", args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    PyObject *topic_obj = values[0];
    const evt_topic *topic = topic_argument(topic_obj);
    if (topic == nullptr) {
        return nullptr;
    }
    OrvaneObject *engine = as_orvane(self);
    // A key that already has a hook gets the handler added to it; the code after this block makes
    // and files a hook for a new key.
    if (PyObject *hook = filed_hook(engine, topic)) {
        if (check_filed_hook(hook, topic) < 0) {
            return nullptr;
        }
        // A reference to the field itself, so a list made on the next line is stored in the hook
        // and not just in a local.
        PyObject *&handlers = orvane::as_hook(hook)->handlers;
        if (handlers == nullptr && (handlers = PyList_New(0)) == nullptr) {
            return nullptr;
        }
        // Duplicates are kept: registering one handler twice puts it in the list twice, and each
        // unregister_handler call takes out one.
        return PyList_Append(handlers, values[1]) < 0 ? nullptr : Py_NewRef(Py_None);
    }
    PyObject *hook_arg = engine->hook_arg != nullptr ? engine->hook_arg : Py_None;  // None once cleared
    Ref hook_args = Ref::steal(PyTuple_Pack(2, topic_obj, hook_arg));
    // tp_new is called directly, so no Python-level __init__ runs. The hook is built from the
    // topic and the engine's hook_arg.
    Ref hook = hook_args ? Ref::steal(g_event_hook_type->tp_new(g_event_hook_type, hook_args.get(), nullptr)) : Ref();
    // The handler goes in before the hook is filed: if the append fails, the map has not been
    // touched and the new hook is simply dropped.
    if (!hook || PyList_Append(orvane::as_hook(hook.get())->handlers, values[1]) < 0) {
        return nullptr;
    }
    PyObject *value = hook.get();
    // The map's value is the hook pointer, so the address of a local holding it is passed.
    const int filed = c_map_set(map_for(engine, topic), topic->key, topic->key_len, &value);
    if (filed != BYTE_MAP_OK) {
        return filed == BYTE_MAP_NO_MEMORY
                   ? PyErr_NoMemory()
                   : PyErr_Format(PyExc_RuntimeError, "cannot file the hook of '%s' (byte map error %d)", topic->key,
                                  filed);
    }
    // Given up only after the map accepted the hook; on the error return above, `hook` still owns
    // it and drops it.
    hook.release();  // the map's reference
    Py_RETURN_NONE;
}

// Removes the first handler equal to `handler`, by identity once found: the
// comparison may have run code that changed the list. 0 or -1.
int remove_first_equal(PyObject *list, PyObject *handler) {
    // The size is read anew on each round because a comparison can shorten the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        // A reference of its own keeps the item alive if the comparison takes it out of the list.
        Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
        // Equality and not identity, because `obj.method` makes a new bound method at each access:
        // the one passed here equals the registered one but is another object.
        const int equal = PyObject_RichCompareBool(item.get(), handler, Py_EQ);
        if (equal < 0) {
            return -1;
        }
        if (equal == 0) {
            continue;
        }
        // The index may be stale. If comparing b in [a, b] inserts x in front, b has moved from 1
        // to 2, and removing index 1 would drop a; the second scan finds b again.
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list); ++k) {
            if (PyList_GET_ITEM(list, k) == item.get()) {
                return PyList_SetSlice(list, k, k + 1, nullptr);
            }
        }
        // The comparison itself removed the item, so there is nothing left to do and it counts as
        // success.
        return 0;
    }
    // A handler that is not in the list is no error either, so unregister_handler returns None for
    // it.
    return 0;
}

PyObject *orvane_unregister_handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames) noexcept {
    PyObject *values[2];
    if (parse_topic_and_handler("unregister_handler", args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    const evt_topic *topic = topic_argument(values[0]);
    if (topic == nullptr) {
        return nullptr;
    }
    OrvaneObject *engine = as_orvane(self);
    // Held for the whole call, because the comparisons in remove_first_equal may run code that
    // takes this hook out of the map.
    Ref hook = Ref::borrow(filed_hook(engine, topic));
    if (!hook || !PyObject_TypeCheck(hook.get(), g_event_hook_type) || orvane::as_hook(hook.get())->handlers == nullptr) {
        Py_RETURN_NONE;  // nothing registered there
    }
    PyObject *handlers = orvane::as_hook(hook.get())->handlers;
    if (remove_first_equal(handlers, values[1]) < 0) {
        return nullptr;
    }
    // An emptied hook leaves the map unless a watcher still hangs on it.
    const evt_hook *c_hook = orvane::as_hook(hook.get())->hook_ptr;
    // The map is looked up again before the pop: code run by a comparison may have filed another
    // hook under this key, and that one must stay.
    if (PyList_GET_SIZE(handlers) == 0 && (c_hook == nullptr || c_hook->n_watchers == 0) &&
        filed_hook(engine, topic) == hook.get()) {
        PyObject *popped = nullptr;
        if (c_map_pop(map_for(engine, topic), topic->key, topic->key_len, nullptr, &popped) == BYTE_MAP_OK) {
            // Drops the reference the map held. `hook` still has its own, so the hook lives at
            // least until this function returns.
            Py_XDECREF(popped);
        }
    }
    Py_RETURN_NONE;
}

PyObject *orvane_put(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"topic"};
    static const runtime::Signature signature{"put", names, 1, 1, 1};
    PyObject *topic;
    PyObject *extras = nullptr;
    // Only `topic` is named; the other keywords are collected in `extras` and become the message's
    // keywords.
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &topic, &extras) < 0) {
        return nullptr;
    }
    // Owned from here on, so the error returns below release the collected keywords.
    Ref kwargs = Ref::steal(extras);
    // A message without keywords gets an empty dict, so new_payload is handed a dict in either
    // case.
    if (topic_argument(topic) == nullptr || (!kwargs && !(kwargs = Ref::steal(PyDict_New())))) {
        return nullptr;
    }
    evt_message_payload *payload = orvane::new_payload(topic, kwargs.release());
    if (payload == nullptr) {
        return nullptr;
    }
    // Once queued, the payload belongs to the queue and may be taken and released by the consumer,
    // so it must not be touched after a true result.
    if (orvane::enqueue(as_orvane(self)->engine_ptr, payload)) {
        Py_RETURN_TRUE;
    }
    payload->release(payload);  // full: counted as dropped, released outside the lock
    Py_RETURN_FALSE;
}

PyObject *orvane_drain(PyObject *self, PyObject *) noexcept {
    OrvaneObject *engine = as_orvane(self);
    uint64_t delivered = 0;
    // Runs until the queue is empty, so messages that handlers put meanwhile are delivered in the
    // same call; a handler that puts a new one for each message keeps it going.
    while (evt_message_payload *payload = orvane::dequeue(engine->engine_ptr)) {
        const int result = orvane::deliver(engine, payload);
        // Released before the result is looked at, so a message whose delivery failed is released
        // as well.
        payload->release(payload);
        // The error ends the drain. If the second of three messages fails, the first two are gone,
        // the third stays queued for a later call, and the count is not reported.
        if (result < 0) {
            return nullptr;
        }
        ++delivered;
    }
    return PyLong_FromUnsignedLongLong(delivered);
}

PyObject *orvane_start(PyObject *self, PyObject *) noexcept {
    return orvane::start_consumer(as_orvane(self)) < 0 ? nullptr : Py_NewRef(Py_None);
}

PyObject *orvane_stop(PyObject *self, PyObject *) noexcept {
    OrvaneObject *engine = as_orvane(self);
    // Tested before anything is changed, so a handler that calls stop() on the consumer thread
    // gets the error and the engine keeps running.
    if (orvane::on_consumer_thread(engine)) {
        PyErr_SetString(PyExc_RuntimeError, "an engine cannot be stopped from its own consumer thread");
        return nullptr;
    }
    // With reserved_ptr NULL the queued messages are left alone, so drain() can still deliver them
    // after a stop() on such an engine.
    if (engine->reserved_ptr != nullptr) {
        // Ending the consumer comes first, so that it does not go on taking messages while the
        // rest are released.
        orvane::end_consumer(engine);
        orvane::release_queued(engine);
    }
    Py_RETURN_NONE;
}

// `keys` is borrowed from the Ref in map_info, which outlives the walk.
struct KeyList {
    PyObject *keys;
    bool failed;
};

void append_key(const byte_map_entry *entry, void *user) {
    auto *list = static_cast<KeyList *>(user);
    // The walk cannot be ended from here, so later entries return at once and the first exception
    // stays as it was set.
    if (list->failed) {
        return;
    }
    // PyList_Append takes its own reference, so `key` drops the one decode returned; a failed
    // decode leaves it empty and marks the list as failed.
    Ref key = Ref::steal(vantorra::topicloom::decode(entry->key, entry->key_len));
    list->failed = !key || PyList_Append(list->keys, key.get()) < 0;
}

// {"keys": [key texts, oldest first], "count": n, "used": n, "capacity": n}
PyObject *map_info(const byte_map *map) {
    Ref keys = Ref::steal(PyList_New(0));
    if (!keys) {
        return nullptr;
    }
    KeyList list{keys.get(), false};
    lumic::for_each_entry(map, append_key, &list);
    if (list.failed) {
        return nullptr;
    }
    // "O" adds a reference for the dict, so `keys` still drops its own. "K" reads an unsigned long
    // long without converting, so the three numbers must have that width.
    return Py_BuildValue("{s:O,s:K,s:K,s:K}", "keys", keys.get(), "count", map->count, "used", map->used,
                         "capacity", map->capacity);
}

PyObject *orvane_exact_map_info(PyObject *self, PyObject *) noexcept {
    return map_info(as_orvane(self)->exact_hook_map);
}

PyObject *orvane_pattern_map_info(PyObject *self, PyObject *) noexcept {
    return map_info(as_orvane(self)->pattern_hook_map);
}

// hook_for(key) -> the EventHook filed under the key text in either map, or None.
PyObject *orvane_hook_for(PyObject *self, PyObject *key) noexcept {
    if (!PyUnicode_Check(key)) {
        return PyErr_Format(PyExc_TypeError, "key must be a str, not %.200s", Py_TYPE(key)->tp_name);
    }
    Py_ssize_t size;
    // The text is cached inside the str object and must not be freed; it lasts as long as `key`,
    // which the caller holds during the call.
    const char *text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) {
        return nullptr;
    }
    OrvaneObject *engine = as_orvane(self);
    const auto len = static_cast<size_t>(size);  // an empty key is found in neither map
    const void *value = lumic::byte_map_lookup(engine->exact_hook_map, text, len);
    // The pattern map is asked second, so if a key text is filed in both maps the exact hook is
    // returned.
    if (value == nullptr) {
        value = lumic::byte_map_lookup(engine->pattern_hook_map, text, len);
    }
    // The stored hook is borrowed from the map, so the caller gets a new reference, as it does for
    // None.
    return Py_NewRef(value != nullptr ? orvane::stored_hook(value) : Py_None);
}

PyObject *get_active(PyObject *self, void *) noexcept { return PyBool_FromLong(as_orvane(self)->active); }

PyObject *get_queue_count(PyObject *self, void *) noexcept {
    return PyLong_FromUnsignedLongLong(orvane::queued_count(as_orvane(self)->engine_ptr));
}

PyObject *get_capacity(PyObject *self, void *) noexcept {
    // Read without the lock, unlike the two counters: create_queue sets the capacity and the queue
    // functions do not change it afterwards.
    return PyLong_FromUnsignedLongLong(as_orvane(self)->engine_ptr->capacity);
}

PyObject *get_dropped(PyObject *self, void *) noexcept {
    return PyLong_FromUnsignedLongLong(orvane::dropped_count(as_orvane(self)->engine_ptr));
}

PyMethodDef kOrvaneMethodDefs[] = {
    {"register_handler", runtime::as_method(orvane_register_handler), METH_FASTCALL | METH_KEYWORDS,
     "register_handler(topic, handler): handler(**message keywords) is called for each message on the topic."},
    {"unregister_handler", runtime::as_method(orvane_unregister_handler), METH_FASTCALL | METH_KEYWORDS,
     "unregister_handler(topic, handler): removes the first registered handler equal to handler."},
    {"put", runtime::as_method(orvane_put), METH_FASTCALL | METH_KEYWORDS,
     "put(topic, **kw) -> bool: queues a message; False when the queue is full (counted in dropped)."},
    {"drain", runtime::as_method(orvane_drain), METH_NOARGS,
     "drain() -> int: delivers the queued messages on this thread; the number delivered."},
    {"start", runtime::as_method(orvane_start), METH_NOARGS, "start(): delivers messages on a consumer thread."},
    {"stop", runtime::as_method(orvane_stop), METH_NOARGS,
     "stop(): ends the consumer thread and releases the messages still queued, undelivered."},
    {"exact_map_info", runtime::as_method(orvane_exact_map_info), METH_NOARGS,
     "exact_map_info() -> dict: keys, count, used and capacity of the map of exact topic hooks."},
    {"pattern_map_info", runtime::as_method(orvane_pattern_map_info), METH_NOARGS,
     "pattern_map_info() -> dict: keys, count, used and capacity of the map of pattern topic hooks."},
    {"hook_for", runtime::as_method(orvane_hook_for), METH_O,
     "hook_for(key) -> the EventHook filed under the key text in either map, or None."},
    {nullptr, nullptr, 0, nullptr},
};

// The setters are NULL, which makes the properties read-only: assigning to one raises
// AttributeError.
PyGetSetDef kOrvaneProperties[] = {
    {"active", get_active, nullptr, "True while the consumer thread runs.", nullptr},
    {"queue_count", get_queue_count, nullptr, "Messages queued.", nullptr},
    {"capacity", get_capacity, nullptr, "Slots of the queue.", nullptr},
    {"dropped", get_dropped, nullptr, "Messages refused because the queue was full.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Takes part in garbage collection because hooks and queued messages can refer back to the engine.
// The type is static, so instances hold no reference to it.
PyTypeObject OrvaneType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "orvane.capi.runcore.Orvane",
    .tp_basicsize = sizeof(OrvaneObject),
    .tp_dealloc = orvane_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Orvane(*, capacity=65536, map_seed=0): an event engine with a bounded queue (not started).",
    .tp_traverse = orvane_traverse,
    .tp_clear = orvane_clear,
    .tp_methods = kOrvaneMethodDefs,
    .tp_getset = kOrvaneProperties,
    .tp_new = orvane_new,
};

// Has no method or property table: it gets those of Orvane through tp_base. It shares Orvane's
// slot functions, so OrvaneExObject has to begin with the fields of OrvaneObject.
PyTypeObject OrvaneExType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "orvane.capi.runcore.OrvaneEx",
    .tp_basicsize = sizeof(OrvaneExObject),
    .tp_dealloc = orvane_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "OrvaneEx(): an event engine with Python handlers (not started).",
    .tp_traverse = orvane_traverse,
    .tp_clear = orvane_clear,
    .tp_new = orvane_new,
};

int exec_runcore(PyObject *module) noexcept {
    const runtime::TypeImport imports[] = {
        {"orvane.capi.themelet", "Topic", sizeof(TopicObject), runtime::SizeCheck::Warn, false, &g_topic_type,
         nullptr},
        {"orvane.capi.signalet", "EventHook", sizeof(EventHookObject), runtime::SizeCheck::Warn, false,
         &g_event_hook_type, nullptr},
    };
    // The types are process-wide, so a second execution of the module finds them set and skips the
    // import.
    if (g_topic_type == nullptr && runtime::import_types(imports) < 0) {
        return -1;
    }
    // Needs the EventHook type and so comes after the import.
    if (orvane::init_delivery(g_event_hook_type) < 0) {
        return -1;
    }
    // The base has to be set before OrvaneEx is readied, since that is when slots and methods are
    // inherited; Orvane is readied first for the same reason.
    OrvaneExType.tp_base = &OrvaneType;
    if (runtime::ready_type(module, &OrvaneType, nullptr, "Orvane") < 0 ||
        runtime::ready_type(module, &OrvaneExType, nullptr, "OrvaneEx") < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition =
    runtime::make_module_definition("runcore", "orvane.capi.runcore", "Event engines.", exec_runcore);

}  // namespace

PyMODINIT_FUNC PyInit_runcore(void) { return runtime::init_module<g_definition>(); }
