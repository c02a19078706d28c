// Object layouts and C method tables of the market-data base module's classes
// (MarketData, BookConfigContext, FilterMode), the signatures of its exported
// functions and hooks, and the layout of the allocator-settings class
// MDConfigContext. Importers check the sizes and call the slots by position.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/allocator_protocol.h"
#include "abi/md_records.h"

struct MarketDataObject;
struct MarketDataMethods;

// A record constructor: a new object over `record` (owner non-zero: the
// object releases the record), or NULL with an exception set.
typedef PyObject *(*c_from_header_func)(md_variant *record, int owner) noexcept;
// Allocates and heads a record, body zeroed; NULL with an exception set on failure.
typedef md_variant *(*c_init_buffer_func)(md_data_type dtype, const char *ticker, double timestamp) noexcept;
// A new reference to the Python value of an identifier.
typedef PyObject *(*c_get_long_id_func)(long_md_id *id) noexcept;

struct MarketDataObject {
    PyObject_HEAD
    MarketDataMethods *methods;
    PyObject *dict;           // the instance dictionary (tp_dictoffset)
    uintptr_t buffer_addr;    // the record, when a subclass constructor made it
    int32_t owner;            // non-zero: releases header with c_ap_free when it dies
    md_variant *header;       // NULL for an object without a record
};

// Every subclass's table starts with these five entries, copied from the base.
struct MarketDataMethods {
    // static: a new record object of the class that fits record->meta.dtype,
    // or None for a NULL record.
    c_from_header_func c_from_header;
    PyObject *(*reserved1)(MarketDataObject *self) noexcept;
    // The type name of the record's dtype.
    PyObject *(*c_dtype_name)(MarketDataObject *self) noexcept;
    PyObject *(*reserved3)(MarketDataObject *self) noexcept;
    PyObject *(*reserved4)(MarketDataObject *self) noexcept;
};

struct BookConfigContextMethods;

// Sets MD_CFG_BOOK_SIZE to `size` while entered and restores it on exit.
struct BookConfigContextObject {
    PyObject_HEAD
    BookConfigContextMethods *methods;
    size_t size;
    size_t saved;  // the value replaced on entry; SIZE_MAX while not entered
};

struct BookConfigContextMethods {
    int (*c_enter)(BookConfigContextObject *self) noexcept;  // 0, or -1 with an exception
    int (*c_exit)(BookConfigContextObject *self) noexcept;
};

struct FilterModeMethods;

struct FilterModeObject {
    PyObject_HEAD
    FilterModeMethods *methods;
    uint64_t mode;
};

struct FilterModeMethods {
    uint64_t (*c_mode)(FilterModeObject *self) noexcept;
};

struct MDConfigContextMethods;

// Points MD_DEFAULT_ALLOCATOR at one descriptor while entered.
struct MDConfigContextObject {
    PyObject_HEAD
    MDConfigContextMethods *methods;
    allocator_protocol *descriptor;  // NULL: the C heap
    allocator_protocol *saved;       // the descriptor replaced on entry
    uint8_t kind;                    // an MDAllocatorKind
    uint8_t locked;
    uint8_t entered;
    uint8_t padding[5];
};

enum MDAllocatorKind : uint8_t {
    MD_KIND_C_HEAP = 0,
    MD_KIND_HEAP = 1,
    MD_KIND_SHM = 2,
};

struct MDConfigContextMethods {
    int (*c_enter)(MDConfigContextObject *self) noexcept;  // 0, or -1 with an exception
    int (*c_exit)(MDConfigContextObject *self) noexcept;
};

static_assert(sizeof(MarketDataObject) == 56);
static_assert(offsetof(MarketDataObject, methods) == 16);
static_assert(offsetof(MarketDataObject, dict) == 24);
static_assert(offsetof(MarketDataObject, buffer_addr) == 32);
static_assert(offsetof(MarketDataObject, owner) == 40);
static_assert(offsetof(MarketDataObject, header) == 48);
static_assert(sizeof(MarketDataMethods) == 5 * sizeof(void *));
static_assert(offsetof(MarketDataMethods, c_dtype_name) == 2 * sizeof(void *));

static_assert(sizeof(BookConfigContextObject) == 40);
static_assert(offsetof(BookConfigContextObject, size) == 24);
static_assert(offsetof(BookConfigContextObject, saved) == 32);

static_assert(sizeof(FilterModeObject) == 32);

static_assert(sizeof(MDConfigContextObject) == 48);
static_assert(offsetof(MDConfigContextObject, descriptor) == 24);
static_assert(offsetof(MDConfigContextObject, saved) == 32);
