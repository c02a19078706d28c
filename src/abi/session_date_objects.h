// Object layouts and C method tables of venuecal's session-date classes
// (SessionDate, SessionDateEx, SessionDateRange) as importing modules see them.
// Importers check the object sizes and call the table entries by position.
#pragma once

#include <Python.h>
#include <datetime.h>

#include <cstddef>
#include <cstdint>

#include "abi/session_records.h"

extern "C" {

struct SessionDateObject;
struct SessionDateExObject;
struct SessionDateRangeObject;

// Entries that take `skip_dispatch`: 0 runs a Python subclass's replacement
// when there is one, 1 always runs the class's own code.
struct SessionDateMethods {
    // Static. A new SessionDate (never a subclass) over `header`; owner 1 hands
    // the record over, also when the call fails.
    SessionDateObject *(*c_from_header)(session_date_t *header, int owner) noexcept;
    // Binds an unbound object (a new owned record from its date part) or copies
    // the date part into the existing record; null with MemoryError.
    session_date_t *(*c_sync)(SessionDateObject *self) noexcept;
    // A new view on the same record: a SessionDate, or None from a replacement.
    PyObject *(*fork)(SessionDateObject *self, int skip_dispatch) noexcept;
};

// A datetime.date subclass: the standard date part, then the session record.
struct SessionDateObject {
    PyDateTime_Date date_part;
    SessionDateMethods *vtab;
    session_date_t *header;  // null while unbound
    int owner;               // non-zero: this object frees header
};

struct SessionDateExMethods {
    // Static. A new SessionDateEx (never a subclass) over `header`, which is
    // neither checked nor copied; owner 1 hands the record over.
    SessionDateExObject *(*c_from_header)(session_date_t *header, int32_t owner) noexcept;
    // A new view on the same record: a SessionDateEx, or None from a replacement.
    PyObject *(*fork)(SessionDateExObject *self, int skip_dispatch) noexcept;
};

struct SessionDateExObject {
    PyObject_HEAD
    SessionDateExMethods *vtab;
    session_date_t *header;  // null only for an object made with no_alloc
    int32_t owner;
};

struct SessionDateRangeMethods {
    // Static. A new SessionDateRange (never a subclass) over a non-null
    // `header`, with its date views built; owner 1 hands the record over, also
    // when the call fails (the record is then freed).
    SessionDateRangeObject *(*c_from_header)(session_date_range_t *header, int owner) noexcept;
    // A new list of plain datetime.date objects, one per entry (or None from
    // a replacement).
    PyObject *(*to_list)(SessionDateRangeObject *self, int skip_dispatch) noexcept;
};

struct SessionDateRangeObject {
    PyObject_HEAD
    SessionDateRangeMethods *vtab;
    session_date_range_t *header;  // null while the object has no record
    int owner;
    PyObject *start_date;  // SessionDate view or None
    PyObject *end_date;    // SessionDate view or None
    PyObject *dates;       // tuple of SessionDate views or None
};

}  // extern "C"

static_assert(sizeof(PyDateTime_Date) == 32);
static_assert(sizeof(SessionDateObject) == 56);
static_assert(offsetof(SessionDateObject, vtab) == 32);
static_assert(offsetof(SessionDateObject, header) == 40);
static_assert(offsetof(SessionDateObject, owner) == 48);

static_assert(sizeof(SessionDateExObject) == 40);
static_assert(offsetof(SessionDateExObject, vtab) == 16);
static_assert(offsetof(SessionDateExObject, header) == 24);
static_assert(offsetof(SessionDateExObject, owner) == 32);

static_assert(sizeof(SessionDateRangeObject) == 64);
static_assert(offsetof(SessionDateRangeObject, vtab) == 16);
static_assert(offsetof(SessionDateRangeObject, header) == 24);
static_assert(offsetof(SessionDateRangeObject, owner) == 32);
static_assert(offsetof(SessionDateRangeObject, start_date) == 40);
static_assert(offsetof(SessionDateRangeObject, end_date) == 48);
static_assert(offsetof(SessionDateRangeObject, dates) == 56);
