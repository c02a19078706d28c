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
// and returns 1, for an exact float or an exact int within int64 and a fixed-
// offset datetime.timezone. Returns 0, with nothing set, for every other value
// or zone and whenever the conversion would raise (NaN, infinities, dates past
// years 1 to 9999), so the caller makes the conversion itself; -1 with an
// exception set when reading the zone's offset fails.
int wall_clock_from_timestamp(PyObject *value, PyObject *tz, WallClock *out);

// Reads the fields of a datetime object.
void wall_clock_of_datetime(PyObject *datetime, WallClock *out);

// `a <= b` for two arguments that are exact floats or exact ints within int64,
// as Python compares them; -1 when the pair is not of that kind (no exception).
int numbers_ordered(PyObject *a, PyObject *b);

// `a <= b` for two exact datetimes sharing one tzinfo object (or both naive),
// which Python decides on the date and clock fields alone; -1 otherwise.
int same_zone_datetimes_ordered(PyObject *a, PyObject *b);

}  // namespace vantorra::exchange_profile
