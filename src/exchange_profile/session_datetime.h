// SessionDateTime inside venuecal: the class object, its C method table and
// the readying step of the module.
#pragma once

#include <Python.h>

#include "abi/session_datetime_objects.h"

namespace vantorra::exchange_profile {

extern PyTypeObject SessionDateTimeType;
extern SessionDateTimeMethods kSessionDateTimeMethods;

// c_from_header: a new SessionDateTime (never a subclass) over `header`; its `time`
// and `date` views are made on first access. A null header gives an object
// without a record.
// Owner 1 hands the record over, also on failure. New reference, or null with
// an exception.
PyObject *session_datetime_from_header(session_datetime_t *header, int32_t owner) noexcept;

// Readies the class and binds it as a module attribute. Needs the session-time
// and session-date classes and g_datetime_api.
int ready_session_datetime_class(PyObject *module);

}  // namespace vantorra::exchange_profile
