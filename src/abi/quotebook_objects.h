// Object layouts and C method tables of quotebook's classes: OrderBook (one
// side of a book over an md_orderbook buffer), TickDataLite (MarketData's
// layout and table, unchanged) and TickData (MarketData plus its two books).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/datumcore_objects.h"
#include "abi/md_records.h"

struct OrderBookMethods;

struct OrderBookObject {
    PyObject_HEAD
    OrderBookMethods *methods;
    md_orderbook *book;  // NULL for a book without buffer
    int32_t owner;       // non-zero: releases `book` with c_ap_free when it dies
    int64_t iter_pos;    // the position every loop over the book shares
};

// Entries that can fail leave a Python exception set; c_loc_volume's callers
// test the error indicator.
struct OrderBookMethods {
    int (*c_sort)(OrderBookObject *self) noexcept;  // 0, or -1 with an exception
    double (*c_loc_volume)(OrderBookObject *self, double p0, double p1) noexcept;
    PyObject *(*c_to_bytes)(OrderBookObject *self) noexcept;
    // static: a new owning OrderBook holding a copy of the image of `length` bytes
    PyObject *(*c_from_bytes)(const void *data, size_t length) noexcept;
    // A Python subclass's replacement runs when these two are called from C.
    PyObject *(*at_price)(OrderBookObject *self, double price) noexcept;
    PyObject *(*at_level)(OrderBookObject *self, Py_ssize_t idx) noexcept;
};

struct TickDataObject {
    MarketDataObject base;
    PyObject *bid;  // OrderBook or None
    PyObject *ask;  // OrderBook or None
};

struct TickDataMethods {
    MarketDataMethods base;  // copied from MarketData's table at load
    // Both run a Python subclass's replacement when called from C.
    int (*parse)(TickDataObject *self, PyObject *kwargs) noexcept;  // 0, or -1 with an exception
    PyObject *(*lite)(TickDataObject *self, int copy) noexcept;     // a TickDataLite, or NULL
};

static_assert(sizeof(OrderBookObject) == 48);
static_assert(offsetof(OrderBookObject, methods) == 16);
static_assert(offsetof(OrderBookObject, book) == 24);
static_assert(offsetof(OrderBookObject, owner) == 32);
static_assert(offsetof(OrderBookObject, iter_pos) == 40);
static_assert(sizeof(OrderBookMethods) == 6 * sizeof(void *));

static_assert(sizeof(TickDataObject) == 72);
static_assert(offsetof(TickDataObject, bid) == 56);
static_assert(offsetof(TickDataObject, ask) == 64);
static_assert(offsetof(TickDataMethods, parse) == 5 * sizeof(void *));
static_assert(offsetof(TickDataMethods, lite) == 6 * sizeof(void *));
