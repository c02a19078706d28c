// The engine's consumer thread.
#include "platform/orvane/consumer_thread.h"

#include <new>
#include <exception>
#include <thread>

#include "platform/orvane/engine_delivery.h"
#include "platform/orvane/event_queue.h"

namespace orvane {
namespace {

// The consumer thread behind OrvaneObject.reserved_ptr while started.
struct ConsumerThread {
    std::thread thread;
    bool stop = false;  // read and written under the queue lock
};

ConsumerThread *consumer_of(OrvaneObject *self) { return static_cast<ConsumerThread *>(self->reserved_ptr); }

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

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
    while (wait_for_message(queue, &consumer->stop)) {
        if (interpreter_finalizing()) {
            return;  // no interpreter lock to be had: the messages stay queued
        }
        const PyGILState_STATE state = PyGILState_Ensure();
        evt_message_payload *payload = dequeue(queue, &consumer->stop);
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

bool on_thread(const ConsumerThread *consumer) {
    return consumer->thread.get_id() == std::this_thread::get_id();
}

}  // namespace

int start_consumer(OrvaneObject *self) {
    if (self->reserved_ptr != nullptr) {
        return 0;  // already running
    }
    auto *consumer = new (std::nothrow) ConsumerThread;
    if (consumer == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    try {
        consumer->thread = std::thread(consume, self, consumer);
    } catch (const std::exception &error) {  // system_error, or bad_alloc for the thread's state
        delete consumer;
        PyErr_Format(PyExc_RuntimeError, "cannot start the consumer thread: %s", error.what());
        return -1;
    }
    self->reserved_ptr = consumer;
    self->active = 1;
    return 0;
}

bool on_consumer_thread(OrvaneObject *self) {
    const ConsumerThread *consumer = consumer_of(self);
    return consumer != nullptr && on_thread(consumer);
}

void end_consumer(OrvaneObject *self) {
    ConsumerThread *consumer = consumer_of(self);
    if (consumer == nullptr) {
        return;
    }
    self->reserved_ptr = nullptr;
    self->active = 0;
    set_stop(self->engine_ptr, &consumer->stop, true);
    if (on_thread(consumer)) {
        consumer->thread.detach();
    } else {
        Py_BEGIN_ALLOW_THREADS
        consumer->thread.join();
        Py_END_ALLOW_THREADS
    }
    delete consumer;
}

}  // namespace orvane
