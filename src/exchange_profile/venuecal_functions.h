// venuecal's module-level functions: timestamps to datetimes and the
// machine's local UTC offset.
#pragma once

#include <Python.h>
#include <datetime.h>

namespace vantorra::exchange_profile {

// C entries published in the capsule table. The flag is part of the
// published signature; module functions have no override to skip.
PyDateTime_DateTime *unix_to_datetime(double unix_ts, int skip_dispatch) noexcept;
double local_utc_offset(int skip_dispatch) noexcept;

// Python-facing functions, bound while the module loads.
extern PyMethodDef kModuleFunctions[];

}  // namespace vantorra::exchange_profile
