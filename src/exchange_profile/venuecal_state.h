// State that venuecal's files share: the process-wide profile variables that
// the capsule table exports, and the datetime C API.
#pragma once

#include <Python.h>
#include <datetime.h>

#include "abi/exchange_profile_objects.h"

namespace vantorra::exchange_profile {

// Strong references, None until the profile objects are made. The capsule
// table exports the variables' addresses, so importers read them afresh.
extern ExchangeProfileObject *PROFILE;
extern ExchangeProfileObject *PROFILE_DEFAULT;
extern ExchangeProfileObject *PROFILE_CN;

inline PyObject *as_object(ExchangeProfileObject *profile) { return reinterpret_cast<PyObject *>(profile); }

// The datetime C API, imported while the module loads.
extern PyDateTime_CAPI *g_datetime_api;

// The loaded module (a strong reference held for the life of the process).
extern PyObject *g_module;

// enum_name(value), with the enum class looked up in the module namespace at
// each call, so a value that is no member raises the enum's ValueError.
// New reference.
PyObject *enum_member(const char *enum_name, long value);

}  // namespace vantorra::exchange_profile
