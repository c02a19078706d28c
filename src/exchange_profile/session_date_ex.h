// SessionDateEx: a standalone date-like wrapper around one session_date_t.
#pragma once

#include <Python.h>

#include "abi/session_date_objects.h"

namespace vantorra::exchange_profile {

extern PyTypeObject SessionDateExType;
extern SessionDateExMethods kSessionDateExMethods;

int ready_session_date_ex(PyObject *module);

// The C method table's c_from_header: a new SessionDateEx (never a subclass)
// over `header`, unchecked.
SessionDateExObject *session_date_ex_from_header(session_date_t *header, int32_t owner) noexcept;

inline bool is_session_date_ex(PyObject *object) { return PyObject_TypeCheck(object, &SessionDateExType); }

}  // namespace vantorra::exchange_profile
