// Object layout and C method table of topicloom's TopicSet: importers check
// its size, read the topic fields by position and call the slots by position.
#pragma once

#include <Python.h>

#include <cstddef>

struct TopicSetObject;

struct TopicSetMethods {
    // The real-time topic of a record object (a Topic, or None from a
    // replacement); NULL with an exception set.
    PyObject *(*push)(TopicSetObject *self, PyObject *market_data, int skip_dispatch) noexcept;
    // The fields of a concrete real-time topic as a dict (or None from a
    // replacement); NULL with an exception set.
    PyObject *(*parse)(TopicSetObject *self, PyObject *topic, int skip_dispatch) noexcept;
};

struct TopicSetObject {
    PyObject_HEAD
    TopicSetMethods *methods;
    PyObject *dict;  // the instance dictionary
    // Topic objects, or None after the garbage collector cleared the set.
    PyObject *on_order;
    PyObject *on_report;
    PyObject *eod;
    PyObject *eod_done;
    PyObject *bod;
    PyObject *bod_done;
    PyObject *launch_order;
    PyObject *cancel_order;
    PyObject *realtime;
    PyObject *push_topic_map;  // ticker -> {type code: Topic}
};

static_assert(offsetof(TopicSetObject, methods) == 16);
static_assert(offsetof(TopicSetObject, dict) == 24);
static_assert(offsetof(TopicSetObject, on_order) == 32);
static_assert(offsetof(TopicSetObject, launch_order) == 80);
static_assert(offsetof(TopicSetObject, cancel_order) == 88);
static_assert(offsetof(TopicSetObject, realtime) == 96);
static_assert(offsetof(TopicSetObject, push_topic_map) == 104);
static_assert(sizeof(TopicSetObject) == 112);
static_assert(sizeof(TopicSetMethods) == 2 * sizeof(void *));
