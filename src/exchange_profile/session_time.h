// SessionTime and SessionTimeRange inside venuecal: the class objects, their C
// method tables, and the entries the other classes of the module build on.
#pragma once

#include <Python.h>

#include <cstdint>

#include "abi/session_records.h"
#include "abi/session_time_objects.h"

namespace vantorra::exchange_profile {

extern PyTypeObject SessionTimeType;
extern PyTypeObject SessionTimeRangeType;
extern SessionTimeMethods kSessionTimeMethods;
extern SessionTimeRangeMethods kSessionTimeRangeMethods;

// c_from_header of each table: a new base-class object over header. owner 0 makes a
// view; a view into a block already registered with the record keeper keeps
// that block alive. An owner making the first view of its own block registers
// it: record_keeper::attach_view(view, pointer, block, size) after this call.
// New reference, or null with an exception.
PyObject *session_time_from_header(session_time_t *header, int owner) noexcept;
PyObject *session_time_range_from_header(session_time_range_t *header, int owner) noexcept;

// The record as the constructor fills it: the clock fields, then elapsed
// seconds and phase under the active profile (raw seconds and phase 0 without one).
void session_time_fill(session_time_t *record, uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond);

// The record of a SessionTime, or null with ValueError "SessionTime has no record".
session_time_t *session_time_record(PyObject *self);

// SessionTimeRange(start, end) of two SessionTime objects (base class).
PyObject *session_time_range_make(PyObject *start, PyObject *end);

// type(object).__name__ as a new reference.
inline PyObject *type_name_of(PyObject *object) { return PyType_GetName(Py_TYPE(object)); }

// Readies both classes and binds them as module attributes, in this order.
int ready_session_time_classes(PyObject *module);

}  // namespace vantorra::exchange_profile
