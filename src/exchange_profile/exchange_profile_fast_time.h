// Wall-clock fields of datetime.fromtimestamp(value, tz) computed without making
// the datetime, for the argument kinds whose conversion is plain arithmetic.
#pragma once

#include <Python.h>

#include <cstdint>

#include "abi/session_records.h"

namespace vantorra::exchange_profile {

// The fields a datetime argument is read by: its date and its clock.
struct WallClock {
    session_date_t date;
    int hour;
    int minute;
    int second;
    int microsecond;
};

// Fills *out with the fields datetime.datetime.fromtimestamp(value, tz=tz) gives
// and returns 1, for a float or an int within int64 (subclasses and bool
// included) and a fixed-offset datetime.timezone or None (the local zone).
// Returns 0, with nothing set, for every other value or zone and whenever the
// conversion would raise (NaN, infinities, dates past years 1 to 9999, a local
// clock the C library cannot read), so the caller makes the conversion itself;
// -1 with an exception set when reading the zone's offset fails.
int wall_clock_from_timestamp(PyObject *value, PyObject *tz, WallClock *out);

// Reads the fields of a datetime object.
void wall_clock_of_datetime(PyObject *datetime, WallClock *out);

// Into *out the float datetime.timestamp() gives for a datetime of these fields,
// fold and tzinfo, and 1; for a naive one through the local zone as the datetime
// module solves it. 0, with nothing set, for a zone that is neither None nor a
// fixed-offset datetime.timezone and wherever the method would raise, so the
// caller asks the datetime itself; -1 with an exception when reading the zone fails.
int timestamp_of_wall_clock(const WallClock &clock, int fold, PyObject *tzinfo, double *out);

// Today's date in the local zone, as datetime.date.today() gives it; 0 when the
// clock or the C library fails (the caller then asks the datetime module).
int today_in_local_zone(session_date_t *out);

// `a <= b` for two arguments that are exact floats or exact ints within int64,
// as Python compares them; -1 when the pair is not of that kind (no exception).
int numbers_ordered(PyObject *a, PyObject *b);

// `a <= b` for two exact datetimes sharing one tzinfo object (or both naive),
// which Python decides on the date and clock fields alone; -1 otherwise.
int same_zone_datetimes_ordered(PyObject *a, PyObject *b);

// `a <= b` for two exact datetime.date objects, which Python decides on their
// year, month and day; -1 otherwise.
int dates_ordered(PyObject *a, PyObject *b);

}  // namespace vantorra::exchange_profile
