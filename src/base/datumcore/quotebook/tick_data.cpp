// TickData: a full tick over an md_tick record and its two books. A tick
// made here owns its record, and its OrderBook objects own the books (so a
// book outlives the tick when Python keeps it). A tick wrapped through
// tick_from_header holds two views of the record's books, which whoever
// made the record releases (for MarketData.from_bytes and MarketData's copy,
// the record's own release); when the tick itself releases that record, a
// view still held elsewhere first gets a copy of its book.
#include <cmath>
#include <cstring>
#include <utility>

#include "allocator_protocol/allocator_protocol.h"
#include "base/datumcore/quotebook/quotebook_state.h"
#include "base/datumcore/quotebook/tick_arguments.h"
#include "base/datumcore/quotebook/tick_fields.h"
#include "base/datumcore/record_copy.h"
#include "base/datumcore/retired_records.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/faces.h"
#include "runtime/names.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::quotebook {

TickDataMethods kTickDataMethods = {};

namespace {

namespace records = datumcore::records;
using runtime::Ref;
namespace texts = runtime::texts;

TickDataObject *as_tick(PyObject *self) { return reinterpret_cast<TickDataObject *>(self); }
MarketDataObject *as_market_data(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }
PyTypeObject *base_type() { return g_imports.datumcore.market_data; }

PyObject *tick_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *self = records::new_record_object(type, &kTickDataMethods.base);
    if (self != nullptr) {
        as_tick(self)->bid = Py_NewRef(Py_None);
        as_tick(self)->ask = Py_NewRef(Py_None);
    }
    return self;
}

// bid and ask are None or exact OrderBook objects, which take no part in
// cycles: only the base's references are visited and cleared; the books
// go with the tick.
int tick_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    return base_type()->tp_traverse(self, visit, arg);
}

int tick_clear(PyObject *self) noexcept { return base_type()->tp_clear(self); }

// A new block from the default descriptor holding the whole buffer of
// `source`; NULL when there is no memory (no exception set).
md_orderbook *copy_book_block(const md_orderbook *source) {
    const size_t size = order_book::block_size(source->capacity);
    void *block = size != 0 ? c_ap_request(size, *g_imports.default_allocator) : nullptr;
    if (block != nullptr) {
        std::memcpy(block, source, size);
    }
    return static_cast<md_orderbook *>(block);
}

// Before `record` (the tick's, or the one it gives up) is freed: each of
// the tick's views of the record's books that is still held elsewhere takes
// the book over from the record (so arrays exported from it stay valid), or,
// for a book the record does not release, gets a copy of it to own (no
// buffer when there is no memory).
void detach_book_views(TickDataObject *self, md_variant *record, int owner) {
    if (owner == 0 || record == nullptr) {
        return;
    }
    const std::pair<PyObject *, const md_orderbook *> views[] = {{self->bid, record->tick.bid},
                                                                 {self->ask, record->tick.ask}};
    for (const auto &[held, book] : views) {
        if (held == nullptr || !Py_IS_TYPE(held, &OrderBookType) || Py_REFCNT(held) <= 1) {
            continue;
        }
        auto *view = reinterpret_cast<OrderBookObject *>(held);
        if (view->owner == 0 && view->book != nullptr && view->book == book) {
            if (!record_copy::disown_book(record, book)) {
                view->book = copy_book_block(book);
            }
            view->owner = view->book != nullptr ? 1 : 0;
        }
    }
}

void tick_dealloc(PyObject *self) noexcept {
    PyObject_GC_UnTrack(self);
    detach_book_views(as_tick(self), as_market_data(self)->header, as_market_data(self)->owner);
    Py_CLEAR(as_tick(self)->bid);
    Py_CLEAR(as_tick(self)->ask);
    retired_records::release_retired_records(as_market_data(self));
    base_type()->tp_dealloc(self);
}

// The record of `self` with both book pointers set; NULL with ValueError.
md_tick *tick_with_books(PyObject *self) {
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    if (record->tick.bid == nullptr || record->tick.ask == nullptr) {
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
        if (name) {
            PyErr_Format(PyExc_ValueError, "%U record has no %s book", name.get(),
                         record->tick.bid == nullptr ? "bid" : "ask");
        }
        return nullptr;
    }
    return &record->tick;
}

// --- parse ------------------------------------------------------------------

PyObject *method_parse(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *method_lite(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

PyObject *g_parse_name = nullptr;  // interned at load, kept for the process
PyObject *g_lite_name = nullptr;

// A depth key: "<side>_<field>_<level>", the level all digits.
enum class KeyKind { attribute, level, failed };

struct DepthKey {
    md_orderbook *book = nullptr;
    bool bid = false;  // which of the tick's books `book` is
    size_t index = 0;
    enum { price, volume, orders } field = price;
};

// The index (level - 1) of a level part that passed isdigit, as size_t:
// OverflowError for level 0 or one that does not fit. `level_text` is the
// part as a str, or null for ASCII digits.
int level_index(const char *digits, Py_ssize_t length, PyObject *level_text, size_t *out) {
    constexpr Py_ssize_t kSafeDigits = 18;  // below 10^18: no overflow in the loop
    if (level_text == nullptr && length <= kSafeDigits) {
        uint64_t level = 0;
        for (Py_ssize_t i = 0; i < length; ++i) {
            level = level * 10 + static_cast<uint64_t>(digits[i] - '0');
        }
        if (level == 0) {
            PyErr_Format(PyExc_OverflowError, texts::kNegativeValue, "size_t");
            return -1;
        }
        *out = static_cast<size_t>(level - 1);
        return 0;
    }
    Ref text = level_text != nullptr ? Ref::borrow(level_text) : Ref::steal(PyUnicode_FromStringAndSize(digits, length));
    Ref level = text ? Ref::steal(PyLong_FromUnicodeObject(text.get(), 10)) : Ref();  // "²" fails here
    Ref one = level ? Ref::steal(PyLong_FromLong(1)) : Ref();
    Ref index = one ? Ref::steal(PyNumber_Subtract(level.get(), one.get())) : Ref();
    if (!index) {
        return -1;
    }
    const int negative = PyObject_RichCompareBool(level.get(), one.get(), Py_LT);
    if (negative != 0) {
        if (negative > 0) {
            PyErr_Format(PyExc_OverflowError, texts::kNegativeValue, "size_t");
        }
        return -1;
    }
    const size_t value = PyLong_AsSize_t(index.get());
    if (value == static_cast<size_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, texts::kValueTooLarge, "size_t");
        return -1;
    }
    *out = value;
    return 0;
}

bool is_digits(PyObject *text, const char *utf8, Py_ssize_t length, bool ascii, int *failed) {
    *failed = 0;
    if (length == 0) {
        return false;
    }
    if (ascii) {
        for (Py_ssize_t i = 0; i < length; ++i) {
            if (utf8[i] < '0' || utf8[i] > '9') {
                return false;
            }
        }
        return true;
    }
    Ref answer = Ref::steal(PyObject_CallMethod(text, "isdigit", nullptr));
    if (!answer) {
        *failed = 1;
        return false;
    }
    return answer.get() == Py_True;
}

// Reads `name` as a depth key of `tick`'s books.
KeyKind classify(md_tick *tick, PyObject *name, DepthKey *key) {
    Py_ssize_t length;
    const char *utf8 = PyUnicode_AsUTF8AndSize(name, &length);
    if (utf8 == nullptr) {
        return KeyKind::failed;
    }
    const char *first = static_cast<const char *>(std::memchr(utf8, '_', static_cast<size_t>(length)));
    if (first == nullptr) {
        return KeyKind::attribute;
    }
    const char *end = utf8 + length;
    const char *second = static_cast<const char *>(std::memchr(first + 1, '_', static_cast<size_t>(end - first - 1)));
    if (second == nullptr || std::memchr(second + 1, '_', static_cast<size_t>(end - second - 1)) != nullptr) {
        return KeyKind::attribute;
    }
    const char *digits = second + 1;
    const Py_ssize_t digit_count = end - digits;
    const bool ascii = PyUnicode_IS_ASCII(name);
    Ref level_text;
    if (!ascii && !(level_text = Ref::steal(PyUnicode_DecodeUTF8(digits, digit_count, nullptr)))) {
        return KeyKind::failed;
    }
    int failed;
    if (!is_digits(level_text.get(), digits, digit_count, ascii, &failed)) {
        return failed ? KeyKind::failed : KeyKind::attribute;
    }
    if (level_index(digits, digit_count, level_text.get(), &key->index) < 0) {
        return KeyKind::failed;
    }
    const size_t side_length = static_cast<size_t>(first - utf8);
    if (side_length == 3 && std::memcmp(utf8, "bid", 3) == 0) {
        key->book = tick->bid;
        key->bid = true;
    } else if (side_length == 3 && std::memcmp(utf8, "ask", 3) == 0) {
        key->book = tick->ask;
        key->bid = false;
    } else {
        return KeyKind::attribute;
    }
    if (key->index >= key->book->capacity) {
        return KeyKind::attribute;
    }
    const char *field = first + 1;
    const size_t field_length = static_cast<size_t>(second - field);
    if (field_length == 5 && std::memcmp(field, "price", 5) == 0) {
        key->field = DepthKey::price;
    } else if (field_length == 6 && std::memcmp(field, "volume", 6) == 0) {
        key->field = DepthKey::volume;
    } else if (field_length == 6 && std::memcmp(field, "orders", 6) == 0) {
        key->field = DepthKey::orders;
    } else {
        return KeyKind::attribute;
    }
    return KeyKind::level;
}

// A depth key's value, converted before anything is written: the
// conversion may run Python code.
struct LevelValue {
    double number = 0.0;  // price or volume
    uint64_t count = 0;   // orders
};

int convert_level_value(const DepthKey &key, PyObject *value, LevelValue *out) {
    return key.field == DepthKey::orders ? runtime::to_uint64(value, &out->count)
                                         : runtime::to_double(value, &out->number);
}

void write_level(const DepthKey &key, const LevelValue &value) {
    md_orderbook_level &level = key.book->levels[key.index];
    switch (key.field) {
        case DepthKey::price: level.price = value.number; break;
        case DepthKey::volume: level.volume = value.number; break;
        case DepthKey::orders: level.n_orders = value.count; break;
    }
    if (key.index >= key.book->size) {
        key.book->size = key.index + 1;
    }
    if (level.n_orders == 0) {
        level.n_orders = 1;
    }
    key.book->sorted = 0;
}

int sort_book(md_orderbook *book, const char *side) {
    const int code = c_orderbook_sort(book);
    if (code != 0) {
        PyErr_Format(PyExc_RuntimeError, "OrderBook.%s sorting failed with error code %d.", side, code);
        return -1;
    }
    return 0;
}

int own_parse(PyObject *self, PyObject *kwargs) {
    if (kwargs == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
        return -1;
    }
    if (!PyDict_CheckExact(kwargs)) {
        PyErr_Format(PyExc_TypeError, texts::kIncorrectType, "kwargs", "dict", Py_TYPE(kwargs)->tp_name);
        return -1;
    }
    // A value's __float__, a key's __hash__ or an object released at the end
    // of a pass may call __init__ again, which gives the tick a new record and
    // books and frees the old books: the record is read at each pass, after
    // each conversion and before the sort.
    if (tick_with_books(self) == nullptr) {
        return -1;
    }
    Ref keep = Ref::borrow(kwargs);
    Ref dict;  // the instance dict, fetched for the first attribute
    const Py_ssize_t size = PyDict_GET_SIZE(kwargs);
    Py_ssize_t position = 0;
    PyObject *borrowed_name;
    PyObject *borrowed_value;
    while (PyDict_Next(kwargs, &position, &borrowed_name, &borrowed_value)) {
        Ref name = Ref::borrow(borrowed_name);
        Ref value = Ref::borrow(borrowed_value);
        if (!PyUnicode_Check(name.get())) {
            PyErr_Format(PyExc_TypeError, texts::kKeywordsMustBeStrings, "parse");
            return -1;
        }
        md_tick *tick = tick_with_books(self);
        if (tick == nullptr) {
            return -1;
        }
        DepthKey key;
        KeyKind kind = classify(tick, name.get(), &key);
        if (kind == KeyKind::failed) {
            return -1;
        }
        if (kind == KeyKind::level) {
            LevelValue converted;
            if (convert_level_value(key, value.get(), &converted) < 0 || (tick = tick_with_books(self)) == nullptr) {
                return -1;
            }
            key.book = key.bid ? tick->bid : tick->ask;
            if (key.index < key.book->capacity) {
                write_level(key, converted);
            } else {
                kind = KeyKind::attribute;  // the new book is smaller: as classify would say now
            }
        }
        if (kind == KeyKind::attribute) {
            if (!dict && !(dict = Ref::steal(PyObject_GetAttrString(self, "__dict__")))) {
                return -1;
            }
            if (PyObject_SetItem(dict.get(), name.get(), value.get()) < 0) {
                return -1;
            }
        }
        if (PyDict_GET_SIZE(kwargs) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return -1;
        }
    }
    md_tick *tick = tick_with_books(self);
    return tick == nullptr || sort_book(tick->bid, "bid") < 0 || sort_book(tick->ask, "ask") < 0 ? -1 : 0;
}

int c_parse(TickDataObject *self, PyObject *kwargs) noexcept {
    PyObject *object = reinterpret_cast<PyObject *>(self);
    const int ran = runtime::run_override(object, g_parse_name, method_parse, kwargs);
    return ran < 0 ? -1 : ran > 0 ? 0 : own_parse(object, kwargs);
}

PyObject *method_parse(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"kwargs"};
    static const runtime::Signature signature{"parse", names, 1, 1, 1};
    PyObject *kwargs;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &kwargs) < 0 || own_parse(self, kwargs) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// --- lite and copy ----------------------------------------------------------

PyObject *own_lite(PyObject *self, bool copy) {
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    // A view keeps this tick, and so its record, alive; only a record the tick
    // owns can be lent that way (a tick that is itself a view may be moved
    // onto a copy of its record, which a lite view over it would not follow).
    if (!copy && as_market_data(self)->owner != 0) {
        return make_tick_lite(record, 0, self);
    }
    records::RecordBlock lite = records::make_record(DTYPE_TICK_LITE, record->meta.ticker, record->meta.timestamp);
    if (!lite || PyErr_Occurred()) {
        return nullptr;
    }
    constexpr size_t kBody = sizeof(md_tick_lite) - sizeof(md_meta);
    std::memcpy(reinterpret_cast<char *>(lite.get()) + sizeof(md_meta),
                reinterpret_cast<const char *>(record) + sizeof(md_meta), kBody);
    PyObject *result = make_tick_lite(lite.get(), 1, nullptr);
    if (result != nullptr) {
        lite.release();
    }
    return result;
}

bool is_tick_lite(PyObject *object) { return PyObject_TypeCheck(object, &TickDataLiteType); }
constexpr runtime::OverrideResult kLiteResult = {"TickDataLite", is_tick_lite, true};

PyObject *c_lite(TickDataObject *self, int copy) noexcept {
    PyObject *object = reinterpret_cast<PyObject *>(self);
    PyObject *result;
    const int ran = runtime::call_override(object, g_lite_name, method_lite, kLiteResult, copy ? Py_True : Py_False,
                                           &result);
    return ran != 0 ? result : own_lite(object, copy != 0);
}

PyObject *method_lite(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"copy"};
    static const runtime::Signature signature{"lite", names, 1, 1, 0};
    PyObject *copy = nullptr;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &copy) < 0) {
        return nullptr;
    }
    const int truth = copy != nullptr ? PyObject_IsTrue(copy) : 1;
    return truth < 0 ? nullptr : own_lite(self, truth != 0);
}

// A new owning book holding the whole buffer of `source`; NULL with MemoryError.
PyObject *copy_book(const md_orderbook *source) {
    md_orderbook *block = copy_book_block(source);
    if (block == nullptr) {
        PyErr_SetString(PyExc_MemoryError, order_book::kAllocationFailed);
        return nullptr;
    }
    return adopt_book(block);
}

PyObject *new_tick(md_variant *record, int owner, PyObject *bid, PyObject *ask) {
    PyObject *self = records::wrap_record(&TickDataType, &kTickDataMethods.base, record, owner);
    if (self != nullptr) {
        as_tick(self)->bid = Py_NewRef(bid);
        as_tick(self)->ask = Py_NewRef(ask);
    }
    return self;
}

// A byte copy of the record (as MarketData's copy makes, from the current
// default descriptor) whose two books are copies of this tick's, each owned
// by its OrderBook object. A failure releases everything made so far.
PyObject *method_copy(PyObject *self, PyObject *) noexcept {
    md_tick *source = tick_with_books(self);
    if (source == nullptr) {
        return nullptr;
    }
    records::RecordBlock record = records::make_record(DTYPE_TICK, source->meta.ticker, source->meta.timestamp);
    if (!record || PyErr_Occurred()) {
        return nullptr;
    }
    constexpr size_t kFrom = offsetof(md_meta, session_datetime);
    std::memcpy(reinterpret_cast<char *>(record.get()) + kFrom, reinterpret_cast<const char *>(source) + kFrom,
                offsetof(md_tick, bid) - kFrom);
    Ref bid = Ref::steal(copy_book(source->bid));
    Ref ask = bid ? Ref::steal(copy_book(source->ask)) : Ref();
    if (!ask) {
        return nullptr;
    }
    record->tick.bid = reinterpret_cast<OrderBookObject *>(bid.get())->book;
    record->tick.ask = reinterpret_cast<OrderBookObject *>(ask.get())->book;
    PyObject *copy = new_tick(record.get(), 1, bid.get(), ask.get());
    if (copy != nullptr) {
        record.release();
    }
    return copy;
}

// --- construction -----------------------------------------------------------

const char *const kInitNames[] = {"ticker",           "timestamp",          "last_price",
                                  "open_price",       "prev_close",         "total_traded_volume",
                                  "total_traded_notional", "total_trade_count", "total_bid_volume",
                                  "total_ask_volume", "weighted_bid_price", "weighted_ask_price"};
PyObject *g_init_interned[12] = {};
// Keyword-only, the first three required; other keywords are parsed as depth
// keys or go to the instance dict.
const runtime::Signature kInitSignature{"__init__", kInitNames, 12, 0, 0, 3, g_init_interned};

const char *const kLevelOneNames[] = {"bid_price_1", "bid_volume_1", "ask_price_1", "ask_volume_1"};
PyObject *g_level_one_names[4] = {};

// The level-one quote from the `*_1` keywords, NaN for those not given.
int level_one(PyObject *rest, md_tick *tick) {
    double *fields[] = {&tick->bid_price, &tick->bid_volume, &tick->ask_price, &tick->ask_volume};
    for (size_t i = 0; i < 4; ++i) {
        PyObject *value = rest != nullptr ? PyDict_GetItemWithError(rest, g_level_one_names[i]) : nullptr;
        if ((value == nullptr && PyErr_Occurred()) || double_argument(value, NAN, fields[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int tick_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    PyObject *values[12];
    PyObject *rest_object;
    if (runtime::parse_init_arguments(kInitSignature, args, kwargs, values, &rest_object) < 0) {
        return -1;
    }
    Ref rest = Ref::steal(rest_object);
    const char *ticker = ticker_argument(values[0]);
    if (ticker == nullptr) {
        return -1;
    }
    double timestamp;
    md_tick body = {};
    if (runtime::to_double(values[1], &timestamp) < 0 || runtime::to_double(values[2], &body.last_price) < 0 ||
        level_one(rest.get(), &body) < 0 || double_argument(values[3], NAN, &body.open_price) < 0 ||
        double_argument(values[4], NAN, &body.prev_close) < 0 ||
        double_argument(values[5], 0.0, &body.total_traded_volume) < 0 ||
        double_argument(values[6], 0.0, &body.total_traded_notional) < 0 ||
        count_argument(values[7], &body.total_trade_count) < 0 ||
        double_argument(values[8], 0.0, &body.total_bid_volume) < 0 ||
        double_argument(values[9], 0.0, &body.total_ask_volume) < 0 ||
        double_argument(values[10], NAN, &body.weighted_bid_price) < 0 ||
        double_argument(values[11], NAN, &body.weighted_ask_price) < 0) {
        return -1;
    }
    records::RecordBlock record = records::make_record(DTYPE_TICK, ticker, timestamp);
    if (!record || PyErr_Occurred()) {
        return -1;
    }
    Ref bid = Ref::steal(new_empty_book(DIRECTION_LONG));
    Ref ask = bid ? Ref::steal(new_empty_book(DIRECTION_SHORT)) : Ref();
    if (!ask) {
        return -1;
    }
    body.bid = reinterpret_cast<OrderBookObject *>(bid.get())->book;
    body.ask = reinterpret_cast<OrderBookObject *>(ask.get())->book;
    constexpr size_t kBodyAt = sizeof(md_meta);
    std::memcpy(reinterpret_cast<char *>(record.get()) + kBodyAt, reinterpret_cast<const char *>(&body) + kBodyAt,
                sizeof(md_tick) - kBodyAt);
    md_variant *old_record = as_market_data(self)->header;
    const int old_owner = as_market_data(self)->owner;
    if (retired_records::adopt_record(as_market_data(self), record.get()) < 0) {
        return -1;
    }
    record.release();
    detach_book_views(as_tick(self), old_record, old_owner);  // the old record is freed with the tick
    Py_SETREF(as_tick(self)->bid, bid.release());
    Py_SETREF(as_tick(self)->ask, ask.release());
    if (rest && PyDict_GET_SIZE(rest.get()) != 0) {
        return kTickDataMethods.parse(as_tick(self), rest.get());
    }
    return 0;
}

// --- properties -------------------------------------------------------------

// Level 0 of a book as stored: no sort, no size check.
PyObject *best_level_field(PyObject *self, bool bid, bool price) {
    md_tick *tick = tick_with_books(self);
    if (tick == nullptr) {
        return nullptr;
    }
    const md_orderbook *book = bid ? tick->bid : tick->ask;
    if (book->capacity == 0) {
        return PyFloat_FromDouble(0.0);
    }
    return PyFloat_FromDouble(price ? book->levels[0].price : book->levels[0].volume);
}

PyObject *get_best_bid_price(PyObject *self, void *) noexcept { return best_level_field(self, true, true); }
PyObject *get_best_bid_volume(PyObject *self, void *) noexcept { return best_level_field(self, true, false); }
PyObject *get_best_ask_price(PyObject *self, void *) noexcept { return best_level_field(self, false, true); }
PyObject *get_best_ask_volume(PyObject *self, void *) noexcept { return best_level_field(self, false, false); }

PyMethodDef kTickDataMethodDefs[] = {
    {"__copy__", runtime::as_method(method_copy), METH_NOARGS, "TickData.__copy__(self)"},
    {"parse", runtime::as_method(method_parse), METH_FASTCALL | METH_KEYWORDS,
     "TickData.parse(self, dict kwargs) -> void"},
    {"lite", runtime::as_method(method_lite), METH_FASTCALL | METH_KEYWORDS,
     "TickData.lite(self, bool copy=True) -> TickDataLite"},
    runtime::kRefuseReduceHeader,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kTickDataProperties[] = {
    LITE_TICK_PROPERTIES,
    QUOTEBOOK_DOUBLE_FIELD(total_bid_volume, "Total volume bid."),
    QUOTEBOOK_DOUBLE_FIELD(total_ask_volume, "Total volume asked."),
    QUOTEBOOK_DOUBLE_FIELD(weighted_bid_price, "Volume-weighted bid price; NaN when not known."),
    QUOTEBOOK_DOUBLE_FIELD(weighted_ask_price, "Volume-weighted ask price; NaN when not known."),
    {"best_bid_price", get_best_bid_price, nullptr, "Price of level 0 of the bid book, as stored.", nullptr},
    {"best_bid_volume", get_best_bid_volume, nullptr, "Volume of level 0 of the bid book, as stored.", nullptr},
    {"best_ask_price", get_best_ask_price, nullptr, "Price of level 0 of the ask book, as stored.", nullptr},
    {"best_ask_volume", get_best_ask_volume, nullptr, "Volume of level 0 of the ask book, as stored.", nullptr},
    {"bid", runtime::object_field<offsetof(TickDataObject, bid)>, nullptr, "The bid OrderBook, or None.", nullptr},
    {"ask", runtime::object_field<offsetof(TickDataObject, ask)>, nullptr, "The ask OrderBook, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject *tick_from_header(md_variant *record, int owner) noexcept {
    // Everything that can fail comes before the object takes the record: a
    // hook that fails leaves the record to its caller.
    Ref bid = Ref::steal(wrap_book(record->tick.bid, 0));
    Ref ask = bid ? Ref::steal(wrap_book(record->tick.ask, 0)) : Ref();
    return ask ? new_tick(record, owner, bid.get(), ask.get()) : nullptr;
}

int prepare_tick_data() {
    records::copy_base_methods(&kTickDataMethods.base);
    kTickDataMethods.parse = c_parse;
    kTickDataMethods.lite = c_lite;
    TickDataType.tp_base = base_type();
    const runtime::NameSlot names[] = {{&g_parse_name, "parse"}, {&g_lite_name, "lite"}};
    if (runtime::intern_texts(g_level_one_names, kLevelOneNames, 4) < 0 || runtime::intern_names(names) < 0) {
        return -1;
    }
    return runtime::intern_texts(g_init_interned, kInitNames, 12);
}

PyTypeObject TickDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.quotebook.TickData",
    .tp_basicsize = sizeof(TickDataObject),
    .tp_dealloc = tick_dealloc,
    .tp_repr = tick_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TickData(str ticker, *, double timestamp, double last_price, double open_price=NAN, "
              "double prev_close=NAN, double total_traded_volume=0.0, double total_traded_notional=0.0, "
              "uint64_t total_trade_count=0, double total_bid_volume=0.0, double total_ask_volume=0.0, "
              "double weighted_bid_price=NAN, double weighted_ask_price=NAN, **kwargs)",
    .tp_traverse = tick_traverse,
    .tp_clear = tick_clear,
    .tp_methods = kTickDataMethodDefs,
    .tp_getset = kTickDataProperties,
    .tp_init = tick_init,
    .tp_new = tick_new,
};

}  // namespace vantorra::quotebook
