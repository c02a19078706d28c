// The event engine's bounded message queue.
#include "platform/orvane/event_queue.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace orvane {
namespace {

// Holds the queue lock for one scope.
class QueueLock {
public:
    // The lock is held until the object leaves scope, so each early return in the functions below
    // unlocks it too. It is not re-entrant here: code running under it must not call back into
    // these functions.
    explicit QueueLock(evt_engine *queue) : queue_(queue) { pthread_mutex_lock(&queue_->lock); }
    ~QueueLock() { pthread_mutex_unlock(&queue_->lock); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

private:
    evt_engine *queue_;
};

}  // namespace

evt_engine *create_queue(uint64_t capacity) {
    constexpr uint64_t kSlotSize = sizeof(evt_message_payload *);
    // Dividing keeps the check itself from wrapping: a capacity that passes makes offset +
    // capacity * slot size at most SIZE_MAX, so malloc gets the true size.
    if (capacity == 0 || capacity > (SIZE_MAX - EVT_ENGINE_SLOTS_OFFSET) / kSlotSize) {
        return nullptr;
    }
    auto *queue = static_cast<evt_engine *>(std::malloc(EVT_ENGINE_SLOTS_OFFSET + capacity * kSlotSize));
    if (queue == nullptr) {
        return nullptr;
    }
    std::memset(queue, 0, EVT_ENGINE_SLOTS_OFFSET);  // the slots are written before they are read
    // Set after the memset, which would otherwise zero it; the modulo steps below divide by it.
    queue->capacity = capacity;
    if (pthread_mutex_init(&queue->lock, nullptr) != 0) {
        std::free(queue);
        return nullptr;
    }
    if (pthread_cond_init(&queue->not_empty, nullptr) != 0) {
        pthread_mutex_destroy(&queue->lock);
        std::free(queue);
        return nullptr;
    }
    return queue;
}

void destroy_queue(evt_engine *queue) {
    if (queue == nullptr) {
        return;
    }
    pthread_cond_destroy(&queue->not_empty);
    pthread_mutex_destroy(&queue->lock);
    std::free(queue);
}

bool enqueue(evt_engine *queue, evt_message_payload *payload) { return evt_engine_push(queue, payload); }

evt_message_payload *dequeue(evt_engine *queue, const bool *stop) {
    QueueLock hold(queue);
    if (queue->count == 0 || (stop != nullptr && *stop)) {
        return nullptr;
    }
    evt_message_payload *payload = evt_engine_slots(queue)[queue->head];
    // The head wraps at the end of the ring: with capacity 4, head 3 moves to 0. The slot keeps
    // its old pointer, and `count` decides what is live.
    queue->head = (queue->head + 1) % queue->capacity;
    --queue->count;
    return payload;
}

bool wait_for_message(evt_engine *queue, const bool *stop) {
    QueueLock hold(queue);
    // A wake-up proves nothing by itself: pthread_cond_wait may return spuriously, or another
    // reader may have emptied the queue. `stop` must not be NULL here, unlike in dequeue.
    while (queue->count == 0 && !*stop) {
        pthread_cond_wait(&queue->not_empty, &queue->lock);
    }
    // Stop wins over queued messages: with three waiting and the flag set, the answer is still
    // false.
    return !*stop;
}

void set_stop(evt_engine *queue, bool *stop, bool value) {
    QueueLock hold(queue);
    *stop = value;
    // As the flag changes under the lock, a waiter cannot slip between its test and its sleep and
    // miss this broadcast.
    pthread_cond_broadcast(&queue->not_empty);
}

int for_each_queued(evt_engine *queue, QueuedVisitor visit, void *user) {
    QueueLock hold(queue);
    for (uint64_t i = 0; i < queue->count; ++i) {
        // Counts from the head and wraps: capacity 4, head 3 and count 2 visit slots 3 and 0.
        if (const int result = visit(evt_engine_slots(queue)[(queue->head + i) % queue->capacity], user)) {
            return result;
        }
    }
    return 0;
}

uint64_t queued_count(evt_engine *queue) {
    QueueLock hold(queue);
    return queue->count;
}

uint64_t dropped_count(evt_engine *queue) {
    QueueLock hold(queue);
    return queue->dropped;
}

}  // namespace orvane
