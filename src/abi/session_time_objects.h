// Object layouts and C method tables of venuecal's SessionTime and
// SessionTimeRange, as importing modules see them. Sizes and slot order are
// fixed: importers check the sizes and call the slots by position.
#pragma once

#include <Python.h>

#include <cstddef>

#include "abi/session_records.h"

struct SessionTimeMethods;
struct SessionTimeRangeMethods;

struct SessionTimeObject {
    PyObject_HEAD
    SessionTimeMethods *methods;
    session_time_t *header;  // null for an object made without a record
    int owner;               // non-zero: this object allocated header and releases it
};

struct SessionTimeRangeObject {
    PyObject_HEAD
    SessionTimeRangeMethods *methods;
    session_time_range_t *header;  // null for an object made without a record
    int owner;
    PyObject *start_time;  // SessionTime view of header->start_time, or None
    PyObject *end_time;    // SessionTime view of header->end_time, or None
};

struct SessionTimeMethods {
    // static: a new SessionTime over header; owner 0 makes a view.
    SessionTimeObject *(*c_from_header)(session_time_t *header, int owner) noexcept;
};

struct SessionTimeRangeMethods {
    // static: a new SessionTimeRange over header with its two time views.
    SessionTimeRangeObject *(*c_from_header)(session_time_range_t *header, int owner) noexcept;
};

static_assert(sizeof(SessionTimeObject) == 40);
static_assert(offsetof(SessionTimeObject, methods) == 16);
static_assert(offsetof(SessionTimeObject, header) == 24);
static_assert(offsetof(SessionTimeObject, owner) == 32);

static_assert(sizeof(SessionTimeRangeObject) == 56);
static_assert(offsetof(SessionTimeRangeObject, methods) == 16);
static_assert(offsetof(SessionTimeRangeObject, header) == 24);
static_assert(offsetof(SessionTimeRangeObject, owner) == 32);
static_assert(offsetof(SessionTimeRangeObject, start_time) == 40);
static_assert(offsetof(SessionTimeRangeObject, end_time) == 48);
