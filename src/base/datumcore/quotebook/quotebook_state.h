// What the files of the quotebook module share: its classes, what it took
// from other modules when it loaded, and the entry points each file gives
// the others.
#pragma once

#include <Python.h>

#include "abi/quotebook_objects.h"
#include "base/datumcore/order_book_buffer.h"
#include "platform/datumcore/importers/datumcore_imports.h"

namespace vantorra::quotebook {

struct QuotebookImports {
    datumcore_imports::DatumcoreImports datumcore;
    allocator_protocol **default_allocator = nullptr;  // memplex's MD_DEFAULT_ALLOCATOR
    PyObject *transaction_direction = nullptr;         // execrec's enums, kept for the process
    PyObject *transaction_offset = nullptr;
    PyObject *offset_order = nullptr;                  // TransactionOffset.OFFSET_ORDER
};
extern QuotebookImports g_imports;

// Where new books read their capacity and descriptor.
inline order_book::Settings book_settings() {
    return {g_imports.datumcore.md_cfg_book_size, g_imports.default_allocator};
}

// Steps of the load, in the order the module runs them; each 0, or -1 with
// an exception set. The record class support takes MarketData, its table
// and c_init_buffer from these imports.
int import_market_data();
int import_dependencies();   // every other class, the capsule variables, c_init_buffer
int import_execrec_names();  // TransactionDirection, TransactionOffset and its OFFSET_ORDER

extern PyTypeObject OrderBookType;
extern PyTypeObject TickDataLiteType;
extern PyTypeObject TickDataType;
extern OrderBookMethods kOrderBookMethods;
extern MarketDataMethods kTickDataLiteMethods;
extern TickDataMethods kTickDataMethods;

// Prepare each class before it is readied: base class, copied table entries
// and the load-time values its methods keep. 0, or -1 with an exception.
int prepare_order_book();
int prepare_tick_data_lite();
int prepare_tick_data();

// The record constructors written into datumcore's hooks.
PyObject *tick_lite_from_header(md_variant *record, int owner) noexcept;
PyObject *tick_from_header(md_variant *record, int owner) noexcept;

// A new OrderBook of exactly that class over `book` (NULL allowed) with the
// owner flag given; NULL with an exception set (the book is then not taken).
PyObject *wrap_book(md_orderbook *book, int owner);
// A new owning OrderBook of exactly that class over `book`; NULL with an
// exception, the book then released.
PyObject *adopt_book(md_orderbook *book);
// A new owning OrderBook with an empty buffer of the configured capacity;
// NULL with MemoryError.
PyObject *new_empty_book(md_direction direction);

// A TickDataLite over `record` (the view keeps `source`, when given, alive
// while it lives); NULL with an exception, the record then not taken.
PyObject *make_tick_lite(md_variant *record, int owner, PyObject *source);

// The repr shared by both tick classes: "<Name>([time] ticker, bid=.., ask=..)".
PyObject *tick_repr(PyObject *self) noexcept;

}  // namespace vantorra::quotebook
