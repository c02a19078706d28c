// The event-engine binding: bind and unbind (hooks filed under the matcher's
// topic keys, its watcher on each C hook, everything undone on failure), the
// watcher that feeds engine messages to the matcher, the message payloads and
// their release, the enqueue, and the publishing of reports and orders.
//
// Nothing on the bus is trusted as memory: the watcher reads a record only
// through an object of the record classes the owner checked at load and put
// in the template. Python may run inside any call into it (imports,
// from_bytes, the logger, a dealloc), so the binding is read again from the
// matcher after such a call, and structures are changed before any
// reference is dropped.
#include "backtest/crossdesk/engine_binding.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "abi/datumcore_objects.h"
#include "abi/orvane_objects.h"
#include "allocator_protocol/allocator_protocol.h"
#include "backtest/byte_form/byte_form.h"
#include "backtest/byte_map/byte_map.h"
#include "backtest/crossdesk/record_of.h"
#include "runtime/imports.h"
#include "runtime/names.h"
#include "runtime/pending_exception.h"
#include "runtime/ref.h"

namespace {

namespace runtime = vantorra::runtime;
namespace crossdesk = vantorra::crossdesk;
using runtime::Ref;

constexpr int kTopicCount = 3;  // launch, cancel, real-time

constexpr const char kDropText[] = "Event queue full: dropping trade reports and order updates of %s";

// Kept for the process once the first bind made them.
PyObject *g_from_bytes_name = nullptr;
PyObject *g_report_name = nullptr;
PyObject *g_order_name = nullptr;
PyObject *g_market_data_name = nullptr;
PyObject *g_error_name = nullptr;

const runtime::NameSlot kNames[] = {
    {&g_from_bytes_name, "from_bytes"}, {&g_report_name, "report"}, {&g_order_name, "order"},
    {&g_market_data_name, "market_data"}, {&g_error_name, "error"},
};

// The payload's shared constants.
PyObject *PY_TOPIC_FIELD_NAME = nullptr;
PyObject *PY_EMPTY_ARGS = nullptr;
PyObject *PY_EMPTY_KWARGS = nullptr;

// Py_FatalError reports the function it is called from: this name is part
// of the message.
void c_evt_pypayload_init_constants() noexcept {
    if (PY_TOPIC_FIELD_NAME == nullptr || PY_TOPIC_FIELD_NAME == Py_None) {
        PY_TOPIC_FIELD_NAME = PyUnicode_InternFromString("topic");
        if (PY_TOPIC_FIELD_NAME == nullptr) Py_FatalError("Failed to initialize PY_TOPIC_FIELD_NAME");
    }
    if (PY_EMPTY_ARGS == nullptr || PY_EMPTY_ARGS == Py_None) {
        PY_EMPTY_ARGS = PyTuple_New(0);
        if (PY_EMPTY_ARGS == nullptr) Py_FatalError("Failed to initialize PY_EMPTY_ARGS");
    }
    if (PY_EMPTY_KWARGS == nullptr || PY_EMPTY_KWARGS == Py_None) {
        PY_EMPTY_KWARGS = PyDict_New();
        if (PY_EMPTY_KWARGS == nullptr) Py_FatalError("Failed to initialize PY_EMPTY_KWARGS");
    }
}

// The three hooked topics of a binding, by position.
struct HookSlots {
    evt_topic **topic;
    evt_hook **hook;
    PyObject **hook_obj;
};

HookSlots hook_slots(matcher_binding *binding, int index) {
    switch (index) {
        case 0: return {&binding->launch_topic, &binding->launch_hook, &binding->launch_hook_obj};
        case 1: return {&binding->cancel_topic, &binding->cancel_hook, &binding->cancel_hook_obj};
        default: return {&binding->realtime_topic, &binding->realtime_hook, &binding->realtime_hook_obj};
    }
}

byte_map *map_of(const matcher_binding *binding, const evt_topic *topic) {
    return topic->is_exact != 0 ? binding->exact_map : binding->pattern_map;
}

size_t key_length(const evt_topic *topic) {
    return topic->key_len != 0 ? topic->key_len : std::strlen(topic->key);
}

bool same_topic(const evt_topic *a, const evt_topic *b) {
    return a->key_len == b->key_len && (a->key_len == 0 || std::memcmp(a->key, b->key, a->key_len) == 0);
}

// The value filed under the topic's key, or null when the key is absent.
// Bind and unbind only: a walk of the live entries in insertion order.
PyObject *filed_value(const byte_map *map, const evt_topic *topic, bool *present) {
    const size_t length = key_length(topic);
    for (const byte_map_entry *entry = map->first; entry != nullptr; entry = entry->next) {
        if (entry->key_len == length && std::memcmp(entry->key, topic->key, length) == 0) {
            PyObject *value = nullptr;
            std::memcpy(&value, entry->value, sizeof value);
            *present = true;
            return value;
        }
    }
    *present = false;
    return nullptr;
}

bool is_matcher_watcher(const evt_hook_watcher &watcher) {
    return watcher.type == EVT_WATCHER_MATCHER && watcher.fn == c_matcher_on_engine_message;
}

bool is_own_watcher(const evt_hook_watcher &watcher, const matcher *self) {
    return is_matcher_watcher(watcher) && watcher.user == self;
}

bool has_watcher(const evt_hook *hook, const matcher *self) {
    for (uint64_t i = 0; i < hook->n_watchers; ++i) {
        if (is_own_watcher(hook->watchers[i], self)) return true;
    }
    return false;
}

bool has_other_matcher(const evt_hook *hook, const matcher *self) {
    for (uint64_t i = 0; i < hook->n_watchers; ++i) {
        if (is_matcher_watcher(hook->watchers[i]) && hook->watchers[i].user != self) return true;
    }
    return false;
}

// Appends this matcher's watcher; false when it is there already or the
// array cannot grow.
bool add_watcher(evt_hook *hook, matcher *self) {
    if (has_watcher(hook, self)) return false;
    auto *grown = static_cast<evt_hook_watcher *>(
        std::realloc(hook->watchers, (hook->n_watchers + 1) * sizeof(evt_hook_watcher)));
    if (grown == nullptr) return false;
    grown[hook->n_watchers] = evt_hook_watcher{EVT_WATCHER_MATCHER, 0, c_matcher_on_engine_message, self};
    hook->watchers = grown;
    ++hook->n_watchers;
    return true;
}

// Removes the first watcher of this matcher; a hook without one is left alone.
void remove_watcher(evt_hook *hook, const matcher *self) {
    uint64_t index = 0;
    while (index < hook->n_watchers && !is_own_watcher(hook->watchers[index], self)) ++index;
    if (index == hook->n_watchers) return;
    std::memmove(hook->watchers + index, hook->watchers + index + 1,
                 (hook->n_watchers - index - 1) * sizeof(evt_hook_watcher));
    if (--hook->n_watchers == 0) {
        std::free(hook->watchers);
        hook->watchers = nullptr;
        return;
    }
    auto *shrunk =
        static_cast<evt_hook_watcher *>(std::realloc(hook->watchers, hook->n_watchers * sizeof(evt_hook_watcher)));
    if (shrunk != nullptr) hook->watchers = shrunk;
}

bool has_handlers(PyObject *hook_obj) {
    PyObject *handlers = reinterpret_cast<EventHookObject *>(hook_obj)->handlers;
    return handlers != nullptr && PyList_Check(handlers) && PyList_GET_SIZE(handlers) > 0;
}

// Takes the binding's watchers off the first `watched` hooks, pops the keys
// it filed whose value is still its own hook object, frees the record and
// only then drops its references, any of which may run Python.
void detach(matcher *self, matcher_binding *binding, int watched) {
    for (int i = 0; i < watched; ++i) remove_watcher(*hook_slots(binding, i).hook, self);
    PyObject *const others[] = {binding->order_topic_obj, binding->report_topic_obj, binding->md_class,
                                binding->instruction_class, binding->md_type, binding->logger, binding->engine_obj};
    PyObject *held[kTopicCount + std::size(others)];
    int n_held = 0;
    for (int i = 0; i < kTopicCount; ++i) {
        const HookSlots slots = hook_slots(binding, i);
        if (*slots.hook_obj == nullptr) continue;
        if (binding->inserted[i]) {
            byte_map *map = map_of(binding, *slots.topic);
            bool present = false;
            if (filed_value(map, *slots.topic, &present) == *slots.hook_obj && present) {
                // Handlers registered on the filed hook meanwhile keep it: the
                // map keeps the key and, as its value, the binding's reference.
                if (has_handlers(*slots.hook_obj)) continue;
                uint8_t popped[BYTE_MAP_VALUE_COPY];
                c_map_pop(map, (*slots.topic)->key, key_length(*slots.topic), nullptr, popped);
            }
        }
        held[n_held++] = *slots.hook_obj;
    }
    for (PyObject *object : others) held[n_held++] = object;
    std::free(binding);
    for (int i = 0; i < n_held; ++i) Py_XDECREF(held[i]);
}

// Files the hook object of topic `index` under its key, or, when the key is
// taken by a hook of the same class that no other matcher watches, adopts
// that hook instead. Either way the binding holds one reference to the hook
// object it uses.
bool file_hook(const matcher *self, matcher_binding *binding, int index, PyObject *template_hook_obj,
               evt_hook *template_hook) {
    const HookSlots slots = hook_slots(binding, index);
    const evt_topic *topic = *slots.topic;
    byte_map *map = map_of(binding, topic);
    bool present = false;
    PyObject *filed = filed_value(map, topic, &present);
    if (!present) {
        if (c_map_set(map, topic->key, key_length(topic), &template_hook_obj) != BYTE_MAP_OK) return false;
        *slots.hook_obj = Py_NewRef(template_hook_obj);
        *slots.hook = template_hook;
        binding->inserted[index] = 1;
        return true;
    }
    if (filed == nullptr || !PyObject_TypeCheck(filed, Py_TYPE(template_hook_obj))) return false;
    evt_hook *hook = reinterpret_cast<EventHookObject *>(filed)->hook_ptr;
    // One bound matcher per instrument and engine: two on one hook would
    // share it, and either could free the other while a message is delivered.
    if (hook == nullptr || has_other_matcher(hook, self)) return false;
    *slots.hook_obj = Py_NewRef(filed);
    *slots.hook = hook;
    return true;
}

bool is_class(PyObject *object) { return object != nullptr && PyType_Check(object); }

bool template_complete(const matcher_binding *t) {
    return t->engine != nullptr && t->exact_map != nullptr && t->pattern_map != nullptr &&
           t->launch_topic != nullptr && t->cancel_topic != nullptr && t->realtime_topic != nullptr &&
           t->launch_hook != nullptr && t->cancel_hook != nullptr && t->realtime_hook != nullptr &&
           t->launch_hook_obj != nullptr && t->cancel_hook_obj != nullptr && t->realtime_hook_obj != nullptr &&
           t->engine_obj != nullptr && is_class(t->instruction_class) && is_class(t->md_type);
}

// The binding keeps its trusted classes as objects; bind checked they are classes.
md_variant *record_of(PyObject *object, PyObject *cls) {
    return crossdesk::record_of(object, reinterpret_cast<PyTypeObject *>(cls));
}

md_instruction *instruction_of(PyObject *object, PyObject *cls) {
    return crossdesk::instruction_of(object, reinterpret_cast<PyTypeObject *>(cls));
}

// A new reference to kwargs[name], or null (no error left) when absent.
PyObject *keyword(PyObject *kwargs, PyObject *name) {
    PyObject *value = PyDict_GetItemWithError(kwargs, name);  // borrowed
    if (value == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    return Py_NewRef(value);
}

// Keeps the matcher's owner alive for a scope.
class OwnerHold {
public:
    explicit OwnerHold(const matcher *self) : owner_(self->host.owner), release_(self->host.release) {
        if (owner_ != nullptr && self->host.retain != nullptr && release_ != nullptr) {
            self->host.retain(owner_);
        } else {
            owner_ = nullptr;
        }
    }
    ~OwnerHold() {
        if (owner_ != nullptr) release_(owner_);
    }
    OwnerHold(const OwnerHold &) = delete;
    OwnerHold &operator=(const OwnerHold &) = delete;

private:
    void *owner_;
    void (*release_)(void *) noexcept;
};

// Reports the first drop of a burst through the binding's logger; the logger
// runs Python, so nothing of the binding is read after it.
void note_drop(matcher *self, const char *ticker) {
    matcher_binding *binding = self->binding;
    if (binding == nullptr || binding->dropping) return;
    binding->dropping = 1;
    if (binding->logger == nullptr || binding->logger == Py_None) return;
    Ref logger = Ref::borrow(binding->logger);
    Ref text = Ref::steal(PyUnicode_FromFormat(kDropText, ticker != nullptr ? ticker : ""));
    if (text) Ref::steal(PyObject_CallMethodOneArg(logger.get(), g_error_name, text.get()));
    PyErr_Clear();
}

// Makes the message and puts it on the engine's queue: 0, or -6 with no
// error left (no memory, no engine, a full queue).
int publish(matcher *self, PyObject *topic_obj, PyObject *name, PyObject *value, const char *ticker) {
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs || PyDict_SetItem(kwargs.get(), name, value) < 0) {
        PyErr_Clear();
        return MATCHER_NO_MEMORY;
    }
    evt_message_payload *payload = c_evt_pypayload_new(topic_obj, kwargs.get(), self->allocator);
    kwargs = Ref();
    if (payload == nullptr) {
        PyErr_Clear();
        return MATCHER_NO_MEMORY;
    }
    matcher_binding *binding = self->binding;
    const bool has_queue = binding != nullptr && binding->engine != nullptr;
    if (has_queue && c_evt_engine_enqueue(binding->engine, payload) == 0) {
        binding->dropping = 0;
        return MATCHER_OK;
    }
    payload->release(payload);
    if (has_queue) note_drop(self, ticker);  // the queue was full
    PyErr_Clear();
    return MATCHER_NO_MEMORY;
}

const char *ticker_of(const md_variant *record) { return record != nullptr ? record->meta.ticker : nullptr; }

}  // namespace

int c_matcher_bind(matcher *self, const matcher_binding *binding_template) noexcept {
    if (self == nullptr || binding_template == nullptr) return MATCHER_NULL_ARGUMENT;
    if (self->binding != nullptr) return MATCHER_DUPLICATE;
    if (!template_complete(binding_template)) return MATCHER_NULL_ARGUMENT;
    // Python runs here, before anything is changed: an import may even bind
    // this matcher meanwhile. The class imported is only the target of
    // from_bytes; bus objects are checked against the template's classes.
    Ref md_class;
    {
        runtime::PendingExceptionGuard keep;
        if (runtime::intern_names(kNames) < 0) return MATCHER_NO_MEMORY;
        md_class = Ref::steal(runtime::import_from("vantorra.base.datumcore.datumcore", "MarketData"));
        if (!md_class) return MATCHER_NO_MEMORY;
        if (!PyType_Check(md_class.get())) return MATCHER_NO_MEMORY;
    }
    if (self->binding != nullptr) return MATCHER_DUPLICATE;

    auto *binding = static_cast<matcher_binding *>(std::calloc(1, sizeof(matcher_binding)));
    if (binding == nullptr) return MATCHER_NO_MEMORY;
    *binding = *binding_template;
    binding->launch_hook_obj = binding->cancel_hook_obj = binding->realtime_hook_obj = nullptr;
    binding->md_class = nullptr;
    std::memset(binding->inserted, 0, sizeof binding->inserted);
    binding->dropping = 0;
    Py_INCREF(binding->engine_obj);
    Py_INCREF(binding->instruction_class);
    Py_INCREF(binding->md_type);
    Py_XINCREF(binding->logger);
    Py_XINCREF(binding->order_topic_obj);
    Py_XINCREF(binding->report_topic_obj);

    PyObject *const template_hook_objs[kTopicCount] = {binding_template->launch_hook_obj,
                                                       binding_template->cancel_hook_obj,
                                                       binding_template->realtime_hook_obj};
    evt_hook *const template_hooks[kTopicCount] = {binding_template->launch_hook, binding_template->cancel_hook,
                                                   binding_template->realtime_hook};
    for (int i = 0; i < kTopicCount; ++i) {
        if (!file_hook(self, binding, i, template_hook_objs[i], template_hooks[i])) {
            detach(self, binding, 0);
            return MATCHER_NO_MEMORY;
        }
    }
    for (int i = 0; i < kTopicCount; ++i) {
        if (!add_watcher(*hook_slots(binding, i).hook, self)) {
            detach(self, binding, i);
            return MATCHER_NO_MEMORY;
        }
    }
    binding->md_class = md_class.release();
    self->binding = binding;
    return MATCHER_OK;
}

int c_matcher_unbind(matcher *self) noexcept {
    if (self == nullptr || self->binding == nullptr) return MATCHER_NULL_ARGUMENT;
    matcher_binding *binding = self->binding;
    self->binding = nullptr;
    detach(self, binding, kTopicCount);
    return MATCHER_OK;
}

int c_matcher_traverse_binding(const matcher *self, visitproc visit, void *arg) noexcept {
    if (self != nullptr && self->binding != nullptr) {
        Py_VISIT(self->binding->engine_obj);
    }
    return 0;
}

void c_matcher_on_engine_message(evt_message_payload *payload, void *user) noexcept {
    auto *self = static_cast<matcher *>(user);
    if (self == nullptr || self->binding == nullptr || payload == nullptr || payload->data == nullptr ||
        payload->topic == nullptr) {
        return;
    }
    PyObject *kwargs = static_cast<evt_pypayload *>(payload->data)->kwargs;
    if (kwargs == nullptr || !PyDict_Check(kwargs)) return;
    runtime::PendingExceptionGuard keep;
    const OwnerHold owner(self);
    const matcher_binding *binding = self->binding;
    const bool cancel = same_topic(payload->topic, binding->cancel_topic);
    const bool launch = !cancel && same_topic(payload->topic, binding->launch_topic);
    // The lookup may compare keys in Python: the binding is read again after it.
    Ref value = Ref::steal(keyword(kwargs, cancel || launch ? g_order_name : g_market_data_name));
    binding = self->binding;
    if (!value || binding == nullptr) return;
    if (cancel || launch) {
        md_instruction *record = instruction_of(value.get(), binding->instruction_class);
        if (record == nullptr) return;
        if (cancel) {
            c_matcher_cancel_order(self, &record->order_id);
        } else {
            c_matcher_launch_order(self, record, value.get());
        }
        return;
    }
    if (const md_variant *record = record_of(value.get(), binding->md_type)) c_matcher_on_market_data(self, record);
}

int c_matcher_publish_report(matcher *self, md_report *report) noexcept {
    if (self == nullptr || self->binding == nullptr || report == nullptr) return MATCHER_NULL_ARGUMENT;
    runtime::PendingExceptionGuard keep;
    const auto *record = reinterpret_cast<const md_variant *>(report);
    const size_t size = vantorra::byte_form::serialized_size(record);
    auto *buffer = static_cast<uint8_t *>(PyMem_Malloc(size));
    if (buffer == nullptr) return MATCHER_NO_MEMORY;
    c_md_serialize(record, buffer);
    Ref image = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(buffer),
                                                     static_cast<Py_ssize_t>(size)));
    PyMem_Free(buffer);
    if (!image) return MATCHER_NO_MEMORY;
    Ref md_class = Ref::borrow(self->binding->md_class);
    Ref report_obj = Ref::steal(PyObject_CallMethodOneArg(md_class.get(), g_from_bytes_name, image.get()));
    image = Ref();
    if (!report_obj) return MATCHER_NO_MEMORY;
    // from_bytes ran Python.
    const matcher_binding *binding = self->binding;
    if (binding == nullptr || binding->report_topic == nullptr || binding->report_topic_obj == nullptr) {
        return MATCHER_NULL_ARGUMENT;
    }
    if (self->allocator == nullptr) return MATCHER_NO_MEMORY;
    Ref topic = Ref::borrow(binding->report_topic_obj);
    return publish(self, topic.get(), g_report_name, report_obj.get(), report->meta.ticker);
}

void c_matcher_publish_order(matcher *self, void *order_obj) noexcept {
    auto *order = static_cast<PyObject *>(order_obj);
    if (self == nullptr || order == nullptr || self->allocator == nullptr) return;
    const matcher_binding *binding = self->binding;
    if (binding == nullptr || binding->order_topic == nullptr || binding->order_topic_obj == nullptr) return;
    runtime::PendingExceptionGuard keep;
    Ref topic = Ref::borrow(binding->order_topic_obj);
    const char *ticker = ticker_of(record_of(order, binding->instruction_class));
    publish(self, topic.get(), g_order_name, order, ticker);
}

evt_message_payload *c_evt_pypayload_new(PyObject *topic, PyObject *kwargs, allocator_protocol *allocator) noexcept {
    if (topic == nullptr) {
        PyErr_SetString(PyExc_ValueError, "topic must not be NULL");
        return nullptr;
    }
    if (kwargs == Py_None) kwargs = nullptr;
    if (kwargs != nullptr && !PyDict_Check(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "kwargs must be dict");
        return nullptr;
    }
    c_evt_pypayload_init_constants();
    auto *payload = static_cast<evt_message_payload *>(c_ap_request(sizeof(evt_message_payload), allocator));
    if (payload == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    PyObject *given = kwargs != nullptr ? kwargs : PY_EMPTY_KWARGS;
    PyObject *topic_kwargs = PyDict_Copy(given);
    if (topic_kwargs == nullptr || PyDict_SetDefault(topic_kwargs, PY_TOPIC_FIELD_NAME, topic) == nullptr) {
        Py_XDECREF(topic_kwargs);
        c_ap_free(payload);
        return nullptr;
    }
    payload->body = evt_pypayload{Py_NewRef(topic), Py_NewRef(PY_EMPTY_ARGS), Py_NewRef(given), topic_kwargs};
    payload->data = &payload->body;
    payload->topic = reinterpret_cast<TopicObject *>(topic)->topic_ptr;
    payload->release = c_evt_pypayload_free;
    return payload;
}

void c_evt_pypayload_free(evt_message_payload *payload) noexcept {
    if (payload == nullptr) return;
    evt_pypayload body = payload->body;
    c_ap_free(payload);
    evt_pypayload_clear(&body);
}

int c_evt_engine_enqueue(evt_engine *engine, evt_message_payload *payload) noexcept {
    if (engine == nullptr || payload == nullptr) return -1;
    return evt_engine_push(engine, payload) ? 0 : -1;
}
