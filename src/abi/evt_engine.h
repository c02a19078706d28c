// The event engine's C structures as the engine (the event-bus stand-in) and
// the simulated exchange's binding both read and write them: the bounded
// message queue, the message payload with its Python body, and the C hooks
// with their watchers. One header for both sides, pinned by static_assert.
#pragma once

#include <Python.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "abi/evt_topics.h"

extern "C" {

struct evt_message_payload;

// Called once when the consumer is done with a message (or at once by a
// producer that found the queue full); needs the interpreter lock.
typedef void (*evt_release_fn)(evt_message_payload *payload) noexcept;

// The Python body of a message; each field holds one reference.
struct evt_pypayload {
    PyObject *topic;         // the Topic object
    PyObject *args;          // the empty tuple
    PyObject *kwargs;        // the keyword dict passed in, or the shared empty dict
    PyObject *topic_kwargs;  // a copy of kwargs with "topic" set unless it was present
};

// Drops the body's four references (any may run Python), each field
// emptied before its reference goes.
inline void evt_pypayload_clear(evt_pypayload *body) noexcept {
    Py_CLEAR(body->topic);
    Py_CLEAR(body->args);
    Py_CLEAR(body->kwargs);
    Py_CLEAR(body->topic_kwargs);
}

// One message: a 64-byte allocator-protocol block, the body inside it.
struct evt_message_payload {
    void *data;          // the body: `body` of the same block
    evt_topic *topic;    // the C topic of body.topic
    uint64_t reserved;   // zero
    evt_release_fn release;
    evt_pypayload body;
};

// The bounded queue behind Orvane.engine_ptr, allocated with room for
// `capacity` slots after the header. Producers hold `lock` for one slot
// write and the wake-up only; they never call Python or allocate under it.
struct evt_engine {
    uint64_t capacity;
    uint64_t head;     // next slot to read
    uint64_t tail;     // next slot to write
    uint64_t count;    // messages queued; equal to capacity means full
    uint64_t dropped;  // messages refused because the queue was full (under lock)
    pthread_mutex_t lock;
    pthread_cond_t not_empty;
    // evt_message_payload *slots[capacity] follows at EVT_ENGINE_SLOTS_OFFSET
};

inline constexpr size_t EVT_ENGINE_SLOTS_OFFSET = 128;

inline evt_message_payload **evt_engine_slots(evt_engine *engine) noexcept {
    return reinterpret_cast<evt_message_payload **>(reinterpret_cast<char *>(engine) + EVT_ENGINE_SLOTS_OFFSET);
}

// The producers' enqueue: stores `payload` at the tail and wakes the
// consumer; false when the queue is full, the refusal counted in `dropped`
// (the payload stays with the caller, to release outside the lock).
inline bool evt_engine_push(evt_engine *engine, evt_message_payload *payload) noexcept {
    pthread_mutex_lock(&engine->lock);
    const bool stored = engine->count < engine->capacity;
    if (stored) {
        evt_engine_slots(engine)[engine->tail] = payload;
        ++engine->count;
        engine->tail = (engine->tail + 1) % engine->capacity;
        pthread_cond_signal(&engine->not_empty);
    } else {
        ++engine->dropped;
    }
    pthread_mutex_unlock(&engine->lock);
    return stored;
}

// Watcher types; the simulated exchange's watchers are type 12.
inline constexpr uint32_t EVT_WATCHER_MATCHER = 12;

typedef void (*evt_watcher_fn)(evt_message_payload *payload, void *user) noexcept;

struct evt_hook_watcher {
    uint32_t type;
    uint32_t padding;
    evt_watcher_fn fn;
    void *user;
};

// The C hook behind EventHook.hook_ptr. `watchers` lives on the C heap
// (malloc/realloc/free): the binding grows and shrinks it in place.
struct evt_hook {
    evt_topic *topic;  // the hook's topic, borrowed from its EventHook's Topic
    evt_hook_watcher *watchers;  // NULL when empty
    uint64_t n_watchers;
};

// signalet's EventHook object; importers read `hook_ptr` by position.
struct EventHookObject {
    PyObject_HEAD
    void *methods;       // no C method table
    evt_hook *hook_ptr;  // owned: freed with the object
    PyObject *topic;     // the Topic object
    PyObject *hook_arg;  // the engine's hook_arg given at creation
    PyObject *handlers;  // list of Python handlers, called with the message's keywords
    PyObject *reserved;  // NULL
};

}  // extern "C"

static_assert(offsetof(evt_pypayload, topic) == 0);
static_assert(offsetof(evt_pypayload, args) == 8);
static_assert(offsetof(evt_pypayload, kwargs) == 16);
static_assert(offsetof(evt_pypayload, topic_kwargs) == 24);
static_assert(sizeof(evt_pypayload) == 32);
static_assert(offsetof(evt_message_payload, data) == 0);
static_assert(offsetof(evt_message_payload, topic) == 8);
static_assert(offsetof(evt_message_payload, release) == 24);
static_assert(offsetof(evt_message_payload, body) == 32);
static_assert(sizeof(evt_message_payload) == 64);

// glibc x86-64 and aarch64 sizes: the mutex fits its 40 bytes, the
// condition takes 48 and pushes the slots to 128.
static_assert(sizeof(pthread_mutex_t) <= 40);
static_assert(sizeof(pthread_cond_t) <= 48);
static_assert(offsetof(evt_engine, capacity) == 0);
static_assert(offsetof(evt_engine, tail) == 16);
static_assert(offsetof(evt_engine, count) == 24);
static_assert(offsetof(evt_engine, lock) == 40);
static_assert(offsetof(evt_engine, not_empty) == 80);
static_assert(sizeof(evt_engine) <= EVT_ENGINE_SLOTS_OFFSET);

static_assert(sizeof(evt_hook_watcher) == 24);
static_assert(offsetof(evt_hook_watcher, type) == 0);
static_assert(offsetof(evt_hook_watcher, fn) == 8);
static_assert(offsetof(evt_hook_watcher, user) == 16);
static_assert(offsetof(evt_hook, watchers) == 8);
static_assert(offsetof(evt_hook, n_watchers) == 16);
static_assert(offsetof(EventHookObject, hook_ptr) == 24);
static_assert(sizeof(EventHookObject) == 64);
