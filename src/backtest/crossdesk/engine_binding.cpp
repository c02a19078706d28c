// The event-engine binding (to be written): every entry refuses for now.
#include "backtest/crossdesk/engine_binding.h"

int c_matcher_bind(matcher *, const matcher_binding *) noexcept { return MATCHER_NULL_ARGUMENT; }
int c_matcher_unbind(matcher *) noexcept { return MATCHER_NULL_ARGUMENT; }
void c_matcher_on_engine_message(evt_message_payload *, void *) noexcept {}
int c_matcher_publish_report(matcher *, md_report *) noexcept { return MATCHER_NULL_ARGUMENT; }
void c_matcher_publish_order(matcher *, void *) noexcept {}
evt_message_payload *c_evt_pypayload_new(PyObject *, PyObject *, allocator_protocol *) noexcept {
    PyErr_SetString(PyExc_NotImplementedError, "not yet");
    return nullptr;
}
void c_evt_pypayload_free(evt_message_payload *) noexcept {}
int c_evt_engine_enqueue(evt_engine *, evt_message_payload *) noexcept { return -1; }
