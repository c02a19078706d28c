// State that venuecal's files share: the process-wide profile variables that
// the capsule table exports, the datetime C API and the interned names.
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

// The names venuecal's files look up, call or pass as keywords, as
// X(field, text); interned once while the module loads.
#define VANTORRA_VENUECAL_NAMES(X)                                                                                     \
    X(bounds, "bounds")                                                                                                \
    X(combine, "combine")                                                                                              \
    X(fork, "fork")                                                                                                    \
    X(from_pytime, "from_pytime")                                                                                      \
    X(fromisoformat, "fromisoformat")                                                                                  \
    X(hour, "hour")                                                                                                    \
    X(info, "info")                                                                                                    \
    X(isoformat, "isoformat")                                                                                          \
    X(logger, "LOGGER")                                                                                                \
    X(n_days, "n_days")                                                                                                \
    X(name, "name")                                                                                                    \
    X(next, "next")                                                                                                    \
    X(offset, "offset")                                                                                                \
    X(pattern, "pattern")                                                                                              \
    X(previous, "previous")                                                                                            \
    X(seconds, "seconds")                                                                                              \
    X(time, "time")                                                                                                    \
    X(timestamp, "timestamp")                                                                                          \
    X(timezone, "timezone")                                                                                            \
    X(to_list, "to_list")                                                                                              \
    X(to_pytime, "to_pytime")                                                                                          \
    X(today, "today")                                                                                                  \
    /* the context the activation listener's unraisable errors name */                                                \
    X(listener_context, "vantorra.exchange_profile.venuecal.ExchangeProfile.c_listener_adapter")

struct VenuecalNames {
#define VANTORRA_VENUECAL_NAME_FIELD(field, text) PyObject *field;
    VANTORRA_VENUECAL_NAMES(VANTORRA_VENUECAL_NAME_FIELD)
#undef VANTORRA_VENUECAL_NAME_FIELD
    // Keyword names of vectorcalls, made of the names above.
    PyObject *seconds_keywords;   // ("seconds",): timedelta(seconds=...)
    PyObject *timezone_keywords;  // ("offset", "name"): timezone(offset=..., name=...)
};

// Strong references kept for the process; null until the module loads.
extern VenuecalNames g_names;

// enum_name(value), with the enum class looked up in the module namespace at
// each call, so a value that is no member raises the enum's ValueError.
// New reference.
PyObject *enum_member(const char *enum_name, long value);

}  // namespace vantorra::exchange_profile
