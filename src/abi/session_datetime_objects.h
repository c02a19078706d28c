// Object layout and C method table of venuecal's SessionDateTime, as importing
// modules see them. The size and slot order are fixed: importers check the size
// and call the slot by position.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/session_records.h"

extern "C" {

struct SessionDateTimeMethods;

struct SessionDateTimeObject {
    PyObject_HEAD
    SessionDateTimeMethods *methods;
    session_datetime_t *header;  // null for an object made by calling the class
    int32_t owner;               // non-zero: this object releases header
    // The views are made on first access and kept: null until then (only in an
    // object with a record), None in an object without one and after the
    // collector cleared the object. Read them through the `time` and `date`
    // properties, never these fields.
    PyObject *time;              // SessionTime view of header->time
    PyObject *date;              // SessionDateEx view of header->date
};

struct SessionDateTimeMethods {
    // Static. A new SessionDateTime (never a subclass) over `header`, whose two
    // views are made once, when first asked for; owner 1 hands the record over,
    // also when the call fails (the record is then released). Null with an
    // exception on failure.
    SessionDateTimeObject *(*c_from_header)(session_datetime_t *header, int32_t owner) noexcept;
};

}  // extern "C"

static_assert(sizeof(SessionDateTimeObject) == 56);
static_assert(offsetof(SessionDateTimeObject, methods) == 16);
static_assert(offsetof(SessionDateTimeObject, header) == 24);
static_assert(offsetof(SessionDateTimeObject, owner) == 32);
static_assert(offsetof(SessionDateTimeObject, time) == 40);
static_assert(offsetof(SessionDateTimeObject, date) == 48);
static_assert(sizeof(SessionDateTimeMethods) == sizeof(void *));
