// Delivery of the engine's messages: the payload put() builds, the walk of
// a message over the hooks of both maps (each hook's C watchers, then its
// Python handlers) and the release of messages left queued. Shared by
// drain() and the consumer thread; every call needs the interpreter lock.
#pragma once

#include <Python.h>

#include "abi/evt_engine.h"
#include "abi/orvane_objects.h"

namespace orvane {

// Set once by runcore's start-up: signalet's EventHook, the empty tuple the
// handlers are called with, and "topic".
struct DeliveryNames {
    PyTypeObject *event_hook_type;
    PyObject *empty_args;
    PyObject *topic_name;
};
extern DeliveryNames g_delivery;

// Makes the names other than the hook type; 0, or -1 with an exception set.
int init_delivery(PyTypeObject *event_hook_type);

inline EventHookObject *as_hook(PyObject *hook) { return reinterpret_cast<EventHookObject *>(hook); }

// A map value: the EventHook object (borrowed), stored as the pointer itself.
PyObject *stored_hook(const void *value);

// A message on the Topic `topic` carrying `kwargs` (a dict, reference
// taken over), in the payload layout the exchange binding builds too, with a
// release of its own. NULL with an exception set.
evt_message_payload *new_payload(PyObject *topic, PyObject *kwargs);

// Delivers one message (the caller releases it): the hook under its key in
// the exact map, then every pattern hook whose topic takes it, in filing
// order. -1 with the exception set when a handler raised.
int deliver(OrvaneObject *self, evt_message_payload *payload);

// Releases every queued message undelivered.
void release_queued(OrvaneObject *self);

}  // namespace orvane
