// venuecal's module-level functions.
#include "exchange_profile/venuecal_functions.h"

#include "exchange_profile/session_calendar.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;

// The time zone that datetimes carry: the time_zone field of the object in
// PROFILE, or none (a naive datetime) while PROFILE is not a profile yet.
// Borrowed reference.
PyObject *profile_time_zone() {
    PyObject *profile = as_object(PROFILE);
    // Until the profile objects are made, PROFILE is null or None cast to the profile type. Both
    // tests must come before the field read, because None has no time_zone field.
    if (profile == nullptr || profile == Py_None || PROFILE->time_zone == nullptr) {
        return Py_None;
    }
    return PROFILE->time_zone;
}

// Parses one argument, converts it to a double and leaves the work to the C entry. A null from
// there passes through with its exception set.
PyObject *py_unix_to_datetime(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"unix_ts"};
    static const runtime::Signature signature{"unix_to_datetime", names, 1, 1, 1};
    PyObject *values[1];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    double unix_ts;
    if (runtime::to_double(values[0], &unix_ts) < 0) {
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(unix_to_datetime(unix_ts, 0));
}

PyObject *py_local_utc_offset_seconds(PyObject *, PyObject *) noexcept {
    return PyFloat_FromDouble(local_utc_offset(0));
}

}  // namespace

PyDateTime_DateTime *unix_to_datetime(double unix_ts, int /*skip_dispatch*/) noexcept {
    session_datetime_t converted{};
    if (c_ex_profile_session_datetime_from_unix(unix_ts, &converted) != 0) {
        // An exception that is already set is kept. Otherwise the value is boxed as a float for
        // %R, since PyErr_Format has no conversion for a double.
        if (!PyErr_Occurred()) {
            Ref value = Ref::steal(PyFloat_FromDouble(unix_ts));
            if (value) {
                PyErr_Format(PyExc_ValueError, "unix_ts: %R out of range.", value.get());
            }
        }
        return nullptr;
    }
    PyObject *tzinfo = profile_time_zone();
    const session_date_t &date = converted.date;
    const session_time_t &time = converted.time;
    // Integer division cuts nanoseconds to whole microseconds: 1999 becomes 1, and 999999999
    // becomes 999999, the largest value datetime accepts. The zone is attached to the fields as
    // they are, with no shift here. g_datetime_api must have been imported first.
    PyObject *result = g_datetime_api->DateTime_FromDateAndTime(
        date.year, date.month, date.day, time.hour, time.minute, time.second,
        static_cast<int>(time.nanosecond / 1000), tzinfo, g_datetime_api->DateTimeType);
    return reinterpret_cast<PyDateTime_DateTime *>(result);
}

// The flag is ignored; the value comes straight from the calendar code.
double local_utc_offset(int /*skip_dispatch*/) noexcept { return local_utc_offset_seconds(); }

// The METH flags must match each wrapper's parameters, and the null entry ends the table for
// PyModule_AddFunctions.
PyMethodDef kModuleFunctions[] = {
    {"local_utc_offset_seconds", runtime::as_method(py_local_utc_offset_seconds), METH_NOARGS,
     "local_utc_offset_seconds() -> double\n\nThe machine's local offset east of UTC in seconds."},
    {"unix_to_datetime", runtime::as_method(py_unix_to_datetime),
     METH_FASTCALL | METH_KEYWORDS,
     "unix_to_datetime(double unix_ts) -> datetime\n\nThe wall time of a Unix timestamp under the active profile."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vantorra::exchange_profile
