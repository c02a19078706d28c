// The record functions datumcore exports: c_init_buffer allocates and heads
// a record, c_get_long_id gives an identifier's Python value.
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"
#include "platform/datumcore/datumcore_state.h"
#include "platform/datumcore/ticker_table.h"
#include "runtime/imports.h"
#include "runtime/ref.h"

namespace vantorra::datumcore {

void raise_record_allocation_failure(size_t size, uint32_t dtype) {
    PyErr_Format(PyExc_MemoryError, "Failed to allocate %zu bytes for a %s record", size, c_md_dtype_name(dtype));
}

md_variant *c_init_buffer(md_data_type dtype, const char *ticker, double timestamp) noexcept {
    const char *text = intern_ticker(ticker);
    if (ticker != nullptr && text == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    const size_t size = c_md_record_size(dtype);
    auto *record = static_cast<md_variant *>(c_ap_request(size, *g_default_allocator));
    if (record == nullptr) {
        raise_record_allocation_failure(size, dtype);
        return nullptr;
    }
    record->meta.dtype = dtype;
    record->meta.ticker = text;
    record->meta.timestamp = timestamp;
    // A timestamp without a session date-time (NaN, infinite, outside the
    // calendar) gets a zeroed one; the record itself is still good.
    if (g_session_datetime_from_unix(timestamp, &record->meta.session_datetime) != 0) {
        record->meta.session_datetime = session_datetime_t{};
    }
    return record;
}

namespace {

PyObject *id_bytes(const long_md_id *id, size_t length) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(id->data), static_cast<Py_ssize_t>(length));
}

PyObject *int128_value(const long_md_id *id, bool is_signed) {
#if PY_VERSION_HEX >= 0x030D0000
    const int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN;
    return is_signed ? PyLong_FromNativeBytes(id->data, 16, flags)
                     : PyLong_FromUnsignedNativeBytes(id->data, 16, flags);
#else
    return _PyLong_FromByteArray(id->data, 16, /* little_endian */ 1, is_signed ? 1 : 0);
#endif
}

template <typename T>
T read_data(const long_md_id *id) {
    T value;
    std::memcpy(&value, id->data, sizeof value);
    return value;
}

// uuid.UUID, imported at the first trade identifier and kept for the life
// of the process (a class, so it takes part in no cycle of ours).
PyObject *g_uuid_class = nullptr;

// uuid.UUID(bytes=<the first 16 data bytes>).
PyObject *uuid_value(const long_md_id *id) {
    if (g_uuid_class == nullptr && (g_uuid_class = runtime::import_from("uuid", "UUID")) == nullptr) {
        return nullptr;
    }
    runtime::Ref raw = runtime::Ref::steal(id_bytes(id, 16));
    runtime::Ref args = runtime::Ref::steal(PyTuple_New(0));
    runtime::Ref kwargs = raw ? runtime::Ref::steal(Py_BuildValue("{sO}", "bytes", raw.get())) : runtime::Ref();
    if (!args || !kwargs) {
        return nullptr;
    }
    return PyObject_Call(g_uuid_class, args.get(), kwargs.get());
}

}  // namespace

PyObject *c_get_long_id(long_md_id *id) noexcept {
    if (id == nullptr) {
        Py_RETURN_NONE;
    }
    switch (id->id_type) {
        case MD_ID_UINT128: return int128_value(id, false);
        case MD_ID_INT128: return int128_value(id, true);
        case MD_ID_UINT64: return PyLong_FromUnsignedLongLong(read_data<uint64_t>(id));
        case MD_ID_INT64: return PyLong_FromLongLong(read_data<int64_t>(id));
        case MD_ID_TEXT: {
            const char *text = reinterpret_cast<const char *>(id->data);
            // Undecodable bytes map to lone surrogates: every identifier has a
            // value, and different bytes give different values.
            return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strnlen(text, MD_ID_DATA_SIZE)),
                                        "surrogateescape");
        }
        case MD_ID_RANDOM: return uuid_value(id);
        default: return id_bytes(id, MD_ID_DATA_SIZE);
    }
}

}  // namespace vantorra::datumcore
