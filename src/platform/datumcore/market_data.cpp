// MarketData: the base class of every record class. An object holds one
// record pointer and an owner flag, releases an owned record with the
// allocator protocol, and turns records into objects of the class that fits
// their type through the record-constructor hooks.

#include "allocator_protocol/allocator_protocol.h"
#include "platform/datumcore/datumcore_state.h"
#include "platform/datumcore/record_of.h"
#include "platform/datumcore/ticker_table.h"
#include "runtime/pending_exception.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::datumcore {
namespace {

using runtime::PendingExceptionGuard;
using runtime::Ref;

MarketDataObject *as_market_data(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }

// Releases an owned record without disturbing a pending exception.
void free_record(md_variant *record) {
    PendingExceptionGuard guard;
    c_ap_free(record);
}

c_from_header_func hook_for(uint32_t dtype) {
    switch (dtype) {
        case DTYPE_TICK_LITE: return g_hooks.tick_lite_from_header;
        case DTYPE_TICK: return g_hooks.tick_from_header;
        case DTYPE_BAR: return g_hooks.bar_from_header;
        case DTYPE_TRANSACTION: return g_hooks.transaction_from_header;
        case DTYPE_ORDER: return g_hooks.order_from_header;
        case DTYPE_REPORT: return g_hooks.report_from_header;
        case DTYPE_INSTRUCTION: return g_hooks.instruction_from_header;
        case DTYPE_INTERNAL: return g_hooks.internal_from_header;
        default: return nullptr;
    }
}

PyObject *market_data_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    // Subclasses pass their own constructor arguments here too: ignore them.
    PyObject *self = type->tp_alloc(type, 0);  // zeroed: no record, no dict
    if (self != nullptr) {
        as_market_data(self)->methods = &kMarketDataMethods;
    }
    return self;
}

int market_data_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    Py_VISIT(as_market_data(self)->dict);
    return 0;
}

int market_data_clear(PyObject *self) noexcept {
    Py_CLEAR(as_market_data(self)->dict);
    return 0;
}

// Also runs as the last step of every subclass's release. A static base does
// not drop the type reference of a heap subclass: the subclass's own
// release does that after this returns.
void market_data_dealloc(PyObject *self) noexcept {
    PyObject_GC_UnTrack(self);
    MarketDataObject *object = as_market_data(self);
    if (object->owner && object->header != nullptr) {
        free_record(object->header);
    }
    object->header = nullptr;
    Py_CLEAR(object->dict);
    Py_TYPE(self)->tp_free(self);
}

// A base-class object holding the record and flag as given.
PyObject *plain_market_data(md_variant *record, int owner) {
    PyObject *self = market_data_new(&MarketDataType, nullptr, nullptr);
    if (self != nullptr) {
        as_market_data(self)->header = record;
        as_market_data(self)->owner = owner;
    }
    return self;
}

PyObject *dtype_name(MarketDataObject *self) noexcept {
    md_variant *record = record_of(reinterpret_cast<PyObject *>(self));
    return record != nullptr ? PyUnicode_FromString(c_md_dtype_name(record->meta.dtype)) : nullptr;
}

PyObject *unused_slot(MarketDataObject *) noexcept {
    PyErr_SetString(PyExc_NotImplementedError, "this MarketData method slot holds no method");
    return nullptr;
}

// A byte copy of the record from the current default descriptor, never from
// the source's own header: the source may be scratch memory without one.
// Its ticker points into the ticker table, whatever the source pointed at.
// A full tick's copy gets books of its own: the source's may go with it.
PyObject *market_data_copy(PyObject *self, PyObject *) noexcept {
    md_variant *source = record_of(self);
    if (source == nullptr) {
        return nullptr;
    }
    const char *ticker = intern_ticker(source->meta.ticker);
    if (source->meta.ticker != nullptr && ticker == nullptr) {
        return PyErr_NoMemory();
    }
    record_copy::CopyStatus status;
    md_variant *copy = record_copy::copy_record(source, *g_default_allocator, ticker, &status);
    if (copy == nullptr) {
        raise_copy_failure(status, c_md_record_size(source->meta.dtype), source->meta.dtype);
        return nullptr;
    }
    return adopt_record(copy);
}

PyObject *get_data_addr(PyObject *self, void *) noexcept {
    md_variant *record = record_of(self);
    return record != nullptr ? PyLong_FromVoidPtr(record) : nullptr;
}

PyObject *get_ticker(PyObject *self, void *) noexcept {
    md_variant *record = record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    if (record->meta.ticker == nullptr) {
        Py_RETURN_NONE;
    }
    return PyUnicode_FromString(record->meta.ticker);
}

PyObject *get_timestamp(PyObject *self, void *) noexcept {
    md_variant *record = record_of(self);
    return record != nullptr ? PyFloat_FromDouble(record->meta.timestamp) : nullptr;
}

// The wall-clock date and time the record was stamped with, as a naive
// datetime (microseconds from the nanoseconds).
PyObject *get_market_time(PyObject *self, void *) noexcept {
    md_variant *record = record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    const session_datetime_t &stamp = record->meta.session_datetime;
    if (stamp.date.year == 0) {  // the timestamp had no session date-time
        Ref timestamp = Ref::steal(PyFloat_FromDouble(record->meta.timestamp));
        return timestamp ? PyErr_Format(PyExc_ValueError, "timestamp %R has no session date-time", timestamp.get())
                         : nullptr;
    }
    return g_datetime_api->DateTime_FromDateAndTime(stamp.date.year, stamp.date.month, stamp.date.day,
                                                    stamp.time.hour, stamp.time.minute, stamp.time.second,
                                                    static_cast<int>(stamp.time.nanosecond / 1000), Py_None,
                                                    g_datetime_api->DateTimeType);
}

PyMethodDef kMarketDataMethodDefs[] = {
    {"__copy__", runtime::as_method(market_data_copy), METH_NOARGS, "MarketData.__copy__(self)"},
    {"from_bytes", runtime::as_method(market_data_from_bytes), METH_CLASS | METH_O,
     "MarketData.from_bytes(data): a new object owning the record rebuilt from its byte form"},
    runtime::kRefuseReduceHeader,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kMarketDataProperties[] = {
    {"data_addr", get_data_addr, nullptr, "Address of the record.", nullptr},
    {"ticker", get_ticker, nullptr, "The record's ticker, or None.", nullptr},
    {"timestamp", get_timestamp, nullptr, "The record's Unix timestamp (YYYYMMDD for a daily bar).", nullptr},
    {"market_time", get_market_time, nullptr, "The record's session date and time as a datetime.", nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject *adopt_record(md_variant *record) {
    const uint32_t dtype = record->meta.dtype;
    PyObject *result = kMarketDataMethods.c_from_header(record, 1);
    if (result != nullptr && result != Py_None) {
        return result;  // the new object releases the record
    }
    // Nobody took the record: release it rather than leak it, keeping the
    // constructor's error.
    free_record(record);
    if (result == Py_None) {
        Py_DECREF(result);
        PyErr_Format(PyExc_TypeError, "the record constructor for %s gave None", c_md_dtype_name(dtype));
    }
    return nullptr;
}

PyObject *market_data_from_header(md_variant *record, int owner) noexcept {
    if (record == nullptr) {
        Py_RETURN_NONE;
    }
    if (c_from_header_func hook = hook_for(record->meta.dtype)) {
        return hook(record, owner);
    }
    // Generic and unknown types, and types whose module is not loaded yet.
    return plain_market_data(record, owner);
}

MarketDataMethods kMarketDataMethods = {
    .c_from_header = market_data_from_header,
    .reserved1 = unused_slot,
    .c_dtype_name = dtype_name,
    .reserved3 = unused_slot,
    .reserved4 = unused_slot,
};

PyTypeObject MarketDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.datumcore.MarketData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_dealloc = market_data_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Base class of the market-data record classes: a record pointer and an owner flag.",
    .tp_traverse = market_data_traverse,
    .tp_clear = market_data_clear,
    .tp_methods = kMarketDataMethodDefs,
    .tp_getset = kMarketDataProperties,
    .tp_dictoffset = offsetof(MarketDataObject, dict),
    .tp_new = market_data_new,
    .tp_free = PyObject_GC_Del,
};

}  // namespace vantorra::datumcore
