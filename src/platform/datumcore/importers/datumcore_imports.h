// What modules take from datumcore when they load: its classes (MarketData
// with its C method table), the record-constructor hook variables, the book
// settings and c_init_buffer. One list shared by all importers.
#pragma once

#include <Python.h>

#include <cstddef>

#include "abi/datumcore_objects.h"
#include "runtime/imports.h"

namespace vantorra::datumcore_imports {

// Types are strong references kept for the process. Hooks and settings are
// the addresses of datumcore's variables: read (or, for a module that makes
// those records, write) `*hook` at each use.
struct DatumcoreImports {
    PyTypeObject *book_config_context = nullptr;
    PyTypeObject *market_data = nullptr;
    MarketDataMethods *market_data_methods = nullptr;
    PyTypeObject *filter_mode = nullptr;

    c_from_header_func *tick_lite_from_header = nullptr;
    c_from_header_func *tick_from_header = nullptr;
    c_from_header_func *bar_from_header = nullptr;
    c_from_header_func *transaction_from_header = nullptr;
    c_from_header_func *order_from_header = nullptr;
    c_from_header_func *report_from_header = nullptr;
    c_from_header_func *instruction_from_header = nullptr;
    c_from_header_func *internal_from_header = nullptr;

    size_t *md_cfg_book_size = nullptr;
    size_t *md_book5 = nullptr;
    size_t *md_book10 = nullptr;
    size_t *md_book20 = nullptr;

    c_init_buffer_func init_buffer = nullptr;
};

// BookConfigContext, MarketData and FilterMode with their tables. A module
// that subclasses MarketData passes SizeCheck::Exact: any other size would
// overlap its own fields. 0, or -1 with the failing import's exception set.
int import_datumcore_classes(DatumcoreImports &out, runtime::SizeCheck market_data_check);

// The eight hook variables, then MD_CFG_BOOK_SIZE, MD_BOOK5, MD_BOOK10, MD_BOOK20.
int import_datumcore_variables(DatumcoreImports &out);

// c_init_buffer, checked against its declaration text.
int import_init_buffer(DatumcoreImports &out);

}  // namespace vantorra::datumcore_imports
