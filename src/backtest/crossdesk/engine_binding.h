// The simulated exchange bound to an event engine's C structures: the
// matcher's three hooks filed in the engine's hook maps, its watcher on each
// C hook, and fills published as messages on the engine's queue without
// Python handlers. DirOvezeEx.register fills the template from Python
// objects; everything here runs under the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>

#include "abi/allocator_protocol.h"
#include "abi/byte_map.h"
#include "abi/evt_engine.h"
#include "backtest/matcher/matcher.h"

extern "C" {

// Calloc'd by bind from a caller's template of the same layout, freed by
// unbind. "Borrowed" pointers stay valid because `engine_obj` and the hook
// and topic objects are held.
struct matcher_binding {
    evt_engine *engine;     // borrowed: the engine's queue
    byte_map *exact_map;    // borrowed: exact topic key -> EventHook
    byte_map *pattern_map;  // borrowed: pattern topic key -> EventHook
    evt_topic *launch_topic;  // borrowed
    evt_hook *launch_hook;    // borrowed: the C hook holding this matcher's watcher
    PyObject *launch_hook_obj;  // one reference: the EventHook whose C hook is launch_hook
    evt_topic *cancel_topic;
    evt_hook *cancel_hook;
    PyObject *cancel_hook_obj;
    evt_topic *realtime_topic;
    evt_hook *realtime_hook;
    PyObject *realtime_hook_obj;
    evt_topic *order_topic;
    PyObject *order_topic_obj;   // one reference
    evt_topic *report_topic;
    PyObject *report_topic_obj;  // one reference
    PyObject *md_class;  // datumcore's MarketData, one reference; set by bind, NULL in a template
    // Kept by bind as well, after the fields above:
    PyObject *engine_obj;         // the Orvane object, one reference: keeps queue, maps and hooks alive
    // The record classes the watcher trusts: those the owner imported and
    // checked at load (a module attribute may since have been replaced).
    PyObject *instruction_class;  // orderkit's TradeInstruction, one reference
    PyObject *logger;             // one reference: where dropped messages are reported
    PyObject *md_type;            // datumcore's MarketData, one reference
    uint8_t inserted[3];  // launch, cancel, real-time: bind filed the hook object under the key
    uint8_t dropping;     // inside a burst of messages dropped on a full queue
};

// 0; -1 NULL argument or incomplete template (the trusted classes must be
// classes; nothing changed); -2 already bound; -6 allocation, map, import or
// watcher failure, or a key whose hook another matcher already watches (one
// bound matcher per instrument and engine; everything undone).
int c_matcher_bind(matcher *self, const matcher_binding *binding_template) noexcept;
// 0, or -1 when NULL or unbound.
int c_matcher_unbind(matcher *self) noexcept;
// Visits the references a binding holds that can close a cycle through its
// owner (the engine object); 0 or the visitor's result. For the owner's
// tp_traverse.
int c_matcher_traverse_binding(const matcher *self, visitproc visit, void *arg) noexcept;
// The watcher the engine calls for every message on the three hooks
// (user = the matcher). Never raises, never leaves an error set.
void c_matcher_on_engine_message(evt_message_payload *payload, void *user) noexcept;
// A copy of the report on the report topic: 0, -1 (unbound, NULL), -6.
int c_matcher_publish_report(matcher *self, md_report *report) noexcept;
// The live order object on the order topic; failures are cleared.
void c_matcher_publish_order(matcher *self, void *order_obj) noexcept;

// A message over `topic` (a Topic object) with the keywords `kwargs` (a dict
// or None), its block from `allocator`; NULL with an exception set.
evt_message_payload *c_evt_pypayload_new(PyObject *topic, PyObject *kwargs, allocator_protocol *allocator) noexcept;
// The release of those messages: drops the body's references, frees the block.
void c_evt_pypayload_free(evt_message_payload *payload) noexcept;
// 0 when stored; -1 when the queue is full (counted in `dropped`; the
// payload stays with the caller, who releases it after the call).
int c_evt_engine_enqueue(evt_engine *engine, evt_message_payload *payload) noexcept;

}  // extern "C"
