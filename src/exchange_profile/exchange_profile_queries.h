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
PyObject *profile_trade_calendar(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *profile_resolve_auction_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept;
PyObject *profile_resolve_session_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept;
PyObject *profile_resolve_session_type(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept;
PyObject *profile_timestamp_to_datetime(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept;
PyObject *profile_time_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *profile_timestamp_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept;
PyObject *profile_break_adjusted(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *profile_trading_time_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept;
PyObject *profile_is_market_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames) noexcept;
PyObject *profile_is_auction_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) noexcept;
PyObject *profile_trading_days_before(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                      PyObject *kwnames) noexcept;
PyObject *profile_trading_days_after(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) noexcept;
PyObject *profile_trading_days_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept;
PyObject *profile_nearest_trading_date(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) noexcept;
PyObject *profile_is_trading_day(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// range_break: a new list of {"bounds": [from, to], "pattern": "hour"} dicts,
// one per break, then the hours before and after the session.
PyObject *profile_get_range_break(PyObject *self, void *closure) noexcept;

}  // namespace vantorra::exchange_profile
