// Delivery of the engine's messages.
#include "platform/orvane/engine_delivery.h"

#include <cstring>
#include <new>
#include <vector>

#include "allocator_protocol/allocator_protocol.h"
#include "engine/topicloom/pattern_search.h"
#include "engine/topics/topic_match.h"
#include "platform/lumic/byte_maps.h"
#include "platform/orvane/event_queue.h"
#include "runtime/ref.h"

namespace orvane {

namespace topics = vantorra::topics;
using vantorra::runtime::Ref;

DeliveryNames g_delivery = {};

int init_delivery(PyTypeObject *event_hook_type) {
    g_delivery.event_hook_type = event_hook_type;
    if (g_delivery.empty_args == nullptr && (g_delivery.empty_args = PyTuple_New(0)) == nullptr) {
        return -1;
    }
    if (g_delivery.topic_name == nullptr &&
        (g_delivery.topic_name = PyUnicode_InternFromString("topic")) == nullptr) {
        return -1;
    }
    return 0;
}

PyObject *stored_hook(const void *value) {
    PyObject *hook;
    std::memcpy(&hook, value, sizeof hook);
    return hook;
}

namespace {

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
    // Takes a reference to `object` (NULL is skipped); false (MemoryError
    // set) when no memory is left.
    bool hold(PyObject *object) noexcept {
        if (object == nullptr) {
            return true;
        }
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

void release_payload(evt_message_payload *payload) noexcept {
    if (payload == nullptr) {
        return;
    }
    evt_pypayload_clear(&payload->body);
    c_ap_free(payload);
}

}  // namespace

evt_message_payload *new_payload(PyObject *topic, PyObject *kwargs_taken) {
    Ref kwargs = Ref::steal(kwargs_taken);
    Ref topic_kwargs = Ref::steal(PyDict_Copy(kwargs.get()));
    if (!topic_kwargs || PyDict_SetDefault(topic_kwargs.get(), g_delivery.topic_name, topic) == nullptr) {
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
    payload->body = {Py_NewRef(topic), Py_NewRef(g_delivery.empty_args), kwargs.release(), topic_kwargs.release()};
    return payload;
}

namespace {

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
        Ref result = Ref::steal(PyObject_Call(handlers[i], g_delivery.empty_args, body->topic_kwargs));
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

}  // namespace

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
        if (!PyObject_TypeCheck(hook, g_delivery.event_hook_type)) {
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

void release_queued(OrvaneObject *self) {
    if (self->engine_ptr == nullptr) {
        return;
    }
    while (evt_message_payload *payload = orvane::dequeue(self->engine_ptr)) {
        payload->release(payload);
    }
}

}  // namespace orvane
