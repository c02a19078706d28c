// Object layouts of the event-bus stand-in's classes as other modules read
// them by position: themelet's Topic, runcore's engine classes Orvane and
// OrvaneEx. Every engine is made with its queue and both hook maps.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/evt_topics.h"

struct evt_engine;
struct byte_map;

// The topic record at 24 is read by position.
struct TopicObject {
    PyObject_HEAD
    PyObject *text;  // the key as a str, made on first use
    evt_topic *topic_ptr;
    Py_hash_t hash;  // -1 until computed
};

struct OrvaneObject {
    PyObject_HEAD
    void *methods;               // no C method table
    evt_engine *engine_ptr;      // the message queue
    byte_map *exact_hook_map;    // hooks of exact topics, by key; each value one EventHook reference
    byte_map *pattern_hook_map;  // hooks of topics with wildcards, by key; the same
    void *reserved_ptr;          // the engine's own consumer-thread state; NULL when not started
    int32_t active;              // non-zero once started
    int32_t reserved;
    PyObject *hook_arg;          // passed to every EventHook made for the engine; None
    PyObject *reserved_ref;      // NULL
};

struct OrvaneExObject {
    OrvaneObject base;
    PyObject *reserved_ref;      // NULL
};

static_assert(offsetof(TopicObject, topic_ptr) == 24);
static_assert(sizeof(TopicObject) == 40);
static_assert(offsetof(OrvaneObject, engine_ptr) == 24);
static_assert(offsetof(OrvaneObject, exact_hook_map) == 32);
static_assert(offsetof(OrvaneObject, pattern_hook_map) == 40);
static_assert(offsetof(OrvaneObject, hook_arg) == 64);
static_assert(sizeof(OrvaneObject) == 80);
static_assert(sizeof(OrvaneExObject) == 88);
