// SessionDateRange: the Python sequence over a session_date_range_t run, whose
// dates are SessionDate views into the record.
#pragma once

#include <Python.h>

#include "abi/session_date_objects.h"

namespace vantorra::exchange_profile {

extern PyTypeObject SessionDateRangeType;
extern SessionDateRangeMethods kSessionDateRangeMethods;

int ready_session_date_range(PyObject *module);

// c_from_header: a new SessionDateRange over a non-null `header`. With owner 1 the
// object takes the record over, also when the call fails (it is then freed).
SessionDateRangeObject *session_date_range_from_header(session_date_range_t *header, int owner) noexcept;

// to_list: a new list of plain dates, or a subclass replacement's result.
PyObject *session_date_range_to_list(SessionDateRangeObject *self, int skip_dispatch) noexcept;

// The run between two session dates that subtraction yields, owned by a new
// SessionDateRange; ValueError when the range routine gives none.
PyObject *make_date_range(const session_date_t *start, const session_date_t *end);

}  // namespace vantorra::exchange_profile
