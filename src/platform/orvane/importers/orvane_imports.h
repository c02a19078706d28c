// What modules take from the event-bus library (orvane) when they load: the
// topic, hook and engine classes of themelet, signalet and runcore, hookmesh's
// classes, the payload and allocator variables and the hook calls. Sizes and
// declaration texts are checked so that a missing or smaller class, or a
// missing capsule, fails the import. One list shared by all importers.
#pragma once

#include <Python.h>

namespace vantorra::orvane_imports {

// Strong references kept for the process; the other classes are only bound.
struct OrvaneClasses {
    PyTypeObject *topic = nullptr;       // themelet.Topic
    PyTypeObject *event_hook = nullptr;  // signalet.EventHook
    PyTypeObject *orvane = nullptr;      // runcore.Orvane
    PyTypeObject *orvane_ex = nullptr;   // runcore.OrvaneEx
};

// themelet's seven classes, signalet's three, runcore's two.
// 0, or -1 with the failing import's exception set.
int import_orvane_classes(OrvaneClasses &out);

// hookmesh's EventHookMap and OrvaneEx.
int import_hookmesh_classes();

// themelet's TOPIC_ALLOCATOR, signalet's EMPTY_ARGS, EMPTY_KWARGS and TOPIC_FIELD_NAME.
int import_orvane_variables();

// hookmesh's C_ORVANE and ORVANE.
int import_hookmesh_variables();

// themelet's get_internal_map and get_internal_topic, signalet's c_hook_enter and c_hook_exit.
int import_orvane_functions();

}  // namespace vantorra::orvane_imports
