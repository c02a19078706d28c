// The pieces the record modules share: imports from datumcore, making and
// wrapping records, and the field getters of their properties.
#include "platform/datumcore/record_class_support.h"

#include <cstring>

#include "abi/capsule_texts.h"
#include "platform/datumcore/importers/datumcore_imports.h"
#include "runtime/arguments.h"
#include "runtime/imports.h"
#include "runtime/ref.h"

namespace vantorra::datumcore::records {

// All zero until the module's load step fills it; the functions below that use it do not check for
// that.
BaseModule g_base = {};
PyTypeObject *g_side_type = nullptr;

namespace {

using runtime::Ref;

constexpr const char kDatumcore[] = "vantorra.base.datumcore.datumcore";

MarketDataObject *as_market_data(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }

// The closure pointer is really a byte offset made by field_at: with offset 72 and a double, bytes
// 72 to 79 of the record are copied. memcpy keeps the read valid whatever the field's alignment or
// declared type.
template <typename T>
T read_field(const md_variant *record, void *closure) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char *>(record) + reinterpret_cast<uintptr_t>(closure), sizeof value);
    return value;
}

}  // namespace

// Everything is gathered in locals first and g_base is written only after all the imports succeed,
// so a failure leaves it as it was.
int import_base_module() {
    datumcore_imports::DatumcoreImports imports;
    void *get_long_id = nullptr;
    const runtime::CapsuleImport long_id[] = {
        {kDatumcore, "c_get_long_id", abi::kGetLongIdFunction, runtime::CapsuleKind::Function, &get_long_id},
    };
    // The record classes use sizeof(MarketDataObject) as their own object size, so the layout
    // compiled here has to agree exactly with datumcore's class.
    if (datumcore_imports::import_datumcore_classes(imports, runtime::SizeCheck::Exact) < 0 ||
        datumcore_imports::import_init_buffer(imports) < 0 || runtime::import_capsules(long_id) < 0) {
        return -1;
    }
    g_base.market_data_type = imports.market_data;
    g_base.market_data_methods = imports.market_data_methods;
    g_base.init_buffer = imports.init_buffer;
    g_base.get_long_id = reinterpret_cast<c_get_long_id_func>(get_long_id);
    return 0;
}

// Looks up each hook variable by name and writes the function pointer through its address, so a
// hook takes effect at once. Entries before a failing one stay installed.
int install_hooks(const HookSetting *hooks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        void *variable = nullptr;
        const runtime::CapsuleImport hook = {kDatumcore, hooks[i].name, abi::kFromHeaderHookVariable,
                                             runtime::CapsuleKind::Variable, &variable};
        if (runtime::import_capsules(&hook, 1) < 0) {
            return -1;
        }
        *static_cast<c_from_header_func *>(variable) = hooks[i].hook;
    }
    return 0;
}

// Copies the entries by value, so g_base must be filled first and the table is independent of
// MarketData's afterwards.
void copy_base_methods(MarketDataMethods *table) { *table = *g_base.market_data_methods; }

RecordBlock make_record(md_data_type dtype, const char *ticker, double timestamp) {
    return RecordBlock(g_base.init_buffer(dtype, ticker, timestamp));
}

PyObject *new_record_object(PyTypeObject *type, MarketDataMethods *methods) {
    Ref no_arguments = Ref::steal(PyTuple_New(0));
    if (!no_arguments) {
        return nullptr;
    }
    // MarketData's creation: zeroed fields, no record, GC and dict ready.
    PyObject *self = g_base.market_data_type->tp_new(type, no_arguments.get(), nullptr);
    // MarketData's tp_new is called directly, with the subclass as type. Going through
    // type->tp_new would run the subclass's own constructor, which expects a ticker and the other
    // fields.
    if (self != nullptr) {
        as_market_data(self)->methods = methods;
    }
    return self;
}

// Stores the pointer and the owner flag as given, without copying the record. If the object cannot
// be made, NULL is returned and the record remains the caller's to deal with.
PyObject *wrap_record(PyTypeObject *type, MarketDataMethods *methods, md_variant *record, int owner) {
    PyObject *self = new_record_object(type, methods);
    if (self != nullptr) {
        as_market_data(self)->header = record;
        as_market_data(self)->owner = owner;
    }
    return self;
}

PyObject *own_record(PyTypeObject *type, MarketDataMethods *methods, RecordBlock record) {
    // Only the raw pointer is lent here; the block still owns the record, so its destructor
    // releases it if wrapping fails.
    PyObject *self = wrap_record(type, methods, record.get(), 1);
    if (self != nullptr) {
        // Ownership moves to the object only now that it exists. header and buffer_addr then hold
        // the same address.
        as_market_data(self)->buffer_addr = reinterpret_cast<uintptr_t>(record.release());
    }
    return self;
}

// Calls int's tp_new with the one-element tuple it expects, bypassing any __new__ of the class
// itself. The word is taken as unsigned, so 0xFFFFFFFF becomes 4294967295 and not -1. If a step
// fails, its exception is left set and NULL is returned.
PyObject *make_side(PyTypeObject *type, uint32_t word) {
    Ref number = Ref::steal(PyLong_FromUnsignedLong(word));
    Ref args = number ? Ref::steal(PyTuple_Pack(1, number.get())) : Ref();
    return args ? PyLong_Type.tp_new(type, args.get(), nullptr) : nullptr;
}

PyObject *side_value(uint32_t word) { return make_side(g_side_type, word); }

int side_argument(PyObject *value, uint32_t *out) {
    // Accepts int and its subclasses, bool included; a float such as 1.0 is refused and not
    // converted.
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "side must be a TransactionSide, a TransactionDirection or an int, not %.200s",
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    return runtime::to_uint32(value, out);
}

// Like the other getters here, it returns NULL when record_of does, so the exception has to be set
// there.
PyObject *get_double_field(PyObject *self, void *closure) noexcept {
    md_variant *record = record_of(self);
    return record != nullptr ? PyFloat_FromDouble(read_field<double>(record, closure)) : nullptr;
}

PyObject *get_uint32_field(PyObject *self, void *closure) noexcept {
    md_variant *record = record_of(self);
    return record != nullptr ? PyLong_FromUnsignedLong(read_field<uint32_t>(record, closure)) : nullptr;
}

PyObject *get_uint64_field(PyObject *self, void *closure) noexcept {
    md_variant *record = record_of(self);
    // The long long form is needed because unsigned long has only 32 bits on some platforms,
    // Windows among them.
    return record != nullptr ? PyLong_FromUnsignedLongLong(read_field<uint64_t>(record, closure)) : nullptr;
}

PyObject *get_side_field(PyObject *self, void *closure) noexcept {
    md_variant *record = record_of(self);
    return record != nullptr ? side_value(read_field<uint32_t>(record, closure)) : nullptr;
}

PyObject *get_long_id_field(PyObject *self, void *closure) noexcept {
    md_variant *record = record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    // Passes the address of the id inside the record, not a copy, so the pointer is valid only as
    // long as the record is.
    auto *id = reinterpret_cast<long_md_id *>(reinterpret_cast<char *>(record) + reinterpret_cast<uintptr_t>(closure));
    return g_base.get_long_id(id);
}

}  // namespace vantorra::datumcore::records
