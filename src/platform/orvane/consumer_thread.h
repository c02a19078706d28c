// The engine's consumer thread: it waits for messages without the
// interpreter lock and delivers each with it, as drain() does.
#pragma once

#include <Python.h>

#include "abi/orvane_objects.h"

namespace orvane {

// Starts the thread unless one runs; its state goes to `reserved_ptr`.
// 0, or -1 with an exception set.
int start_consumer(OrvaneObject *self);

// Whether the caller runs on the engine's consumer thread.
bool on_consumer_thread(OrvaneObject *self);

// Stops and joins the consumer thread (with the interpreter lock released)
// when there is one. From the consumer thread itself (its last reference
// dropped there) the thread is let go instead; it touches nothing after.
// The messages still queued stay for the caller to release.
void end_consumer(OrvaneObject *self);

}  // namespace orvane
