// The event engine's bounded message queue (layout in abi/evt_engine.h):
// creation with room for its slots, the producers' enqueue, the reading side
// and the consumer's wait. Plain C++, no Python: the payloads' `release`
// needs the interpreter lock and is always called by the caller, outside
// the queue lock.
#pragma once

#include <cstdint>

#include "abi/evt_engine.h"

namespace orvane {

// An empty queue of `capacity` (at least 1) slots from malloc, its lock and
// condition initialised. NULL when the size overflows or no memory is left.
evt_engine *create_queue(uint64_t capacity);

// Destroys the lock and the condition and frees the queue; NULL does
// nothing. The queue must be empty: the payloads are the caller's to release.
void destroy_queue(evt_engine *queue);

// Stores `payload` at the tail and wakes the consumer; false when the queue
// is full, the refusal counted in `dropped`. The lock is held for the slot
// write and the wake-up only.
bool enqueue(evt_engine *queue, evt_message_payload *payload);

// Takes the oldest message, or NULL when the queue is empty or `*stop`
// (read under the lock, when given) is set.
evt_message_payload *dequeue(evt_engine *queue, const bool *stop = nullptr);

// The consumer's wait: blocks until a message is queued or `*stop` is set,
// both read under the lock. True when a message is there and `*stop` is not
// set.
bool wait_for_message(evt_engine *queue, const bool *stop);

// Sets `*stop` to `value` under the lock and wakes every waiter.
void set_stop(evt_engine *queue, bool *stop, bool value);

// Calls `visit` with each queued message, oldest first, under the lock,
// until it returns non-zero; that result, or 0.
using QueuedVisitor = int (*)(evt_message_payload *payload, void *user);
int for_each_queued(evt_engine *queue, QueuedVisitor visit, void *user);

// `count` and `dropped`, read under the lock.
uint64_t queued_count(evt_engine *queue);
uint64_t dropped_count(evt_engine *queue);

}  // namespace orvane
