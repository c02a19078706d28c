// CallAuction and SessionBreak inside venuecal: read-only views of a profile's
// auction and break records, which the profile library keeps for the process.
#pragma once

#include <Python.h>

#include "abi/exchange_profile_objects.h"
#include "abi/session_records.h"

namespace vantorra::exchange_profile {

extern PyTypeObject CallAuctionType;
extern PyTypeObject SessionBreakType;
extern CallAuctionMethods kCallAuctionMethods;
extern SessionBreakMethods kSessionBreakMethods;

// c_from_header: a new base-class object viewing header (never null). New reference.
PyObject *call_auction_from_header(call_auction_t *header) noexcept;
PyObject *session_break_from_header(session_break_t *header) noexcept;

// The shared refusal of construction from Python: the standard __init__
// argument errors, else NotImplementedError "<Name> should not be initialized
// from python interface.". Always -1.
int refuse_python_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept;

// Readies both classes and binds them as module attributes, in this order.
int ready_auction_break_classes(PyObject *module);

}  // namespace vantorra::exchange_profile
