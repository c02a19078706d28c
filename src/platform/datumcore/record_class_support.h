// What the record modules (execrec, orderkit, barsmith, quotebook) share:
// what they take from datumcore when they load, making and wrapping records,
// and the property getters their classes read record fields with. Each
// module compiles its own copy of this state.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/datumcore_objects.h"
#include "platform/datumcore/record_of.h"
#include "runtime/owned_record.h"

namespace vantorra::datumcore::records {

struct BaseModule {
    PyTypeObject *market_data_type;  // strong reference
    MarketDataMethods *market_data_methods;
    c_init_buffer_func init_buffer;
    c_get_long_id_func get_long_id;
};
extern BaseModule g_base;

// The class that gives a `side` word its Python value (execrec's
// TransactionSide); set by the module before any record is read.
extern PyTypeObject *g_side_type;

// A record-constructor hook this module installs in datumcore.
struct HookSetting {
    const char *name;  // "transaction_from_header", ...
    c_from_header_func hook;
};

// Imports MarketData with its C method table, c_init_buffer and
// c_get_long_id. 0, or -1 with an exception set. (barsmith and quotebook
// fill g_base from their shared datumcore imports instead, without
// c_get_long_id.)
int import_base_module();

// Installs the hooks in datumcore's variables; call it once the classes
// they make are ready. 0, or -1 with an exception set.
int install_hooks(const HookSetting *hooks, size_t count);
template <size_t N>
int install_hooks(const HookSetting (&hooks)[N]) {
    return install_hooks(hooks, N);
}

// A record class's C method table: MarketData's five entries, copied at load.
void copy_base_methods(MarketDataMethods *table);

using RecordBlock = runtime::ProtocolBlock<md_variant>;

// A record from c_init_buffer with its body zeroed; empty with an exception set on failure.
RecordBlock make_record(md_data_type dtype, const char *ticker, double timestamp);

// A new object of `type` (a MarketData subclass) with no record.
PyObject *new_record_object(PyTypeObject *type, MarketDataMethods *methods);
// A new object of `type` over `record` with the given owner flag (the hooks).
PyObject *wrap_record(PyTypeObject *type, MarketDataMethods *methods, md_variant *record, int owner);
// A new object of `type` that owns `record` (the constructors); the record is
// released if the object cannot be made.
PyObject *own_record(PyTypeObject *type, MarketDataMethods *methods, RecordBlock record);

using datumcore::record_of;

// A new int of `type` (TransactionSide) holding `word`, made by int's own
// creation: every word is a valid side, so nothing is parsed or checked.
PyObject *make_side(PyTypeObject *type, uint32_t word);
// The Python value of a `side` word: a TransactionSide, whatever the word.
PyObject *side_value(uint32_t word);
// A `side=` argument: a TransactionSide, a TransactionDirection or an int
// that fits the 32-bit word. 0, or -1 with an exception set.
int side_argument(PyObject *value, uint32_t *out);

// Property getters reading the field at the record offset in `closure`
// (write it as field_at(offset)).
inline void *field_at(size_t offset) { return reinterpret_cast<void *>(offset); }
PyObject *get_double_field(PyObject *self, void *closure) noexcept;
PyObject *get_uint32_field(PyObject *self, void *closure) noexcept;
PyObject *get_uint64_field(PyObject *self, void *closure) noexcept;
PyObject *get_side_field(PyObject *self, void *closure) noexcept;
PyObject *get_long_id_field(PyObject *self, void *closure) noexcept;

}  // namespace vantorra::datumcore::records
