// SessionDate: the datetime.date subclass carrying a session record, and the
// readying of the three session-date classes.
#pragma once

#include <Python.h>
#include <datetime.h>

#include "abi/session_date_objects.h"

namespace vantorra::exchange_profile {

extern PyTypeObject SessionDateType;
extern SessionDateMethods kSessionDateMethods;

// Readies SessionDate, SessionDateEx and SessionDateRange (in that order) and
// binds them in the module. Needs g_datetime_api.
int ready_session_date_classes(PyObject *module);

// The C method table's c_from_header and c_sync, for the classes of this
// module (its fork is SessionDateShared's, in session_date_shared.h).
SessionDateObject *session_date_from_header(session_date_t *header, int owner) noexcept;
session_date_t *session_date_sync(SessionDateObject *self) noexcept;

// SessionDate.from_pydate: `dt` must be a datetime.date (TypeError naming `dt`
// otherwise, None included); a new owning SessionDate (exact class). `cls`
// names the class in the MemoryError text.
SessionDateObject *session_date_from_pydate(PyTypeObject *cls, PyObject *dt);

// The record of a SessionDate, bound first when it is unbound; null with an
// exception set.
inline session_date_t *session_date_bound_header(SessionDateObject *self) {
    return self->header != nullptr ? self->header : session_date_sync(self);
}

inline bool is_session_date(PyObject *object) { return PyObject_TypeCheck(object, &SessionDateType); }

}  // namespace vantorra::exchange_profile
