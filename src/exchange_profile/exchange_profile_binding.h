// ExchangeProfile inside venuecal: the class, its C method table, binding to a
// profile record, the activation listener and the object constructors that
// the module's loading steps use.
#pragma once

#include <Python.h>

#include "abi/exchange_profile_objects.h"
#include "abi/session_records.h"

namespace vantorra::exchange_profile {

extern PyTypeObject ExchangeProfileType;
// c_new_bound_instance to c_bind are set here; the query entries,
// c_time_in_market_session to c_nearest_trading_date, are filled before the
// class is readied.
extern ExchangeProfileMethods kExchangeProfileMethods;

// c_new_bound_instance: a new object bound to the active profile, registered as an
// activation listener so it follows every activation. Null with an exception
// when there is no active profile or the listener node cannot be allocated.
PyObject *exchange_profile_new_bound_instance() noexcept;
// c_from_header: a new object bound to header, without a listener.
PyObject *exchange_profile_from_header(exchange_profile_t *header) noexcept;
// c_listener_adapter: the activation callback of a bound instance's listener node.
void exchange_profile_listener_adapter(exchange_profile_t *previous, exchange_profile_t *next,
                                       void *user_data) noexcept;
// c_bind: points self at header and refreshes its fields, in field order; an
// exception is left set on failure (the fields already refreshed keep their
// new values).
void exchange_profile_bind(ExchangeProfileObject *self, exchange_profile_t *header) noexcept;

// The record of an ExchangeProfile, or null with ValueError when it was never bound.
exchange_profile_t *exchange_profile_record(PyObject *self);

// Readies CallAuction, SessionBreak and ExchangeProfile, in this order, and
// binds them as module attributes.
int ready_profile_classes(PyObject *module);

}  // namespace vantorra::exchange_profile
