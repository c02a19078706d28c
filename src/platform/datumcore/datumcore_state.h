// State that the files of the datumcore module share: the record-constructor
// hooks and book-size settings it exports, what it imported when it loaded,
// and the entry points each file provides to the others.
#pragma once

#include <Python.h>
#include <datetime.h>

#include <cstddef>

#include "abi/datumcore_objects.h"
#include "base/datumcore/record_copy.h"

namespace vantorra::datumcore {

// Exported variables: the capsule table holds their addresses, so writers
// (the record modules) and readers see one value.
struct RecordHooks {
    c_from_header_func tick_lite_from_header;
    c_from_header_func tick_from_header;
    c_from_header_func bar_from_header;
    c_from_header_func transaction_from_header;
    c_from_header_func order_from_header;
    c_from_header_func report_from_header;
    c_from_header_func instruction_from_header;
    c_from_header_func internal_from_header;
};
extern RecordHooks g_hooks;

inline constexpr size_t kDefaultBookSize = 10;
extern size_t MD_CFG_BOOK_SIZE;
extern size_t MD_BOOK5;
extern size_t MD_BOOK10;
extern size_t MD_BOOK20;

// Imported at load: memplex's MD_DEFAULT_ALLOCATOR (read at each use) and
// venuecal's session date-time conversion under the active profile.
extern allocator_protocol **g_default_allocator;
extern int (*g_session_datetime_from_unix)(double timestamp, session_datetime_t *out) noexcept;

// The datetime C API, imported at load.
extern PyDateTime_CAPI *g_datetime_api;

extern PyTypeObject MarketDataType;
extern PyTypeObject BookConfigContextType;
extern PyTypeObject FilterModeType;
extern MarketDataMethods kMarketDataMethods;
extern BookConfigContextMethods kBookConfigContextMethods;
extern FilterModeMethods kFilterModeMethods;

// MarketData's c_from_header.
PyObject *market_data_from_header(md_variant *record, int owner) noexcept;

// Hands an owned record to the record constructor of its type: the new
// object, or NULL with the record released (None from a constructor is a
// TypeError).
PyObject *adopt_record(md_variant *record);

// MarketData.from_bytes (a class method taking one bytes object).
PyObject *market_data_from_bytes(PyObject *cls, PyObject *data) noexcept;

// Sets the MemoryError of a failed record copy or book attachment (a record
// of `size` bytes and type `dtype`); true when `status` is a failure.
bool raise_copy_failure(record_copy::CopyStatus status, size_t size, uint32_t dtype);

// Sets MemoryError "Failed to allocate <size> bytes for a <type name> record".
void raise_record_allocation_failure(size_t size, uint32_t dtype);

// The capsule functions.
md_variant *c_init_buffer(md_data_type dtype, const char *ticker, double timestamp) noexcept;
PyObject *c_get_long_id(long_md_id *id) noexcept;

}  // namespace vantorra::datumcore
