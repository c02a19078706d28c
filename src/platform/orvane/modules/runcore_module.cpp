// orvane.capi.runcore: the engine classes Orvane and OrvaneEx. An engine owns
// a bounded message queue, two byte maps of hooks (exact topic keys and
// pattern topic keys, each value one EventHook reference) and, once started,
// a consumer thread. Messages are delivered to a hook's C watchers, then to
// its Python handlers, and released exactly once; drain() does the same
// synchronously on the caller's thread.
#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "abi/byte_map.h"
#include "abi/evt_engine.h"
#include "abi/orvane_objects.h"
#include "allocator_protocol/allocator_protocol.h"
#include "backtest/byte_map/byte_map.h"
#include "engine/topicloom/pattern_search.h"
#include "engine/topics/topic_match.h"
#include "platform/lumic/byte_maps.h"
#include "platform/orvane/event_queue.h"
#include "runtime/arguments.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace {

namespace runtime = vantorra::runtime;
namespace topics = vantorra::topics;
using runtime::Ref;

constexpr Py_ssize_t kDefaultCapacity = 65536;

PyTypeObject *g_topic_type = nullptr;       // themelet's Topic
PyTypeObject *g_event_hook_type = nullptr;  // signalet's EventHook
PyObject *g_empty_args = nullptr;           // (), the handlers' positional arguments
PyObject *g_topic_name = nullptr;           // "topic"

// The consumer thread behind OrvaneObject.reserved_ptr while started.
struct ConsumerThread {
    std::thread thread;
    bool stop = false;  // read and written under the queue lock
};

OrvaneObject *as_orvane(PyObject *self) { return reinterpret_cast<OrvaneObject *>(self); }
EventHookObject *as_hook(PyObject *hook) { return reinterpret_cast<EventHookObject *>(hook); }
ConsumerThread *consumer_of(OrvaneObject *self) { return static_cast<ConsumerThread *>(self->reserved_ptr); }

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// A map value: the EventHook object (borrowed), stored as the pointer itself.
PyObject *stored_hook(const void *value) {
    PyObject *hook;
    std::memcpy(&hook, value, sizeof hook);
    return hook;
}

byte_map *map_for(OrvaneObject *self, const evt_topic *topic) {
    return topic->is_exact ? self->exact_hook_map : self->pattern_hook_map;
}

// The hook filed under the topic's key (borrowed), or NULL.
PyObject *filed_hook(OrvaneObject *self, const evt_topic *topic) {
    const void *value = lumic::byte_map_lookup(map_for(self, topic), topic->key, topic->key_len);
    return value != nullptr ? stored_hook(value) : nullptr;
}

// Entries on the stack up to N, then on the heap; push is false when no
// memory is left.
template <typename T, size_t N>
class SmallArray {
public:
    bool push(const T &value) noexcept {
        if (heap_.empty() && size_ < N) {
            inline_[size_++] = value;
            return true;
        }
        try {
            if (heap_.empty()) {
                heap_.assign(inline_, inline_ + size_);
            }
            heap_.push_back(value);
        } catch (const std::bad_alloc &) {
            return false;
        }
        ++size_;
        return true;
    }
    size_t size() const { return size_; }
    T &operator[](size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }

private:
    T inline_[N];
    size_t size_ = 0;
    std::vector<T> heap_;
};

// Objects held (one reference each) for a delivery.
class HeldObjects {
public:
    ~HeldObjects() {
        for (size_t i = 0; i < objects_.size(); ++i) {
            Py_XDECREF(objects_[i]);
        }
    }
    // Takes a reference to `object`; false (MemoryError set) when no memory is left.
    bool hold(PyObject *object) noexcept {
        if (!objects_.push(object)) {
            PyErr_NoMemory();
            return false;
        }
        Py_INCREF(object);
        return true;
    }
    size_t size() const { return objects_.size(); }
    PyObject *operator[](size_t i) { return objects_[i]; }

private:
    SmallArray<PyObject *, 8> objects_;
};

// ---- messages

void release_payload(evt_message_payload *payload) noexcept {
    if (payload == nullptr) {
        return;
    }
    Py_XDECREF(payload->body.topic);
    Py_XDECREF(payload->body.args);
    Py_XDECREF(payload->body.kwargs);
    Py_XDECREF(payload->body.topic_kwargs);
    c_ap_free(payload);
}

// A message on `topic` carrying `kwargs` (a dict, taken over), in the payload
// layout the exchange binding builds too; NULL with an exception set.
evt_message_payload *new_payload(PyObject *topic, Ref kwargs) {
    Ref topic_kwargs = Ref::steal(PyDict_Copy(kwargs.get()));
    if (!topic_kwargs || PyDict_SetDefault(topic_kwargs.get(), g_topic_name, topic) == nullptr) {
        return nullptr;
    }
    auto *payload = static_cast<evt_message_payload *>(c_ap_request(sizeof(evt_message_payload), nullptr));
    if (payload == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    payload->data = &payload->body;
    payload->topic = reinterpret_cast<TopicObject *>(topic)->topic_ptr;
    payload->reserved = 0;
    payload->release = release_payload;
    payload->body = {Py_NewRef(topic), Py_NewRef(g_empty_args), kwargs.release(), topic_kwargs.release()};
    return payload;
}

// ---- delivery

// Whether a pattern hook's topic takes the message topic: the same number
// of parts, each pair matched by the topic matcher.
bool pattern_matches(const evt_topic *pattern, const evt_topic *topic) {
    if (pattern == nullptr || pattern->n_parts != topic->n_parts) {
        return false;
    }
    topics::MatchChain chain(topics::topic_match(pattern, topic, vantorra::topicloom::python_pattern_search));
    if (!chain) {
        return false;
    }
    for (const evt_topic_match *node = chain.get(); node != nullptr; node = node->next) {
        if (!node->matched) {
            return false;
        }
    }
    return true;
}

// One hook's share of a message: its type-12 watchers, then its handlers,
// each from a snapshot taken before the first call. -1 with the exception
// set when a handler (or a watcher) raised.
int deliver_to_hook(PyObject *hook, evt_message_payload *payload) {
    const evt_hook *c_hook = as_hook(hook)->hook_ptr;
    if (c_hook != nullptr && c_hook->n_watchers != 0) {
        SmallArray<evt_hook_watcher, 8> watchers;  // a watcher may unbind and move the array
        for (uint64_t i = 0; i < c_hook->n_watchers; ++i) {
            if (!watchers.push(c_hook->watchers[i])) {
                PyErr_NoMemory();
                return -1;
            }
        }
        for (size_t i = 0; i < watchers.size(); ++i) {
            const evt_hook_watcher &watcher = watchers[i];
            if (watcher.type == EVT_WATCHER_MATCHER && watcher.fn != nullptr) {
                watcher.fn(payload, watcher.user);
                if (PyErr_Occurred()) {
                    return -1;
                }
            }
        }
    }
    PyObject *list = as_hook(hook)->handlers;
    const auto *body = static_cast<const evt_pypayload *>(payload->data);
    if (list == nullptr || PyList_GET_SIZE(list) == 0 || body == nullptr || body->topic_kwargs == nullptr ||
        !PyDict_Check(body->topic_kwargs)) {
        return 0;
    }
    HeldObjects handlers;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        if (!handlers.hold(PyList_GET_ITEM(list, i))) {
            return -1;
        }
    }
    for (size_t i = 0; i < handlers.size(); ++i) {
        Ref result = Ref::steal(PyObject_Call(handlers[i], g_empty_args, body->topic_kwargs));
        if (!result) {
            return -1;
        }
    }
    return 0;
}

void hold_pattern_hook(const byte_map_entry *entry, void *user) {
    auto *hooks = static_cast<HeldObjects *>(user);
    if (!PyErr_Occurred()) {
        hooks->hold(stored_hook(entry->value));
    }
}

// Delivers one message (the caller releases it): the hook under its key in
// the exact map, then every pattern hook whose topic takes it, in filing
// order. -1 with the exception set when a handler raised.
int deliver(OrvaneObject *self, evt_message_payload *payload) {
    const evt_topic *topic = payload->topic;
    if (topic == nullptr) {
        return 0;
    }
    HeldObjects hooks;  // kept alive for the delivery: a handler may unregister them
    const void *exact = lumic::byte_map_lookup(self->exact_hook_map, topic->key, topic->key_len);
    if (exact != nullptr && !hooks.hold(stored_hook(exact))) {
        return -1;
    }
    const size_t first_pattern = hooks.size();
    // Walked first and matched after: matching a pattern part runs Python.
    lumic::for_each_entry(self->pattern_hook_map, hold_pattern_hook, &hooks);
    if (PyErr_Occurred()) {
        return -1;
    }
    for (size_t i = 0; i < hooks.size(); ++i) {
        PyObject *hook = hooks[i];
        if (!PyObject_TypeCheck(hook, g_event_hook_type)) {
            continue;  // not a hook this engine can deliver to
        }
        const evt_hook *c_hook = as_hook(hook)->hook_ptr;
        if (i >= first_pattern && (c_hook == nullptr || !pattern_matches(c_hook->topic, topic))) {
            continue;
        }
        if (deliver_to_hook(hook, payload) < 0) {
            return -1;
        }
    }
    return 0;
}

// Releases every queued message undelivered.
void release_queued(OrvaneObject *self) {
    if (self->engine_ptr == nullptr) {
        return;
    }
    while (evt_message_payload *payload = orvane::dequeue(self->engine_ptr)) {
        payload->release(payload);
    }
}

// ---- the consumer thread

// Waits for messages without the interpreter lock, takes the lock for each
// delivery and release, and never waits for it while holding the queue
// lock. Not noexcept: a thread that asks for the interpreter lock while the
// interpreter exits is ended by unwinding, so nothing here holds a Python
// reference across PyGILState_Ensure.
void consume(OrvaneObject *self, ConsumerThread *consumer) {
    evt_engine *queue = self->engine_ptr;
    if (interpreter_finalizing()) {
        return;
    }
    const PyGILState_STATE outer = PyGILState_Ensure();  // this thread's state, kept while it runs
    PyThreadState *idle = PyEval_SaveThread();
    while (orvane::wait_for_message(queue, &consumer->stop)) {
        if (interpreter_finalizing()) {
            return;  // no interpreter lock to be had: the messages stay queued
        }
        const PyGILState_STATE state = PyGILState_Ensure();
        evt_message_payload *payload = orvane::dequeue(queue, &consumer->stop);
        if (payload == nullptr) {
            PyGILState_Release(state);  // stopped, or drained meanwhile
            continue;
        }
        Py_INCREF(self);  // a handler may drop the last other reference
        if (deliver(self, payload) < 0) {
            PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
        }
        payload->release(payload);
        const bool last = Py_REFCNT(self) == 1;
        Py_DECREF(self);  // the last reference: the release ran here and let this thread go
        PyGILState_Release(state);
        if (last) {
            break;
        }
    }
    if (interpreter_finalizing()) {
        return;
    }
    PyEval_RestoreThread(idle);
    PyGILState_Release(outer);
}

bool on_consumer_thread(const ConsumerThread *consumer) {
    return consumer->thread.get_id() == std::this_thread::get_id();
}

// Stops and joins the consumer thread (with the interpreter lock released)
// when there is one. From the consumer thread itself (its last reference
// dropped there) the thread is let go instead; it touches nothing after.
void end_consumer(OrvaneObject *self) {
    ConsumerThread *consumer = consumer_of(self);
    if (consumer == nullptr) {
        return;
    }
    self->reserved_ptr = nullptr;
    self->active = 0;
    orvane::set_stop(self->engine_ptr, &consumer->stop, true);
    if (on_consumer_thread(consumer)) {
        consumer->thread.detach();
    } else {
        Py_BEGIN_ALLOW_THREADS
        consumer->thread.join();
        Py_END_ALLOW_THREADS
    }
    delete consumer;
}

// ---- the map values

struct VisitState {
    visitproc visit;
    void *arg;
    int result;
};

void visit_value(const byte_map_entry *entry, void *user) {
    auto *state = static_cast<VisitState *>(user);
    if (state->result == 0) {
        PyObject *hook = stored_hook(entry->value);
        state->result = hook != nullptr ? state->visit(hook, state->arg) : 0;
    }
}

// Pops every key and drops the reference of each value. Each pop re-reads
// the map: dropping a hook may run code that changes it.
void drop_map_values(byte_map *map) {
    while (map != nullptr && map->first != nullptr) {
        PyObject *hook = nullptr;
        int popped;
        try {
            const std::string key(map->first->key, map->first->key_len);  // pop frees the stored copy
            popped = c_map_pop(map, key.data(), key.size(), nullptr, &hook);
        } catch (const std::bad_alloc &) {
            return;
        }
        if (popped != BYTE_MAP_OK) {
            return;
        }
        Py_XDECREF(hook);
    }
}

// ---- the Python face

PyObject *orvane_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *names[] = {"capacity", "map_seed", nullptr};
    PyObject *capacity_arg = nullptr;
    PyObject *seed_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OO:Orvane", const_cast<char **>(names), &capacity_arg,
                                     &seed_arg)) {
        return nullptr;
    }
    Py_ssize_t capacity = kDefaultCapacity;
    if (capacity_arg != nullptr) {
        if (!PyIndex_Check(capacity_arg)) {
            return PyErr_Format(PyExc_TypeError, "capacity must be an int, not %.200s", Py_TYPE(capacity_arg)->tp_name);
        }
        capacity = PyNumber_AsSsize_t(capacity_arg, PyExc_OverflowError);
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
    engine->hook_arg = Py_NewRef(Py_None);
    engine->engine_ptr = orvane::create_queue(static_cast<uint64_t>(capacity));
    engine->exact_hook_map = lumic::create_byte_map(nullptr, seed);
    engine->pattern_hook_map = lumic::create_byte_map(nullptr, seed);
    if (engine->engine_ptr == nullptr || engine->exact_hook_map == nullptr || engine->pattern_hook_map == nullptr) {
        return PyErr_NoMemory();
    }
    return self.release();
}

int orvane_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    OrvaneObject *engine = as_orvane(self);
    Py_VISIT(engine->hook_arg);
    VisitState state{visit, arg, 0};
    lumic::for_each_entry(engine->exact_hook_map, visit_value, &state);
    lumic::for_each_entry(engine->pattern_hook_map, visit_value, &state);
    return state.result;
}

int orvane_clear(PyObject *self) noexcept {
    OrvaneObject *engine = as_orvane(self);
    drop_map_values(engine->exact_hook_map);
    drop_map_values(engine->pattern_hook_map);
    Py_CLEAR(engine->hook_arg);
    return 0;
}

void orvane_dealloc(PyObject *self) noexcept {
    PyObject_GC_UnTrack(self);
    OrvaneObject *engine = as_orvane(self);
    end_consumer(engine);
    release_queued(engine);
    orvane_clear(self);
    lumic::release_byte_map(engine->exact_hook_map);
    lumic::release_byte_map(engine->pattern_hook_map);
    engine->exact_hook_map = engine->pattern_hook_map = nullptr;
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
    return reinterpret_cast<TopicObject *>(topic)->topic_ptr;
}

// The hook filed under a key must be an EventHook for the engine to add to it.
int check_filed_hook(PyObject *hook, const evt_topic *topic) {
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
    if (PyObject *hook = filed_hook(engine, topic)) {
        if (check_filed_hook(hook, topic) < 0) {
            return nullptr;
        }
        PyObject *&handlers = as_hook(hook)->handlers;
        if (handlers == nullptr && (handlers = PyList_New(0)) == nullptr) {
            return nullptr;
        }
        return PyList_Append(handlers, values[1]) < 0 ? nullptr : Py_NewRef(Py_None);
    }
    Ref hook_args = Ref::steal(PyTuple_Pack(2, topic_obj, engine->hook_arg));
    Ref hook = hook_args ? Ref::steal(g_event_hook_type->tp_new(g_event_hook_type, hook_args.get(), nullptr)) : Ref();
    if (!hook || PyList_Append(as_hook(hook.get())->handlers, values[1]) < 0) {
        return nullptr;
    }
    PyObject *value = hook.get();
    const int filed = c_map_set(map_for(engine, topic), topic->key, topic->key_len, &value);
    if (filed != BYTE_MAP_OK) {
        return filed == BYTE_MAP_NO_MEMORY
                   ? PyErr_NoMemory()
                   : PyErr_Format(PyExc_RuntimeError, "cannot file the hook of '%s' (byte map error %d)", topic->key,
                                  filed);
    }
    hook.release();  // the map's reference
    Py_RETURN_NONE;
}

// Removes the first handler equal to `handler`, by identity once found: the
// comparison may have run code that changed the list. 0 or -1.
int remove_first_equal(PyObject *list, PyObject *handler) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
        const int equal = PyObject_RichCompareBool(item.get(), handler, Py_EQ);
        if (equal < 0) {
            return -1;
        }
        if (equal == 0) {
            continue;
        }
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list); ++k) {
            if (PyList_GET_ITEM(list, k) == item.get()) {
                return PyList_SetSlice(list, k, k + 1, nullptr);
            }
        }
        return 0;
    }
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
    Ref hook = Ref::borrow(filed_hook(engine, topic));
    if (!hook || !PyObject_TypeCheck(hook.get(), g_event_hook_type) || as_hook(hook.get())->handlers == nullptr) {
        Py_RETURN_NONE;  // nothing registered there
    }
    PyObject *handlers = as_hook(hook.get())->handlers;
    if (remove_first_equal(handlers, values[1]) < 0) {
        return nullptr;
    }
    // An emptied hook leaves the map unless a watcher still hangs on it.
    const evt_hook *c_hook = as_hook(hook.get())->hook_ptr;
    if (PyList_GET_SIZE(handlers) == 0 && (c_hook == nullptr || c_hook->n_watchers == 0) &&
        filed_hook(engine, topic) == hook.get()) {
        PyObject *popped = nullptr;
        if (c_map_pop(map_for(engine, topic), topic->key, topic->key_len, nullptr, &popped) == BYTE_MAP_OK) {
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
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &topic, &extras) < 0) {
        return nullptr;
    }
    Ref kwargs = Ref::steal(extras);
    if (topic_argument(topic) == nullptr || (!kwargs && !(kwargs = Ref::steal(PyDict_New())))) {
        return nullptr;
    }
    evt_message_payload *payload = new_payload(topic, std::move(kwargs));
    if (payload == nullptr) {
        return nullptr;
    }
    if (orvane::enqueue(as_orvane(self)->engine_ptr, payload)) {
        Py_RETURN_TRUE;
    }
    payload->release(payload);  // full: counted as dropped, released outside the lock
    Py_RETURN_FALSE;
}

PyObject *orvane_drain(PyObject *self, PyObject *) noexcept {
    OrvaneObject *engine = as_orvane(self);
    uint64_t delivered = 0;
    while (evt_message_payload *payload = orvane::dequeue(engine->engine_ptr)) {
        const int result = deliver(engine, payload);
        payload->release(payload);
        if (result < 0) {
            return nullptr;
        }
        ++delivered;
    }
    return PyLong_FromUnsignedLongLong(delivered);
}

PyObject *orvane_start(PyObject *self, PyObject *) noexcept {
    OrvaneObject *engine = as_orvane(self);
    if (engine->reserved_ptr != nullptr) {
        Py_RETURN_NONE;  // already running
    }
    auto *consumer = new (std::nothrow) ConsumerThread;
    if (consumer == nullptr) {
        return PyErr_NoMemory();
    }
    try {
        consumer->thread = std::thread(consume, engine, consumer);
    } catch (const std::system_error &error) {
        delete consumer;
        return PyErr_Format(PyExc_RuntimeError, "cannot start the consumer thread: %s", error.what());
    }
    engine->reserved_ptr = consumer;
    engine->active = 1;
    Py_RETURN_NONE;
}

PyObject *orvane_stop(PyObject *self, PyObject *) noexcept {
    OrvaneObject *engine = as_orvane(self);
    ConsumerThread *consumer = consumer_of(engine);
    if (consumer == nullptr) {
        Py_RETURN_NONE;
    }
    if (on_consumer_thread(consumer)) {
        PyErr_SetString(PyExc_RuntimeError, "an engine cannot be stopped from its own consumer thread");
        return nullptr;
    }
    end_consumer(engine);
    release_queued(engine);
    Py_RETURN_NONE;
}

struct KeyList {
    PyObject *keys;
    bool failed;
};

void append_key(const byte_map_entry *entry, void *user) {
    auto *list = static_cast<KeyList *>(user);
    if (list->failed) {
        return;
    }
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
    const char *text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) {
        return nullptr;
    }
    OrvaneObject *engine = as_orvane(self);
    const auto len = static_cast<size_t>(size);
    const void *value = size == 0 ? nullptr : lumic::byte_map_lookup(engine->exact_hook_map, text, len);
    if (value == nullptr && size != 0) {
        value = lumic::byte_map_lookup(engine->pattern_hook_map, text, len);
    }
    return Py_NewRef(value != nullptr ? stored_hook(value) : Py_None);
}

PyObject *get_active(PyObject *self, void *) noexcept { return PyBool_FromLong(as_orvane(self)->active); }

PyObject *get_queue_count(PyObject *self, void *) noexcept {
    return PyLong_FromUnsignedLongLong(orvane::queued_count(as_orvane(self)->engine_ptr));
}

PyObject *get_capacity(PyObject *self, void *) noexcept {
    return PyLong_FromUnsignedLongLong(as_orvane(self)->engine_ptr->capacity);
}

PyObject *get_dropped(PyObject *self, void *) noexcept {
    return PyLong_FromUnsignedLongLong(orvane::dropped_count(as_orvane(self)->engine_ptr));
}

PyObject *get_hook_arg(PyObject *self, void *) noexcept {
    PyObject *hook_arg = as_orvane(self)->hook_arg;
    return Py_NewRef(hook_arg != nullptr ? hook_arg : Py_None);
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

PyGetSetDef kOrvaneProperties[] = {
    {"active", get_active, nullptr, "True while the consumer thread runs.", nullptr},
    {"queue_count", get_queue_count, nullptr, "Messages queued.", nullptr},
    {"capacity", get_capacity, nullptr, "Slots of the queue.", nullptr},
    {"dropped", get_dropped, nullptr, "Messages refused because the queue was full.", nullptr},
    {"hook_arg", get_hook_arg, nullptr, "Passed to every EventHook made for the engine.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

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
    if (g_topic_type == nullptr && runtime::import_types(imports) < 0) {
        return -1;
    }
    if ((g_empty_args == nullptr && (g_empty_args = PyTuple_New(0)) == nullptr) ||
        (g_topic_name == nullptr && (g_topic_name = PyUnicode_InternFromString("topic")) == nullptr)) {
        return -1;
    }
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
