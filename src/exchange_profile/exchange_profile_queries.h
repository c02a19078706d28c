// ExchangeProfile's session, calendar and time queries: the C method table
// entries c_time_in_market_session to c_nearest_trading_date, the Python
// methods over the same queries and the range_break property.
#pragma once

#include <Python.h>

#include "abi/exchange_profile_objects.h"

namespace vantorra::exchange_profile {

// Fills the query entries of `table`, c_time_in_market_session to
// c_nearest_trading_date; runs before the class is readied.
void prepare_profile_queries(ExchangeProfileMethods *table);

// Python methods (METH_FASTCALL | METH_KEYWORDS), in the class's method order.
using ProfileMethod = PyObject *(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
ProfileMethod profile_trade_calendar;
ProfileMethod profile_resolve_auction_phase;
ProfileMethod profile_resolve_session_phase;
ProfileMethod profile_resolve_session_type;
ProfileMethod profile_timestamp_to_datetime;
ProfileMethod profile_time_to_seconds;
ProfileMethod profile_timestamp_to_seconds;
ProfileMethod profile_break_adjusted;
ProfileMethod profile_trading_time_between;
ProfileMethod profile_is_market_session;
ProfileMethod profile_is_auction_session;
ProfileMethod profile_trading_days_before;
ProfileMethod profile_trading_days_after;
ProfileMethod profile_trading_days_between;
ProfileMethod profile_nearest_trading_date;
ProfileMethod profile_is_trading_day;

// range_break: a new list of {"bounds": [from, to], "pattern": "hour"} dicts,
// one per break, then the hours before and after the session.
PyObject *profile_get_range_break(PyObject *self, void *closure) noexcept;

}  // namespace vantorra::exchange_profile
