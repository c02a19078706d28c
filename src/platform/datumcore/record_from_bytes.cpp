// MarketData.from_bytes: rebuilds a record from its byte form (the common
// part, the type's body, and for a full tick its two book parts) and hands
// it to the record constructor of its type. The image comes from outside:
// every length in it is checked against the bytes present before it is
// read, and the whole image is checked before anything is allocated.
#include <cstdint>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"
#include "base/datumcore/order_book_buffer.h"
#include "base/datumcore/record_copy.h"
#include "platform/datumcore/datumcore_state.h"
#include "platform/datumcore/ticker_table.h"
#include "runtime/owned_record.h"
#include "runtime/ref.h"

namespace vantorra::datumcore {
namespace {

using record_copy::BookPart;
using record_copy::CopyStatus;
using runtime::Ref;

constexpr const char kModuleName[] = "vantorra.base.datumcore.datumcore";
// The module attribute that keeps the last image given, for inspection.
constexpr const char kLastImageAttr[] = "_LAST_FROM_BYTES";

// Image layout: dtype (1), timestamp (8), session date-time (48), ticker
// length (4), the text and its NUL, then the body. The reader keeps its own
// constants, apart from the writer's, so that each checks the other.
constexpr size_t kTickerLengthAt = 1 + 8 + sizeof(session_datetime_t);
constexpr size_t kTickerAt = kTickerLengthAt + 4;
constexpr size_t kBookHeadBytes = 8 + 8 + 1 + 1;  // capacity, size, direction, sorted
static_assert(kTickerAt == 61);

// Body bytes of each type, copied to the record from byte 72 on; for a full
// tick the fields before the book pointers. -1 for a code outside the table.
int64_t body_bytes(uint8_t dtype) {
    switch (dtype) {
        case DTYPE_UNKNOWN:
        case DTYPE_GENERIC: return 0;
        case DTYPE_INTERNAL: return 8;
        case DTYPE_TRANSACTION: return 112;
        case DTYPE_ORDER: return 48;
        case DTYPE_TICK_LITE: return 80;
        case DTYPE_TICK: return 112;
        case DTYPE_BAR: return 64;
        case DTYPE_REPORT: return 320;
        case DTYPE_INSTRUCTION: return 224;
        default: return -1;
    }
}
static_assert(sizeof(md_meta) + 112 == offsetof(md_tick, bid));

// A bounds-checked walk over the image.
class Cursor {
public:
    Cursor(const uint8_t *data, size_t length) : at_(data), left_(length) {}

    size_t left() const { return left_; }

    // The next `count` bytes, or NULL (nothing consumed) when fewer are left.
    const uint8_t *take(size_t count) {
        if (count > left_) {
            return nullptr;
        }
        const uint8_t *start = at_;
        at_ += count;
        left_ -= count;
        return start;
    }

    template <typename T>
    T read(const uint8_t *at) const {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

private:
    const uint8_t *at_;
    size_t left_;
};

// Reads one book part; false with ValueError set when it is malformed.
bool check_book_part(Cursor &cursor, const char *side, BookPart *part) {
    const uint8_t *presence = cursor.take(1);
    if (presence == nullptr) {
        PyErr_Format(PyExc_ValueError, "MarketData image ends before its %s book", side);
        return false;
    }
    if (*presence > 1) {
        PyErr_Format(PyExc_ValueError, "MarketData image has presence byte %u for its %s book (0 or 1 expected)",
                     static_cast<unsigned>(*presence), side);
        return false;
    }
    if (*presence == 0) {
        return true;
    }
    const uint8_t *head = cursor.take(kBookHeadBytes);
    if (head == nullptr) {
        PyErr_Format(PyExc_ValueError, "MarketData image ends inside the head of its %s book", side);
        return false;
    }
    part->present = true;
    part->capacity = cursor.read<uint64_t>(head);
    part->size = cursor.read<uint64_t>(head + 8);
    part->direction = head[16];
    part->sorted = head[17] != 0 ? 1 : 0;
    if (part->size > part->capacity) {
        PyErr_Format(PyExc_ValueError, "MarketData image's %s book has %llu levels in use but capacity %llu", side,
                     static_cast<unsigned long long>(part->size), static_cast<unsigned long long>(part->capacity));
        return false;
    }
    if (part->size > cursor.left() / order_book::kLevelSize) {
        PyErr_Format(PyExc_ValueError, "MarketData image's %s book has %llu levels but only %zu bytes are left", side,
                     static_cast<unsigned long long>(part->size), cursor.left());
        return false;
    }
    // The book's block, (capacity + 1) levels of 24 bytes behind its header,
    // must be one that can exist at all.
    constexpr uint64_t kLargestCapacity = (PTRDIFF_MAX - AP_HEADER_SIZE) / order_book::kLevelSize - 1;
    if (part->capacity > kLargestCapacity) {
        PyErr_Format(PyExc_ValueError, "MarketData image's %s book has an impossible capacity %llu", side,
                     static_cast<unsigned long long>(part->capacity));
        return false;
    }
    part->levels = cursor.take(part->size * order_book::kLevelSize);
    return true;
}

// Sets datumcore._LAST_FROM_BYTES to `data`. 0, or -1 with an exception.
int remember_image(PyObject *data) {
    static PyObject *module_name = nullptr;  // both kept for the life of the process
    static PyObject *attribute_name = nullptr;
    if (module_name == nullptr && (module_name = PyUnicode_InternFromString(kModuleName)) == nullptr) {
        return -1;
    }
    if (attribute_name == nullptr && (attribute_name = PyUnicode_InternFromString(kLastImageAttr)) == nullptr) {
        return -1;
    }
    Ref module = Ref::steal(PyImport_GetModule(module_name));
    if (!module) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ImportError, "%s is not loaded", kModuleName);
        }
        return -1;
    }
    return PyObject_SetAttr(module.get(), attribute_name, data);
}

// The checked image: everything a record is built from, pointing into it.
struct Image {
    uint8_t dtype = 0;
    const uint8_t *timestamp = nullptr;
    const uint8_t *session_datetime = nullptr;
    const char *ticker = nullptr;  // NULL when the length is 0
    const uint8_t *body = nullptr;
    size_t body_length = 0;
    BookPart bid;
    BookPart ask;
};

// Checks the whole image; false with ValueError set when it is malformed.
bool check_image(const uint8_t *data, size_t length, Image *image) {
    Cursor cursor(data, length);
    const uint8_t *head = cursor.take(kTickerAt);
    if (head == nullptr) {
        PyErr_Format(PyExc_ValueError, "MarketData image of %zu bytes is shorter than the %zu-byte header", length,
                     kTickerAt + 1);
        return false;
    }
    image->dtype = head[0];
    image->timestamp = head + 1;
    image->session_datetime = head + 9;
    const uint32_t ticker_length = cursor.read<uint32_t>(head + kTickerLengthAt);
    const uint8_t *text = cursor.take(static_cast<size_t>(ticker_length) + 1);
    if (text == nullptr) {
        PyErr_Format(PyExc_ValueError, "MarketData image's ticker of %u bytes runs past its end (%zu bytes left)",
                     ticker_length, cursor.left());
        return false;
    }
    if (text[ticker_length] != 0 || std::memchr(text, 0, ticker_length) != nullptr) {
        PyErr_SetString(PyExc_ValueError, "MarketData image's ticker is not a NUL-terminated text of its length");
        return false;
    }
    image->ticker = ticker_length != 0 ? reinterpret_cast<const char *>(text) : nullptr;
    const int64_t body_length = body_bytes(image->dtype);
    if (body_length < 0) {
        PyErr_Format(PyExc_ValueError, "MarketData image has unknown record type %u",
                     static_cast<unsigned>(image->dtype));
        return false;
    }
    image->body_length = static_cast<size_t>(body_length);
    image->body = cursor.take(image->body_length);
    if (image->body == nullptr) {
        PyErr_Format(PyExc_ValueError, "MarketData image ends inside its %s body (%zu of %zu bytes)",
                     c_md_dtype_name(image->dtype), cursor.left(), image->body_length);
        return false;
    }
    if (image->dtype == DTYPE_TICK &&
        (!check_book_part(cursor, "bid", &image->bid) || !check_book_part(cursor, "ask", &image->ask))) {
        return false;
    }
    if (cursor.left() != 0) {
        PyErr_Format(PyExc_ValueError, "MarketData image has %zu trailing bytes", cursor.left());
        return false;
    }
    return true;
}

}  // namespace

bool raise_copy_failure(CopyStatus status, size_t size, uint32_t dtype) {
    switch (status) {
        case CopyStatus::ok: return false;
        case CopyStatus::record_allocation_failed: raise_record_allocation_failure(size, dtype); break;
        case CopyStatus::book_allocation_failed: PyErr_SetString(PyExc_MemoryError, order_book::kAllocationFailed); break;
        case CopyStatus::no_memory: PyErr_NoMemory(); break;
    }
    return true;
}

PyObject *market_data_from_bytes(PyObject *, PyObject *data) noexcept {
    if (!PyBytes_Check(data)) {
        return PyErr_Format(PyExc_TypeError, "from_bytes() argument must be bytes, not %.200s", Py_TYPE(data)->tp_name);
    }
    if (remember_image(data) < 0) {
        return nullptr;
    }
    Image image;
    if (!check_image(reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data)),
                     static_cast<size_t>(PyBytes_GET_SIZE(data)), &image)) {
        return nullptr;
    }
    const char *ticker = intern_ticker(image.ticker);
    if (image.ticker != nullptr && ticker == nullptr) {
        return PyErr_NoMemory();
    }
    const size_t size = c_md_record_size(image.dtype);
    runtime::ProtocolBlock<md_variant> record(static_cast<md_variant *>(c_ap_request(size, *g_default_allocator)));
    if (!record) {
        raise_record_allocation_failure(size, image.dtype);
        return nullptr;
    }
    md_meta &meta = record->meta;
    meta.dtype = static_cast<md_data_type>(image.dtype);
    meta.ticker = ticker;
    std::memcpy(&meta.timestamp, image.timestamp, sizeof meta.timestamp);
    std::memcpy(&meta.session_datetime, image.session_datetime, sizeof meta.session_datetime);
    std::memcpy(reinterpret_cast<uint8_t *>(record.get()) + sizeof(md_meta), image.body, image.body_length);
    if (image.dtype == DTYPE_TICK &&
        raise_copy_failure(record_copy::attach_books(&record->tick, image.bid, image.ask, *g_default_allocator), size,
                           image.dtype)) {
        return nullptr;
    }
    return adopt_record(record.release());
}

}  // namespace vantorra::datumcore
