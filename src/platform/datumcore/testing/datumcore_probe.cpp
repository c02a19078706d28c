// Test-only module that uses datumcore the way the record modules do: it
// imports MarketData with its method table and the capsule table, derives a
// C record class from MarketData, and swaps record-constructor hooks.
#include <Python.h>

#include <cstring>

#include "abi/capsule_texts.h"
#include "abi/datumcore_objects.h"
#include "allocator_protocol/allocator_protocol.h"
#include "backtest/byte_form/byte_form.h"
#include "base/datumcore/record_copy.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace {

namespace abi = vantorra::abi;
namespace runtime = vantorra::runtime;
using runtime::Ref;

// The module MarketData and ten of the eleven capsules come from; the default allocator's capsule
// alone lives in memplex, so exec_probe spells that path out.
constexpr const char kDatumcore[] = "vantorra.base.datumcore.datumcore";

PyTypeObject *g_market_data_type = nullptr;
// Set by the same import as the type. A ProbeRecord does not use this table but a copy of it, so
// an entry changed here later would not reach the probe's objects.
MarketDataMethods *g_market_data_methods = nullptr;
// NULL until exec_probe has run. The module functions are added as its last step, so none of them
// can be called while this or the other imported pointers are still unset.
c_init_buffer_func g_init_buffer = nullptr;
allocator_protocol **g_default_allocator = nullptr;  // memplex's MD_DEFAULT_ALLOCATOR
// A descriptor every request through which fails: it asks for a locked
// shared-memory block but names no context to hold the lock.
allocator_protocol g_failing_descriptor = {};
c_get_long_id_func g_get_long_id = nullptr;

// Each string serves twice: as the capsule name exec_probe imports and as the name swap_hook
// accepts. Entry i belongs to g_hook_variables[i], so both arrays are read with the same index.
constexpr const char *kHookNames[] = {
    "tick_lite_from_header", "tick_from_header",  "bar_from_header",         "transaction_from_header",
    "order_from_header",     "report_from_header", "instruction_from_header", "internal_from_header",
};
constexpr size_t kHookCount = sizeof kHookNames / sizeof kHookNames[0];
// Addresses of datumcore's own hook variables, not copies of the hooks: writing through an entry
// changes the constructor datumcore itself sees.
c_from_header_func *g_hook_variables[kHookCount] = {};

// ProbeRecord: a C subclass of MarketData with no fields of its own.
MarketDataMethods kProbeRecordMethods = {};
PyObject *g_hook_calls = nullptr;  // list of (dtype, owner) the probe hook received

// Ignores its arguments and hands MarketData's constructor an empty tuple, which is why
// probe_from_header can pass NULL for both. The subclass's table goes in after the base
// constructor has returned, so it replaces whatever table that left there. The requested type is
// passed on, so a Python subclass gets an object of its own class.
PyObject *probe_record_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) {
        return nullptr;
    }
    PyObject *self = g_market_data_type->tp_new(type, empty.get(), nullptr);
    if (self != nullptr) {
        reinterpret_cast<MarketDataObject *>(self)->methods = &kProbeRecordMethods;
    }
    return self;
}

// Has no tp_base here because MarketData's address is known only once it is imported; exec_probe
// fills it in before PyType_Ready, which then inherits the remaining slots.
PyTypeObject ProbeRecordType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra_testing.datumcore_probe.ProbeRecord",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, release and dict come from MarketData
    .tp_new = probe_record_new,
};

// Logs the call before building the object, so a call whose object cannot be made is still listed.
// A record of dtype 20 wrapped with owner 1 appends (20, 1). The record is stored only in a
// finished object; on failure it is left untouched and stays with the caller.
PyObject *probe_from_header(md_variant *record, int owner) noexcept {
    Ref call = Ref::steal(Py_BuildValue("(Ii)", static_cast<unsigned>(record->meta.dtype), owner));
    if (!call || PyList_Append(g_hook_calls, call.get()) < 0) {
        return nullptr;
    }
    PyObject *self = probe_record_new(&ProbeRecordType, nullptr, nullptr);
    if (self != nullptr) {
        reinterpret_cast<MarketDataObject *>(self)->header = record;
        reinterpret_cast<MarketDataObject *>(self)->owner = owner;
    }
    return self;
}

// A NULL result comes with an exception set, either from the UTF-8 conversion or the KeyError
// below. swap_hook relies on that: it tests only for the exception before it dereferences the
// result.
c_from_header_func *hook_variable(PyObject *name) {
    const char *text = PyUnicode_AsUTF8(name);
    if (text == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < kHookCount; ++i) {
        if (std::strcmp(text, kHookNames[i]) == 0) {
            return g_hook_variables[i];
        }
    }
    PyErr_Format(PyExc_KeyError, "no hook %R", name);
    return nullptr;
}

// NULL is ambiguous: the integer 0 gives it with no exception, a value that cannot be converted
// gives it with one. Callers must therefore test PyErr_Occurred() and not the pointer, which keeps
// 0 usable as an address where it has a meaning, as in set_default_allocator and swap_hook.
void *address_argument(PyObject *value) {
    void *address = PyLong_AsVoidPtr(value);
    return (address == nullptr && PyErr_Occurred()) ? nullptr : address;
}

// make_record(dtype, ticker, timestamp) -> address, through c_init_buffer.
PyObject *make_record(PyObject *, PyObject *args) noexcept {
    unsigned int dtype;
    const char *ticker;
    double timestamp;
    // With "z" a ticker of None arrives as NULL, and c_init_buffer then makes a record without a
    // ticker. "I" does no overflow check, so a dtype beyond 32 bits is cut down silently.
    if (!PyArg_ParseTuple(args, "Izd", &dtype, &ticker, &timestamp)) {
        return nullptr;
    }
    md_variant *record = g_init_buffer(static_cast<md_data_type>(dtype), ticker, timestamp);
    // c_init_buffer has already set the MemoryError when it returns NULL. On success no Python
    // object holds the record: the integer is the only handle, and the caller must pass it to
    // free_record or to an object that takes ownership.
    return record != nullptr ? PyLong_FromVoidPtr(record) : nullptr;
}

PyObject *free_record(PyObject *, PyObject *address) noexcept {
    void *record = address_argument(address);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    c_ap_free(record);
    Py_RETURN_NONE;
}

// attach_books(address, bid, ask): gives the full tick at `address`, whose
// book pointers must be NULL, books it owns holding the levels in `bid` and
// `ask` (bytes of 24-byte levels, capacity = their count; None: no book).
PyObject *attach_books(PyObject *, PyObject *args) noexcept {
    PyObject *address;
    PyObject *sides[2];
    if (!PyArg_ParseTuple(args, "OOO", &address, &sides[0], &sides[1])) {
        return nullptr;
    }
    auto *record = static_cast<md_variant *>(address_argument(address));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // The dtype decides which member of the record may be used, so it is checked before anything
    // touches record->tick. The NULL test must come first, as reading the dtype needs a record.
    if (record == nullptr || record->meta.dtype != DTYPE_TICK) {
        PyErr_SetString(PyExc_ValueError, "attach_books needs a full tick");
        return nullptr;
    }
    // Index 0 is the bid and 1 the ask, in step with sides and directions. A side given as None is
    // skipped and keeps its default part.
    vantorra::record_copy::BookPart parts[2];
    const md_direction directions[2] = {DIRECTION_LONG, DIRECTION_SHORT};
    for (int i = 0; i < 2; ++i) {
        if (sides[i] == Py_None) {
            continue;
        }
        char *bytes;
        Py_ssize_t length;
        if (PyBytes_AsStringAndSize(sides[i], &bytes, &length) < 0) {
            return nullptr;
        }
        // Only whole levels are accepted: 48 bytes give a count of 2, 50 bytes raise ValueError.
        // Empty bytes pass with a count of 0 and still describe a book, unlike None.
        if (length % static_cast<Py_ssize_t>(sizeof(md_orderbook_level)) != 0) {
            PyErr_SetString(PyExc_ValueError, "levels are 24 bytes each");
            return nullptr;
        }
        const uint64_t count = static_cast<uint64_t>(length) / sizeof(md_orderbook_level);
        // The part only borrows the level bytes. They stay valid because the argument tuple holds
        // the bytes object until this call returns.
        parts[i] = {true, count, count, directions[i], 1, reinterpret_cast<const uint8_t *>(bytes)};
    }
    // Both pointers are overwritten without releasing what they pointed at, hence the rule that
    // they must be NULL on entry. This happens after both sides have been checked, so a bad
    // argument leaves the tick as it was.
    record->tick.bid = nullptr;
    record->tick.ask = nullptr;
    // Any status other than ok is reported as MemoryError.
    if (vantorra::record_copy::attach_books(&record->tick, parts[0], parts[1], nullptr) !=
        vantorra::record_copy::CopyStatus::ok) {
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

// wrap(address, owner): MarketData's c_from_header.
PyObject *wrap(PyObject *, PyObject *args) noexcept {
    PyObject *address;
    int owner;
    if (!PyArg_ParseTuple(args, "Oi", &address, &owner)) {
        return nullptr;
    }
    void *record = address_argument(address);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // Goes through the base class's table directly, since there is no object yet whose own table
    // could be used. An address of 0 is passed on as NULL.
    return g_market_data_methods->c_from_header(static_cast<md_variant *>(record), owner);
}

// dtype_name(record_object): c_dtype_name of the object's own table.
PyObject *dtype_name(PyObject *, PyObject *object) noexcept {
    // The cast below reads the methods field at a fixed offset, so an object of another type must
    // be stopped here. Subclasses pass: a ProbeRecord answers through kProbeRecordMethods, a plain
    // MarketData through its own table.
    if (!PyObject_TypeCheck(object, g_market_data_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a MarketData");
        return nullptr;
    }
    auto *record = reinterpret_cast<MarketDataObject *>(object);
    return record->methods->c_dtype_name(record);
}

// long_id(136 bytes): c_get_long_id of an identifier holding those bytes.
PyObject *long_id(PyObject *, PyObject *data) noexcept {
    char *bytes;
    Py_ssize_t length;
    if (PyBytes_AsStringAndSize(data, &bytes, &length) < 0) {
        return nullptr;
    }
    // The length must match exactly because the copy below reads sizeof(long_md_id) bytes whatever
    // the input. The id_type inside is not checked: c_get_long_id returns the raw data bytes for a
    // type it does not know.
    if (length != static_cast<Py_ssize_t>(sizeof(long_md_id))) {
        PyErr_SetString(PyExc_ValueError, "an identifier is 136 bytes");
        return nullptr;
    }
    // A local copy gives the identifier its proper alignment, which the buffer of a bytes object
    // does not promise for this type.
    long_md_id id;
    std::memcpy(&id, bytes, sizeof id);
    return g_get_long_id(&id);
}

// serialize(address) -> the record's byte form, through c_md_serialize.
PyObject *serialize(PyObject *, PyObject *address) noexcept {
    void *record = address_argument(address);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, "no record at address 0");
        return nullptr;
    }
    const auto *source = static_cast<const md_variant *>(record);
    // The length comes from byte_form's rule and the bytes from c_md_serialize, so the two are
    // compared below. The buffer has to be sized first, as the writer is given no limit.
    const size_t size = vantorra::byte_form::serialized_size(source);
    // Passing NULL makes a bytes object with unset contents. Filling it in place is allowed while
    // this is the only reference and nothing has read it.
    Ref image = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!image) {
        return nullptr;
    }
    const int64_t written = c_md_serialize(source, reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(image.get())));
    // A negative result fails this comparison too. On a mismatch the Ref drops the image, so a
    // partly filled object never reaches Python.
    if (written != static_cast<int64_t>(size)) {
        return PyErr_Format(PyExc_AssertionError, "c_md_serialize wrote %lld bytes, the length rule says %zu",
                            static_cast<long long>(written), size);
    }
    return image.release();
}

// set_default_allocator(address) -> the previous address; 0 is the C heap.
PyObject *set_default_allocator(PyObject *, PyObject *address) noexcept {
    void *descriptor = address_argument(address);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // Read before the overwrite so that a test can put the old allocator back by passing the
    // returned address in again. The pointer leads to the shared variable itself, so the change
    // holds for everything that reads it until then.
    allocator_protocol *previous = *g_default_allocator;
    *g_default_allocator = static_cast<allocator_protocol *>(descriptor);
    return PyLong_FromVoidPtr(previous);
}

// The descriptor is a static object of this module, so its address stays the same and must not be
// freed.
PyObject *failing_descriptor(PyObject *, PyObject *) noexcept { return PyLong_FromVoidPtr(&g_failing_descriptor); }

// swap_hook(name, address) -> the previous address; 0 unsets the hook.
PyObject *swap_hook(PyObject *, PyObject *args) noexcept {
    PyObject *name;
    PyObject *address;
    if (!PyArg_ParseTuple(args, "UO", &name, &address)) {
        return nullptr;
    }
    // An unknown name skips the address conversion, and one exception test covers both steps. Past
    // that test the variable is not NULL, and the hook has not been changed by a call that fails.
    c_from_header_func *variable = hook_variable(name);
    void *function = variable != nullptr ? address_argument(address) : nullptr;
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // To install and undo: swap_hook("bar_from_header", probe_constructor()) returns the old
    // address, and a second call with that address restores it.
    c_from_header_func previous = *variable;
    *variable = reinterpret_cast<c_from_header_func>(function);
    return PyLong_FromVoidPtr(reinterpret_cast<void *>(previous));
}

// Gives the address as an integer, in the form swap_hook takes.
PyObject *probe_constructor(PyObject *, PyObject *) noexcept {
    return PyLong_FromVoidPtr(reinterpret_cast<void *>(probe_from_header));
}

PyObject *hook_calls(PyObject *, PyObject *) noexcept {
    // Copies the list and then empties it in place, as probe_from_header keeps appending to the
    // same object. After two hook calls this returns two tuples, and an immediate second call
    // returns an empty list. If emptying fails, the copy is dropped and the error is returned, so
    // no entry is handed out twice.
    PyObject *calls = PyList_GetSlice(g_hook_calls, 0, PyList_GET_SIZE(g_hook_calls));
    if (calls != nullptr && PyList_SetSlice(g_hook_calls, 0, PyList_GET_SIZE(g_hook_calls), nullptr) < 0) {
        Py_CLEAR(calls);
    }
    return calls;
}

// Records travel between these functions as plain integers: what make_record returns is what
// free_record, attach_books, wrap and serialize take.
PyMethodDef kModuleFunctions[] = {
    {"make_record", runtime::as_method(make_record), METH_VARARGS, "make_record(dtype, ticker, timestamp) -> address"},
    {"free_record", runtime::as_method(free_record), METH_O, "free_record(address): c_ap_free"},
    {"attach_books", runtime::as_method(attach_books), METH_VARARGS,
     "attach_books(address, bid, ask): books the full tick owns, from level bytes"},
    {"wrap", runtime::as_method(wrap), METH_VARARGS, "wrap(address, owner): MarketData.c_from_header"},
    {"dtype_name", runtime::as_method(dtype_name), METH_O, "dtype_name(record): MarketData.c_dtype_name"},
    {"long_id", runtime::as_method(long_id), METH_O, "long_id(data): c_get_long_id of 136 identifier bytes"},
    {"serialize", runtime::as_method(serialize), METH_O, "serialize(address) -> the record's byte form"},
    {"set_default_allocator", runtime::as_method(set_default_allocator), METH_O,
     "set_default_allocator(address) -> previous"},
    {"failing_descriptor", runtime::as_method(failing_descriptor), METH_NOARGS,
     "Address of a descriptor whose requests all fail"},
    {"swap_hook", runtime::as_method(swap_hook), METH_VARARGS,
     "swap_hook(name, address) -> the previous constructor's address"},
    {"probe_constructor", runtime::as_method(probe_constructor), METH_NOARGS,
     "Address of ProbeRecord's record constructor"},
    {"hook_calls", runtime::as_method(hook_calls), METH_NOARGS,
     "hook_calls() -> [(dtype, owner), ...] since the last call"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_probe(PyObject *module) noexcept {
    const runtime::TypeImport types[] = {
        {kDatumcore, "MarketData", sizeof(MarketDataObject), runtime::SizeCheck::Exact, true, &g_market_data_type,
         reinterpret_cast<void **>(&g_market_data_methods)},
    };
    void *init_buffer = nullptr;
    void *get_long_id = nullptr;
    // The first three entries are fixed and the eight hooks follow at indexes 3 to 10. A further
    // fixed entry means changing both the array size and the offset in the loop.
    runtime::CapsuleImport capsules[kHookCount + 3] = {
        {kDatumcore, "c_init_buffer", abi::kInitBufferFunction, runtime::CapsuleKind::Function, &init_buffer},
        {kDatumcore, "c_get_long_id", abi::kGetLongIdFunction, runtime::CapsuleKind::Function, &get_long_id},
        {"vantorra.base.datumcore.memplex", "MD_DEFAULT_ALLOCATOR", abi::kAllocatorProtocolVariable,
         runtime::CapsuleKind::Variable, reinterpret_cast<void **>(&g_default_allocator)},
    };
    for (size_t i = 0; i < kHookCount; ++i) {
        capsules[i + 3] = {kDatumcore, kHookNames[i], abi::kFromHeaderHookVariable, runtime::CapsuleKind::Variable,
                           reinterpret_cast<void **>(&g_hook_variables[i])};
    }
    if (runtime::import_types(types) < 0 || runtime::import_capsules(capsules) < 0) {
        return -1;
    }
    g_init_buffer = reinterpret_cast<c_init_buffer_func>(init_buffer);
    g_get_long_id = reinterpret_cast<c_get_long_id_func>(get_long_id);
    // Fields not set here stay zero from the static initialiser, and that includes the context the
    // lock would need.
    g_failing_descriptor.with_shm = 1;
    g_failing_descriptor.locked = 1;
    g_failing_descriptor.magic = AP_MAGIC;
    g_failing_descriptor.ref_count = 1;
    // Must follow the imports, which fill in the source table, and come before any ProbeRecord is
    // made, as each one points at this copy.
    kProbeRecordMethods = *g_market_data_methods;  // the five base entries, as every subclass copies them
    ProbeRecordType.tp_base = g_market_data_type;
    if (PyType_Ready(&ProbeRecordType) < 0 ||
        PyModule_AddObjectRef(module, "ProbeRecord", reinterpret_cast<PyObject *>(&ProbeRecordType)) < 0) {
        return -1;
    }
    // Created only once: if the module is executed again, the calls logged so far are kept.
    if (g_hook_calls == nullptr && (g_hook_calls = PyList_New(0)) == nullptr) {
        return -1;
    }
    return PyModule_AddFunctions(module, kModuleFunctions);
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "datumcore_probe", "vantorra_testing.datumcore_probe", "Test access to datumcore.", exec_probe);

}  // namespace

PyMODINIT_FUNC PyInit_datumcore_probe(void) { return runtime::init_module<g_definition>(); }
