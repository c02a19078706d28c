// SessionDateEx: a standalone date-like wrapper around one session_date_t.
#pragma once

#include <Python.h>

#include "abi/session_date_objects.h"

namespace vantorra::exchange_profile {

extern PyTypeObject SessionDateExType;
extern SessionDateExMethods g_session_date_ex_methods;

int ready_session_date_ex(PyObject *module);

// Slot 0: a new SessionDateEx (never a subclass) over `header`, unchecked.
SessionDateExObject *session_date_ex_from_header(session_date_t *header, int32_t owner);
// Slot 1: a view on the same record, or a subclass replacement's result.
PyObject *session_date_ex_fork(SessionDateExObject *self, int skip_dispatch);

inline bool is_session_date_ex(PyObject *object) { return PyObject_TypeCheck(object, &SessionDateExType); }

}  // namespace vantorra::exchange_profile
