// What every module that works with venuecal's classes takes from it when it
// loads: builtins' type, the datetime classes and venuecal's nine classes
// (sizes checked, method tables required), then venuecal's three profile
// variables from its capsule table. One list shared by all importers.
#pragma once

#include <Python.h>

#include "abi/exchange_profile_objects.h"
#include "abi/session_date_objects.h"
#include "abi/session_datetime_objects.h"
#include "abi/session_time_objects.h"

namespace vantorra::exchange_profile {

// The importer's copies. Types are strong references kept for the process;
// the profile entries are the addresses of venuecal's variables, so read
// `*profile` at each use to see the current object.
struct VenuecalImports {
    PyTypeObject *type = nullptr;
    PyTypeObject *date = nullptr;
    PyTypeObject *time = nullptr;
    PyTypeObject *datetime = nullptr;
    PyTypeObject *timedelta = nullptr;
    PyTypeObject *tzinfo = nullptr;

    PyTypeObject *session_time = nullptr;
    PyTypeObject *session_time_range = nullptr;
    PyTypeObject *session_date = nullptr;
    PyTypeObject *session_date_ex = nullptr;
    PyTypeObject *session_date_range = nullptr;
    PyTypeObject *session_datetime = nullptr;
    PyTypeObject *call_auction = nullptr;
    PyTypeObject *session_break = nullptr;
    PyTypeObject *exchange_profile = nullptr;

    SessionTimeMethods *session_time_methods = nullptr;
    SessionTimeRangeMethods *session_time_range_methods = nullptr;
    SessionDateMethods *session_date_methods = nullptr;
    SessionDateExMethods *session_date_ex_methods = nullptr;
    SessionDateRangeMethods *session_date_range_methods = nullptr;
    SessionDateTimeMethods *session_datetime_methods = nullptr;
    CallAuctionMethods *call_auction_methods = nullptr;
    SessionBreakMethods *session_break_methods = nullptr;
    ExchangeProfileMethods *exchange_profile_methods = nullptr;

    ExchangeProfileObject **profile = nullptr;
    ExchangeProfileObject **profile_cn = nullptr;
    ExchangeProfileObject **profile_default = nullptr;
};

// The classes, in the order above. 0, or -1 with the import's exception set
// (a smaller class fails, a larger one warns, a missing table fails).
int import_venuecal_types(VenuecalImports &out);

// The three profile variables, checked against venuecal's declaration text.
int import_venuecal_profiles(VenuecalImports &out);

// Both steps, classes first.
inline int import_venuecal(VenuecalImports &out) {
    return import_venuecal_types(out) < 0 ? -1 : import_venuecal_profiles(out);
}

}  // namespace vantorra::exchange_profile
