// OrderBook: one side of a book over an md_orderbook buffer that the object
// owns (the constructor, from_bytes, a tick's copy) or only views (outside
// memory through from_buffer, a wrapped tick record's books).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "allocator_protocol/allocator_protocol.h"
#include "base/datumcore/quotebook/quotebook_state.h"
#include "base/datumcore/quotebook/tick_arguments.h"
#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/names.h"
#include "runtime/pending_exception.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::quotebook {

// Gives Python access to one block of price levels as tuples, raw bytes, a buffer export and NumPy
// arrays over the same memory. Construction either fills a freshly allocated block, copies a byte
// image into one, or points the object at a caller's memory and keeps that memory's Py_buffer in a
// side map. Operations that need book order go through the sort entry of this method table first,
// while exact price lookup, byte images and the column properties read the stored order. The table
// and the interned names stay empty until prepare_order_book runs, so that must succeed before a
// book is made.
OrderBookMethods kOrderBookMethods = {};

namespace {

using runtime::Ref;
namespace texts = runtime::texts;

// The exception type for a book without a buffer goes with the operation: RuntimeError for sorting
// and for callers of book_of, ValueError for to_bytes, BufferError for a buffer request. The texts
// are separate so that each caller can pass its own pair to usable_book.
constexpr const char kUninitializedSort[] = "Uninitialized OrderBook cannot be sorted.";
constexpr const char kUninitializedBytes[] = "Cannot convert uninitialized data to bytes";
constexpr const char kNoBuffer[] = "Uninitialized OrderBook has no buffer.";
constexpr const char kIndexOutOfRange[] = "OrderBook index out of range";
constexpr const char kNoShapeMemory[] = "Failed to allocate memory for shape and strides";
constexpr const char kReadOnlySource[] = "OrderBook views read-only memory; a writable view is refused";
constexpr const char kReadOnlyUnsorted[] = "OrderBook views read-only memory; its unsorted levels cannot be sorted";

OrderBookObject *as_book(PyObject *self) { return reinterpret_cast<OrderBookObject *>(self); }

// The memory a from_buffer view reads, held (and so kept alive and in place)
// until the view dies. Keyed by object: the object's 48 bytes stay as they
// are. Touched only with the GIL held.
using BufferSources = std::unordered_map<const OrderBookObject *, std::unique_ptr<Py_buffer>>;
// Created by the first from_buffer call. Until then the pointer is null, which source_of and
// release_source both take as "no entries".
BufferSources *g_sources = nullptr;

// Finds the caller memory behind a view. A book that owns its block is answered without a map
// lookup. NULL for a view means that its memory was wrapped by wrap_book rather than from_buffer,
// so neither its length nor its read-only state is known here.
const Py_buffer *source_of(const OrderBookObject *self) {
    if (self->owner != 0 || g_sources == nullptr || g_sources->empty()) {
        return nullptr;
    }
    const auto found = g_sources->find(self);
    return found != g_sources->end() ? found->second.get() : nullptr;
}

// The map is keyed by object address, and the allocator may give the same address to a later book.
// The entry therefore has to go when the object dies, or the new book would be taken for a view of
// the old memory.
void release_source(const OrderBookObject *self) {
    if (g_sources == nullptr || g_sources->empty()) {
        return;
    }
    const auto found = g_sources->find(self);
    if (found != g_sources->end()) {
        PyBuffer_Release(found->second.get());
        g_sources->erase(found);
    }
}

// Raises the error of an image that failed its checks: 0 for a good one, or
// -1 with ValueError (MemoryError when only the block was missing).
int raise_image_error(order_book::ImageStatus status) {
    // The statuses other than ok set an exception and fall through to the shared -1, so a caller
    // only has to test for a negative result and return.
    switch (status) {
        case order_book::ImageStatus::ok: return 0;
        case order_book::ImageStatus::too_short: PyErr_SetString(PyExc_ValueError, order_book::kImageTooShort); break;
        case order_book::ImageStatus::size_over_capacity:
            PyErr_SetString(PyExc_ValueError, order_book::kImageSizeOverCapacity);
            break;
        case order_book::ImageStatus::no_memory:
            PyErr_SetString(PyExc_MemoryError, order_book::kAllocationFailed);
            break;
    }
    return -1;
}

// Needs the length of the memory as well as its address, because the capacity stored in the head
// is compared with the bytes really there. It leaves a Python exception set on failure.
int check_image(const void *data, size_t length) { return raise_image_error(order_book::check_image(data, length)); }

// The buffer `self` reads, or NULL with `error` raised for a book without
// one. Outside memory is checked again at each use: its head may have been
// rewritten since it was wrapped (ValueError then). `*source_out`, when
// given, receives that outside memory (NULL for a book's own).
md_orderbook *usable_book(OrderBookObject *self, PyObject *error, const char *text,
                          const Py_buffer **source_out = nullptr) {
    if (self->book == nullptr) {
        PyErr_SetString(error, text);
        return nullptr;
    }
    const Py_buffer *source = source_of(self);
    // Only memory taken by from_buffer has a recorded length to check against. A book's own block
    // and the books of a wrapped record skip this step.
    if (source != nullptr && check_image(source->buf, static_cast<size_t>(source->len)) < 0) {
        return nullptr;
    }
    if (source_out != nullptr) {
        *source_out = source;
    }
    return self->book;
}

// The usual entry for properties and lookups that need a buffer but no sorting. A null result
// means an exception is set, so callers return at once.
md_orderbook *book_of(OrderBookObject *self) { return usable_book(self, PyExc_RuntimeError, kNoBuffer); }

PyObject *level_tuple(const md_orderbook_level &level) {
    PyObject *tuple = PyTuple_New(3);
    if (tuple == nullptr) {
        return nullptr;
    }
    // All three objects are made before any is checked, so a failure can leave a mix of valid and
    // null pointers. XDECREF handles that mix, and the tuple can be dropped safely because its
    // slots are still null. Once past the check, PyTuple_SET_ITEM takes over each reference and
    // nothing here may release them.
    PyObject *items[3] = {PyFloat_FromDouble(level.price), PyFloat_FromDouble(level.volume),
                          PyLong_FromUnsignedLongLong(level.n_orders)};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        if (items[i] == nullptr) {
            for (PyObject *item : items) {
                Py_XDECREF(item);
            }
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyTuple_SET_ITEM(tuple, i, items[i]);
    }
    return tuple;
}

// --- the C method table -----------------------------------------------------

int c_sort(OrderBookObject *self) noexcept {
    const Py_buffer *source;
    md_orderbook *book = usable_book(self, PyExc_RuntimeError, kUninitializedSort, &source);
    if (book == nullptr) {
        return -1;
    }
    // Sorting writes the levels and the flag in place.
    if (source != nullptr && source->readonly && book->sorted == 0 && book->size != 0) {
        // The refusal covers only a book that would really be written: one already marked sorted,
        // or with no levels in use, passes even over read-only memory, since c_orderbook_sort then
        // changes nothing.
        PyErr_SetString(PyExc_ValueError, kReadOnlyUnsorted);
        return -1;
    }
    // A nonzero code means the direction has no book order (neither bid nor ask). The levels are
    // then untouched, and the code goes into the message.
    const int code = c_orderbook_sort(book);
    if (code != 0) {
        PyErr_Format(PyExc_RuntimeError, "OrderBook sorting failed with error code %d.", code);
        return -1;
    }
    return 0;
}

// Sorts through the object's table because the walk in loc_volume stops at the first empty level,
// so empty levels must come last. With a failed sort the result is 0.0, which is also a valid sum:
// callers must ask PyErr_Occurred to tell the two apart.
double c_loc_volume(OrderBookObject *self, double p0, double p1) noexcept {
    if (self->methods->c_sort(self) < 0) {
        return 0.0;
    }
    return order_book::loc_volume(self->book, p0, p1);
}

// Copies the block as it stands, without sorting. The image holds the head and every level slot,
// the unused ones too, so its length depends on the capacity and not on how many levels are in
// use, and the sorted flag travels with it.
PyObject *c_to_bytes(OrderBookObject *self) noexcept {
    md_orderbook *book = usable_book(self, PyExc_ValueError, kUninitializedBytes);
    if (book == nullptr) {
        return nullptr;
    }
    const size_t size = order_book::image_size(book);
    // image_size answers 0 when the capacity overflows, and a size above PY_SSIZE_T_MAX could not
    // be passed to PyBytes_FromStringAndSize without turning negative.
    if (size == 0 || size > PY_SSIZE_T_MAX) {
        PyErr_SetString(PyExc_ValueError, order_book::kImageTooShort);
        return nullptr;
    }
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(book), static_cast<Py_ssize_t>(size));
}

// Makes an independent book: the bytes are copied into a new block, so `data` may be freed
// afterwards. adopt_book takes the block over, also when wrapping it fails, so there is nothing to
// free here.
PyObject *c_from_bytes(const void *data, size_t length) noexcept {
    md_orderbook *book;
    if (raise_image_error(order_book::from_image(book_settings(), data, length, &book)) < 0) {
        return nullptr;
    }
    return adopt_book(book);
}

// The lookup behind both the Python method and the C table entry when no subclass replaces it. It
// does not sort, so with equal prices the first in stored order wins. A price of NaN matches
// nothing and ends in the IndexError.
PyObject *own_at_price(OrderBookObject *self, double price) {
    md_orderbook *book = book_of(self);
    if (book == nullptr) {
        return nullptr;
    }
    if (const md_orderbook_level *level = order_book::at_price(book, price)) {
        return level_tuple(*level);
    }
    // %R formats a Python object, so the price is boxed first. If that fails, its own exception is
    // kept in place of the IndexError.
    Ref value = Ref::steal(PyFloat_FromDouble(price));
    return value ? PyErr_Format(PyExc_IndexError, "price %R not found!", value.get()) : nullptr;
}

// Sorts first, so index 0 is the best level and -1 the last one in use. The pointer is read from
// the object after the sort has checked it. Level access by method, by subscript and through the
// table all end here.
PyObject *own_at_level(OrderBookObject *self, Py_ssize_t index) {
    if (self->methods->c_sort(self) < 0) {
        return nullptr;
    }
    if (const md_orderbook_level *level = order_book::at_level(self->book, index)) {
        return level_tuple(*level);
    }
    PyErr_SetString(PyExc_IndexError, kIndexOutOfRange);
    return nullptr;
}

bool is_tuple(PyObject *object) { return PyTuple_Check(object); }
constexpr runtime::OverrideResult kTupleResult = {"tuple", is_tuple, true};

PyObject *g_at_price_name = nullptr;  // interned at load, kept for the process
PyObject *g_at_level_name = nullptr;

// Declared early because find_override is given these functions as the class's own C methods, to
// be told apart from a replacement, while they are defined only after the table functions.
PyObject *method_at_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *method_at_level(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// The result of a subclass's replacement called with `argument` (null when
// making the argument failed): a tuple or None, else TypeError.
PyObject *call_replacement(PyObject *method, PyObject *argument) {
    Ref owned = Ref::steal(argument);
    Ref value = owned ? Ref::steal(PyObject_CallOneArg(method, owned.get())) : Ref();
    return value && runtime::check_result(value.get(), kTupleResult) == 0 ? value.release() : nullptr;
}

// The entry C callers use: a Python replacement of at_price is called if the subclass has one,
// otherwise own_at_price runs. The Python method itself calls own_at_price directly, so a
// replacement that calls super().at_price() reaches the lookup and not itself again.
PyObject *c_at_price(OrderBookObject *self, double price) noexcept {
    PyObject *object = reinterpret_cast<PyObject *>(self);
    Ref method = Ref::steal(runtime::find_override(object, g_at_price_name, method_at_price));
    if (method) {
        return call_replacement(method.get(), PyFloat_FromDouble(price));
    }
    // find_override answers null both for "no replacement" and for an error, so the pending
    // exception decides. For the same reason this must not be entered with an exception already
    // set.
    return PyErr_Occurred() ? nullptr : own_at_price(self, price);
}

// Same dispatch as c_at_price, for a position. A negative index is handed to a replacement
// unchanged, so it must do its own counting from the end.
PyObject *c_at_level(OrderBookObject *self, Py_ssize_t index) noexcept {
    PyObject *object = reinterpret_cast<PyObject *>(self);
    Ref method = Ref::steal(runtime::find_override(object, g_at_level_name, method_at_level));
    if (method) {
        return call_replacement(method.get(), PyLong_FromSsize_t(index));
    }
    return PyErr_Occurred() ? nullptr : own_at_level(self, index);
}

// --- construction -----------------------------------------------------------

const char *const kConstructorNames[] = {"direction", "price", "volume", "n_orders", "is_sorted"};
// Filled by prepare_order_book in the order of kConstructorNames. That order also fixes the slots
// order_book_new reads: 0 direction, 1 price, 2 volume, 3 n_orders, 4 is_sorted. A change in one
// place needs the others changed too.
PyObject *g_constructor_interned[5] = {};
const runtime::Signature kConstructorSignature{"__cinit__", kConstructorNames, 5, 0, 0, 0, g_constructor_interned};

int direction_argument(PyObject *value, int32_t *out) {
    // An absent direction is the same as DIRECTION_UNKNOWN, which later yields a book without a
    // buffer. None is not absent: it goes on to PyNumber_Long and raises TypeError.
    if (value == nullptr) {
        *out = DIRECTION_UNKNOWN;
        return 0;
    }
    // Converts as int() does, so integer enum members are accepted and a float is truncated (1.9
    // becomes 1).
    Ref number = Ref::steal(PyNumber_Long(value));
    if (!number) {
        return -1;
    }
    int overflow = 0;
    const long long direction = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (direction == -1 && PyErr_Occurred()) {
        return -1;
    }
    // Two sizes of excess meet here: 2**70 does not fit in a long long and sets `overflow` with no
    // exception, while 2**40 fits but is beyond INT32_MAX. Both end in the same OverflowError
    // instead of a silently cut value.
    if (overflow != 0 || direction < INT32_MIN || direction > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, texts::kValueTooLarge, "md_direction");
        return -1;
    }
    *out = static_cast<int32_t>(direction);
    return 0;
}

int refuse_direction(int32_t direction) {
    // Each step runs only if the one before succeeded, so a failing import attribute or format
    // leaves its own exception instead of the ValueError. Formatting with an empty spec gives the
    // str objects that %U requires. The result is -1 in either case.
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    Ref short_member = empty ? Ref::steal(PyObject_GetAttrString(g_imports.transaction_direction, "DIRECTION_SHORT"))
                             : Ref();
    Ref long_member = short_member
                          ? Ref::steal(PyObject_GetAttrString(g_imports.transaction_direction, "DIRECTION_LONG"))
                          : Ref();
    Ref short_text = long_member ? Ref::steal(PyObject_Format(short_member.get(), empty.get())) : Ref();
    Ref long_text = short_text ? Ref::steal(PyObject_Format(long_member.get(), empty.get())) : Ref();
    if (long_text) {
        PyErr_Format(PyExc_ValueError, "Invalid Direction %d. expecting %U or %U", static_cast<int>(direction),
                     short_text.get(), long_text.get());
    }
    return -1;
}

// The length of a level column, 0 for None; -1 with an exception.
Py_ssize_t column_length(PyObject *column) {
    return column == nullptr || column == Py_None ? 0 : PyObject_Length(column);
}

PyObject *column_item(PyObject *column, Py_ssize_t index) {
    // Sequences are read by position. Other containers that have a length are asked through their
    // item lookup with an integer key, so a mapping keyed 0, 1, 2 works as a column.
    if (PySequence_Check(column)) {
        return PySequence_GetItem(column, index);
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    return key ? PyObject_GetItem(column, key.get()) : nullptr;
}

int double_item(PyObject *column, Py_ssize_t index, double *out) {
    Ref item = Ref::steal(column_item(column, index));
    return item ? runtime::to_double(item.get(), out) : -1;
}

// Writes the levels the columns give (NaN and no orders where they give
// nothing; entries past the capacity are ignored) and counts the levels
// holding orders as in use.
int fill_levels(md_orderbook *book, PyObject *price, PyObject *volume, PyObject *n_orders) {
    const Py_ssize_t n_price = column_length(price);
    // A failed length stops the chain, so no further Python code runs with the exception pending.
    // The -1 is carried along and tested once below.
    const Py_ssize_t n_volume = n_price < 0 ? -1 : column_length(volume);
    const Py_ssize_t n_count = n_volume < 0 ? -1 : column_length(n_orders);
    if (n_count < 0) {
        return -1;
    }
    // Every slot is written, given or not. Example with capacity 3, prices [10, 11], no volumes
    // and n_orders [0]: slot 0 gets price 10 with 0 orders and is not counted, slot 1 gets price
    // 11 with the default of 1 order, slot 2 gets NaN and 0 orders. `size` ends at 1, and the sort
    // that follows moves slot 1 in front of the empty ones.
    for (uint64_t i = 0; i < book->capacity; ++i) {
        const auto at = static_cast<Py_ssize_t>(i);
        md_orderbook_level &level = book->levels[i];
        level.price = NAN;
        level.volume = NAN;
        if ((at < n_price && double_item(price, at, &level.price) < 0) ||
            (at < n_volume && double_item(volume, at, &level.volume) < 0)) {
            return -1;
        }
        if (at < n_count) {
            Ref item = Ref::steal(column_item(n_orders, at));
            if (!item || runtime::to_uint64(item.get(), &level.n_orders) < 0) {
                return -1;
            }
        } else {
            // Past the end of n_orders, a level that has a price or a volume counts as one order,
            // so a book built from prices alone still has levels in use.
            level.n_orders = at < n_price || at < n_volume ? 1 : 0;
        }
        if (level.n_orders != 0) {
            // Counts up from the 0 that allocate leaves in a new book, so this function must run
            // only once per block.
            ++book->size;
        }
    }
    return 0;
}

PyObject *order_book_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    PyObject *values[5];
    int32_t direction;
    // Arguments are converted before anything is allocated, so these early failures have nothing
    // to release. Arguments left out come back as null in `values`.
    if (runtime::parse_init_arguments(kConstructorSignature, args, kwargs, values) < 0 ||
        direction_argument(values[0], &direction) < 0) {
        return nullptr;
    }
    const int is_sorted = values[4] != nullptr ? PyObject_IsTrue(values[4]) : 0;
    if (is_sorted < 0) {
        return nullptr;
    }
    if (direction != DIRECTION_UNKNOWN && direction != DIRECTION_SHORT && direction != DIRECTION_LONG) {
        refuse_direction(direction);
        return nullptr;
    }
    // tp_alloc returns zeroed memory, so until the fields below are set the object has a null book
    // and owner 0, and dropping it at any point is harmless. The table pointer is set first
    // because even an uninitialized book must be able to answer method calls with an error.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    OrderBookObject *object = as_book(self.get());
    object->methods = &kOrderBookMethods;
    if (direction == DIRECTION_UNKNOWN) {
        // A book of unknown direction stays without a buffer. from_buffer relies on this: it
        // creates such a shell and then points it at the caller's memory.
        return self.release();
    }
    object->book = order_book::allocate(book_settings(), static_cast<md_direction>(direction), is_sorted != 0);
    if (object->book == nullptr) {
        PyErr_SetString(PyExc_MemoryError, order_book::kAllocationFailed);
        return nullptr;
    }
    object->owner = 1;  // from here a failure releases the buffer with the object
    PyObject *price = values[1] != nullptr ? values[1] : Py_None;
    PyObject *volume = values[2] != nullptr ? values[2] : Py_None;
    // Compared by identity, so an array argument is never asked for an elementwise comparison.
    // With neither prices nor volumes n_orders is ignored, and the empty book is marked sorted
    // whatever is_sorted says.
    if (price == Py_None && volume == Py_None) {
        object->book->sorted = 1;
        return self.release();
    }
    // The block was allocated with the sorted flag from is_sorted. When that was true, c_sort has
    // nothing to do and the caller's order is kept as given; otherwise the levels are put into
    // book order here.
    if (fill_levels(object->book, price, volume, values[3]) < 0 || object->methods->c_sort(object) < 0) {
        return nullptr;
    }
    return self.release();
}

void order_book_dealloc(PyObject *self) noexcept {
    OrderBookObject *object = as_book(self);
    // A view gives back the caller's buffer here, and its `book` pointer must not be read after
    // this point. The test below respects that, since a view has owner 0.
    release_source(object);
    if (object->owner != 0 && object->book != nullptr) {
        // A book can die while an exception is on its way, for instance when order_book_new fails
        // after the allocation, so the guard is in force while the block is freed.
        runtime::PendingExceptionGuard guard;
        c_ap_free(object->book);
    }
    object->book = nullptr;
    Py_TYPE(self)->tp_free(self);
}

// --- Python methods ---------------------------------------------------------

PyObject *method_sort(PyObject *self, PyObject *) noexcept {
    // Sorting goes through the object's table, as every other sorting step here does, so they all
    // give the same errors for an uninitialized or read-only book.
    if (as_book(self)->methods->c_sort(as_book(self)) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *method_loc_volume(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"p0", "p1"};
    static const runtime::Signature signature{"loc_volume", names, 2, 2, 2};
    PyObject *values[2];
    double p0;
    double p1;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 ||
        runtime::to_double(values[0], &p0) < 0 || runtime::to_double(values[1], &p1) < 0) {
        return nullptr;
    }
    // The C function returns a plain double, so an error shows only as a pending exception and has
    // to be looked for before the sum is boxed.
    const double sum = as_book(self)->methods->c_loc_volume(as_book(self), p0, p1);
    return PyErr_Occurred() ? nullptr : PyFloat_FromDouble(sum);
}

PyObject *method_to_bytes(PyObject *self, PyObject *) noexcept {
    return as_book(self)->methods->c_to_bytes(as_book(self));
}

PyObject *method_at_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"price"};
    static const runtime::Signature signature{"at_price", names, 1, 1, 1};
    PyObject *value;
    double price;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0 ||
        runtime::to_double(value, &price) < 0) {
        return nullptr;
    }
    return own_at_price(as_book(self), price);
}

PyObject *method_at_level(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"idx"};
    static const runtime::Signature signature{"at_level", names, 1, 1, 1};
    PyObject *value;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    // An index too large for Py_ssize_t raises OverflowError here, while the subscript form raises
    // IndexError for the same number.
    const Py_ssize_t index = PyNumber_AsSsize_t(value, PyExc_OverflowError);
    if (index == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    return own_at_level(as_book(self), index);
}

// "Buffer dtype mismatch" names the item type as C does, quoted; an
// unknown format is given as it is.
const char *item_type_name(const char *format) {
    // Skips one leading byte-order mark, then translates a single-character code: "<B" becomes "B"
    // and then "'unsigned char'". Longer formats, an empty one and unlisted codes come back as
    // they are, without the mark. The result points into `format` or into static text, so the
    // caller must not free it.
    if (format[0] == '<' || format[0] == '>' || format[0] == '=' || format[0] == '!' || format[0] == '@') {
        ++format;
    }
    static constexpr struct {
        char code;
        const char *name;
    } kNames[] = {{'b', "'signed char'"}, {'B', "'unsigned char'"}, {'c', "'char'"},        {'h', "'short'"},
                  {'H', "'unsigned short'"}, {'i', "'int'"},       {'I', "'unsigned int'"}, {'l', "'long'"},
                  {'L', "'unsigned long'"}, {'q', "'long long'"},  {'Q', "'unsigned long long'"},
                  {'f', "'float'"},         {'d', "'double'"},     {'e', "'half'"},         {'?', "'bool'"}};
    if (format[0] != '\0' && format[1] == '\0') {
        for (const auto &entry : kNames) {
            if (entry.code == format[0]) {
                return entry.name;
            }
        }
    }
    return format;
}

// The checks of a buffer taken as const unsigned char[:]; 0, or -1 with ValueError.
int check_byte_buffer(const Py_buffer &view) {
    // Must come before any read of shape[0] or strides[0], which only describe the whole buffer
    // when it has exactly one dimension.
    if (view.ndim != 1) {
        PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1, view.ndim);
        return -1;
    }
    // In the buffer protocol a missing format means unsigned bytes. Comparing the translated names
    // lets "B" and "<B" pass alike, while signed bytes ("b") and chars ("c") are refused.
    const char *format = view.format != nullptr ? view.format : "B";
    const char *name = item_type_name(format);
    if (std::strcmp(name, "'unsigned char'") != 0) {
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'", "const unsigned char",
                     "'", name);
        return -1;
    }
    return 0;
}

PyObject *method_from_buffer(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"buffer"};
    static const runtime::Signature signature{"from_buffer", names, 1, 1, 1};
    PyObject *value;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    // The Py_buffer lives on the heap because it moves into the source map on success, and it must
    // keep its address: simple exporters let shape and strides point into the Py_buffer itself.
    auto view = std::unique_ptr<Py_buffer>(new (std::nothrow) Py_buffer{});
    if (!view) {
        return PyErr_NoMemory();
    }
    // Asks for shape, strides and format but not for write access, so bytes objects are accepted.
    // Whether the memory is read-only stays recorded in the view and is consulted by c_sort and by
    // the buffer export.
    if (PyObject_GetBuffer(value, view.get(), PyBUF_RECORDS_RO) < 0) {
        return nullptr;
    }
    // Gives the buffer back on every early return. After the move into the map `view` is null, so
    // on success the destructor does nothing and release_source has the duty instead.
    struct Releaser {
        std::unique_ptr<Py_buffer> &view;
        ~Releaser() {
            if (view) {
                PyBuffer_Release(view.get());
            }
        }
    } releaser{view};
    if (check_byte_buffer(*view) < 0) {
        return nullptr;
    }
    // Calls cls.__new__(cls) so that a subclass gets its own type back. __init__ is not run. Since
    // a subclass can replace __new__, the result's type and its empty state are checked before it
    // is used.
    Ref make = Ref::steal(PyObject_GetAttrString(cls, "__new__"));
    Ref self = make ? Ref::steal(PyObject_CallOneArg(make.get(), cls)) : Ref();
    if (!self) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(self.get(), &OrderBookType)) {
        return PyErr_Format(PyExc_TypeError, "%.200s.__new__ gave %.200s, not an OrderBook",
                            reinterpret_cast<PyTypeObject *>(cls)->tp_name, Py_TYPE(self.get())->tp_name);
    }
    OrderBookObject *object = as_book(self.get());
    // Overwriting an existing pointer would lose a block the object owns, so only a book without a
    // buffer is accepted.
    if (object->book != nullptr) {
        return PyErr_Format(PyExc_TypeError, "%.200s.__new__ gave a book that already has a buffer",
                            reinterpret_cast<PyTypeObject *>(cls)->tp_name);
    }
    if (view->shape[0] == 0) {
        return PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", 0);
    }
    // The memory is read in place as a struct, so neighbouring bytes must be adjacent: a slice
    // such as view[::2] has stride 2 and is refused.
    if (view->strides[0] != 1) {
        PyErr_SetString(PyExc_ValueError, "OrderBook.from_buffer needs contiguous memory");
        return nullptr;
    }
    // Needed only here, because the head and levels are accessed where they lie. from_bytes copies
    // its image and so takes any alignment.
    if (reinterpret_cast<uintptr_t>(view->buf) % alignof(md_orderbook) != 0) {
        PyErr_Format(PyExc_ValueError, "OrderBook.from_buffer needs memory aligned to %zu bytes",
                     alignof(md_orderbook));
        return nullptr;
    }
    if (check_image(view->buf, static_cast<size_t>(view->len)) < 0) {
        return nullptr;
    }
    try {
        if (g_sources == nullptr) {
            g_sources = new BufferSources();
        }
        // The book pointer and the map entry must exist together. If the map runs out of memory
        // the pointer is cleared again, so the object dies as an empty shell, and the buffer is
        // still in `view` for the releaser to give back.
        object->book = static_cast<md_orderbook *>(view->buf);
        (*g_sources)[object] = std::move(view);
    } catch (const std::bad_alloc &) {
        object->book = nullptr;
        return PyErr_NoMemory();
    }
    return self.release();
}

PyObject *method_from_bytes(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"data"};
    static const runtime::Signature signature{"from_bytes", names, 1, 1, 1};
    PyObject *data;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &data) < 0) {
        return nullptr;
    }
    if (data == Py_None) {
        PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
        return nullptr;
    }
    if (!PyBytes_CheckExact(data)) {
        return PyErr_Format(PyExc_TypeError, texts::kIncorrectType, "data", "bytes", Py_TYPE(data)->tp_name);
    }
    // The class argument is not used: the result is a plain OrderBook even when called on a
    // subclass. Only exact bytes are taken, so the data pointer and length can be read directly.
    return kOrderBookMethods.c_from_bytes(PyBytes_AS_STRING(data), static_cast<size_t>(PyBytes_GET_SIZE(data)));
}

// numpy.ndarray((capacity,), dtype, buffer=self) over the levels. The
// structured type is made once per numpy module object, from the list
// ("price", float64), ("volume", float64), ("n_orders", uint64); the three
// arguments go by position, which NumPy parses far faster than keywords.
struct NumpyCache {
    PyObject *module = nullptr;  // identity only: the cache is redone when numpy is loaded again
    PyObject *ndarray = nullptr;
    PyObject *dtype = nullptr;
};
NumpyCache g_numpy;
PyObject *g_numpy_name = nullptr;

// Every lookup is finished before the cache is touched, so a failure leaves the earlier entries
// usable. `module` is set last, which is what marks the cache as valid for that module object.
int load_numpy(PyObject *module) {
    Ref ndarray = Ref::steal(PyObject_GetAttrString(module, "ndarray"));
    Ref make_dtype = ndarray ? Ref::steal(PyObject_GetAttrString(module, "dtype")) : Ref();
    Ref float64 = make_dtype ? Ref::steal(PyObject_GetAttrString(module, "float64")) : Ref();
    Ref uint64 = float64 ? Ref::steal(PyObject_GetAttrString(module, "uint64")) : Ref();
    Ref fields = uint64 ? Ref::steal(Py_BuildValue("[(sO)(sO)(sO)]", "price", float64.get(), "volume", float64.get(),
                                                   "n_orders", uint64.get()))
                        : Ref();
    Ref dtype = fields ? Ref::steal(PyObject_CallOneArg(make_dtype.get(), fields.get())) : Ref();
    if (!dtype) {
        return -1;
    }
    Py_XSETREF(g_numpy.ndarray, ndarray.release());
    Py_XSETREF(g_numpy.dtype, dtype.release());
    g_numpy.module = module;
    return 0;
}

// `import numpy` at each call, as the statement does it: the loaded module
// from sys.modules, else a real import.
PyObject *import_numpy() {
    PyObject *module = PyImport_GetModule(g_numpy_name);
    if (module != nullptr || PyErr_Occurred()) {
        return module;
    }
    return PyImport_Import(g_numpy_name);
}

PyObject *method_to_numpy(PyObject *self, PyObject *) noexcept {
    md_orderbook *book = book_of(as_book(self));
    if (book == nullptr) {
        return nullptr;
    }
    Ref module = Ref::steal(import_numpy());
    // The cache is rebuilt when the module object differs from the one it was made from, so the
    // dtype and ndarray always belong to the same load of numpy.
    if (!module || (module.get() != g_numpy.module && load_numpy(module.get()) < 0)) {
        return nullptr;
    }
    // The shape of the last capacity asked for is kept: books rarely differ.
    static uint64_t shape_capacity = 0;
    static PyObject *shape = nullptr;
    // Rebuilt only when the capacity changes, and only replaced once the new tuple exists, so a
    // failed build keeps the old pair of shape and capacity matched.
    if (shape == nullptr || shape_capacity != book->capacity) {
        PyObject *made = Py_BuildValue("(K)", static_cast<unsigned long long>(book->capacity));
        if (made == nullptr) {
            return nullptr;
        }
        Py_XSETREF(shape, made);
        shape_capacity = book->capacity;
    }
    // Passing `self` as the buffer makes NumPy come back through order_book_getbuffer, so the
    // array shares the book's memory and keeps the book alive as its base. It covers all slots up
    // to the capacity, in stored order, including empty ones.
    PyObject *arguments[] = {shape, g_numpy.dtype, self};  // shape, dtype, buffer
    return PyObject_Vectorcall(g_numpy.ndarray, arguments, 3, nullptr);
}

// The at_price and at_level entries must stay the functions that c_at_price and c_at_level hand to
// find_override. With a different function here, the class's own method would no longer be
// recognised as such.
PyMethodDef kOrderBookMethodDefs[] = {
    {"at_price", runtime::as_method(method_at_price), METH_FASTCALL | METH_KEYWORDS,
     "OrderBook.at_price(self, double price) -> tuple"},
    {"at_level", runtime::as_method(method_at_level), METH_FASTCALL | METH_KEYWORDS,
     "OrderBook.at_level(self, Py_ssize_t idx) -> tuple"},
    {"from_buffer", runtime::as_method(method_from_buffer), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "OrderBook.from_buffer(cls, const unsigned char[:] buffer)"},
    {"loc_volume", runtime::as_method(method_loc_volume), METH_FASTCALL | METH_KEYWORDS,
     "OrderBook.loc_volume(self, p0, p1)"},
    {"sort", runtime::as_method(method_sort), METH_NOARGS, "OrderBook.sort(self)"},
    {"to_bytes", runtime::as_method(method_to_bytes), METH_NOARGS, "OrderBook.to_bytes(self)"},
    {"from_bytes", runtime::as_method(method_from_bytes), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "OrderBook.from_bytes(cls, bytes data)"},
    {"to_numpy", runtime::as_method(method_to_numpy), METH_NOARGS, "OrderBook.to_numpy(self)"},
    runtime::kRefuseReduceInit,
    {nullptr, nullptr, 0, nullptr},
};

// --- protocols --------------------------------------------------------------

Py_ssize_t order_book_length(PyObject *self) noexcept {
    // The length is the number of levels in use, not the capacity, and is the bound
    // order_book_next uses as well. -1 tells Python that an exception is set.
    md_orderbook *book = book_of(as_book(self));
    return book != nullptr ? static_cast<Py_ssize_t>(order_book::levels_in_use(book)) : -1;
}

PyObject *order_book_subscript(PyObject *self, PyObject *key) noexcept {
    // Slices are not index objects and end in this TypeError; only single levels can be taken.
    if (!PyIndex_Check(key)) {
        return PyErr_Format(PyExc_TypeError, "OrderBook indices must be integers, not %.200s", Py_TYPE(key)->tp_name);
    }
    const Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    return own_at_level(as_book(self), index);
}

PyObject *order_book_iter(PyObject *self) noexcept {
    // Sorting happens once, at the start of a loop. The book is its own iterator with a single
    // position, so each new iter() call starts again from the best level.
    if (as_book(self)->methods->c_sort(as_book(self)) < 0) {
        return nullptr;
    }
    as_book(self)->iter_pos = 0;
    return Py_NewRef(self);
}

PyObject *order_book_next(PyObject *self) noexcept {
    OrderBookObject *object = as_book(self);
    // The buffer is checked again at each step, since caller memory can change during a loop. A
    // failure here sets an exception, unlike the plain end of the levels below.
    md_orderbook *book = book_of(object);
    if (book == nullptr) {
        return nullptr;
    }
    if (object->iter_pos < 0 || static_cast<uint64_t>(object->iter_pos) >= order_book::levels_in_use(book)) {
        return nullptr;  // StopIteration
    }
    return level_tuple(book->levels[object->iter_pos++]);
}

// The export describes the levels as a (capacity, 3) array of 8-byte items
// with strides (24, 8), and no format string. memoryview reads a missing
// format as "B", so it reports single bytes with item size 8 and its
// tolist() and indexing give wrong values; NumPy's buffer= path reads the
// memory right. Shape and strides go out only to consumers that ask.
int order_book_getbuffer(PyObject *self, Py_buffer *view, int flags) noexcept {
    OrderBookObject *object = as_book(self);
    const Py_buffer *source;
    md_orderbook *book = usable_book(object, PyExc_BufferError, kNoBuffer, &source);
    if (book == nullptr) {
        // The buffer protocol requires view->obj to be null whenever the request fails, so each
        // refusal sets it next to its BufferError or MemoryError.
        view->obj = nullptr;
        return -1;
    }
    const bool read_only = source != nullptr && source->readonly;
    if (read_only && (flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, kReadOnlySource);
        view->obj = nullptr;
        return -1;
    }
    // Rows of three 8-byte items lie one after another, which is C order. With 0 or 1 rows the
    // layout counts as both orders, so only larger books are refused.
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && book->capacity > 1) {
        PyErr_SetString(PyExc_BufferError, "OrderBook levels are not Fortran contiguous");
        view->obj = nullptr;
        return -1;
    }
    // Shape, then strides, made for each export that asks for them.
    Py_ssize_t *geometry = nullptr;
    // PyBUF_ND is tested as a whole mask. Without it the consumer sees a flat block, so no
    // geometry is allocated and ndim is 1.
    const bool with_shape = (flags & PyBUF_ND) == PyBUF_ND;
    if (with_shape) {
        // Four slots in one allocation: shape in 0 and 1, strides in 2 and 3. For 10 levels that
        // is 10, 3, 24, 8.
        geometry = static_cast<Py_ssize_t *>(std::calloc(4, sizeof(Py_ssize_t)));
        if (geometry == nullptr) {
            PyErr_SetString(PyExc_MemoryError, kNoShapeMemory);
            view->obj = nullptr;
            return -1;
        }
        geometry[0] = static_cast<Py_ssize_t>(book->capacity);
        geometry[1] = 3;
        geometry[2] = static_cast<Py_ssize_t>(order_book::kLevelSize);
        geometry[3] = sizeof(double);
    }
    // The export starts at the levels and leaves out the head. With 10 levels of 24 bytes it is
    // 240 bytes long, or 30 items of 8. The new reference in view->obj keeps the book, and with it
    // the memory, alive until the consumer releases the view.
    view->buf = book->levels;
    view->obj = Py_NewRef(self);
    view->len = static_cast<Py_ssize_t>(book->capacity * order_book::kLevelSize);
    view->readonly = read_only ? 1 : 0;
    view->itemsize = sizeof(double);
    view->format = nullptr;
    view->ndim = with_shape ? 2 : 1;
    view->shape = geometry;
    // Null strides beside a shape mean C-contiguous to the consumer, which these rows are, so
    // leaving them out for a request without PyBUF_STRIDES loses nothing.
    view->strides = with_shape && (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? geometry + 2 : nullptr;
    view->suboffsets = nullptr;
    view->internal = geometry;
    return 0;
}

// `internal` holds the geometry block made for this one export, or null when no shape was asked
// for, which free accepts. The reference to the book is dropped by PyBuffer_Release and not here.
void order_book_releasebuffer(PyObject *, Py_buffer *view) noexcept { std::free(view->internal); }

PyBufferProcs kOrderBookBufferProcs = {
    .bf_getbuffer = order_book_getbuffer,
    .bf_releasebuffer = order_book_releasebuffer,
};

// Indexing is offered only through the mapping slot, so a negative index arrives unchanged and
// at_level counts it from the end.
PyMappingMethods kOrderBookMappingMethods = {
    .mp_length = order_book_length,
    .mp_subscript = order_book_subscript,
};

PySequenceMethods kOrderBookSequenceMethods = {
    .sq_length = order_book_length,
};

// Reads only the head, without the image check and without sorting, so printing a book changes
// nothing and does not raise for one without a buffer.
PyObject *order_book_repr(PyObject *self) noexcept {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) {
        return nullptr;
    }
    const md_orderbook *book = as_book(self)->book;
    if (book == nullptr) {
        return PyUnicode_FromFormat("<%U>(Uninitialized)", name.get());
    }
    const char *side = book->direction == DIRECTION_LONG ? "bid" : book->direction == DIRECTION_SHORT ? "ask" : "unknown";
    return PyUnicode_FromFormat("<%U %s>(size=%llu, capacity=%llu, sorted=%s)", name.get(), side,
                                static_cast<unsigned long long>(book->size),
                                static_cast<unsigned long long>(book->capacity), book->sorted ? "True" : "False");
}

// --- properties -------------------------------------------------------------

// The field of to_numpy() (looked up on the object, so a replacement is
// used) for the levels in use; None for an empty book.
PyObject *level_column(PyObject *self, void *field) noexcept {
    md_orderbook *book = book_of(as_book(self));
    if (book == nullptr) {
        return nullptr;
    }
    const uint64_t size = order_book::levels_in_use(book);
    if (size == 0) {
        Py_RETURN_NONE;
    }
    // When all slots are in use the column is returned directly. Otherwise it is cut: with 3 of 10
    // levels in use, to_numpy gives 10 rows and the result is column[:3]. Both are views on the
    // book's memory. Nothing is sorted here, so the values come in stored order.
    const bool whole = size == book->capacity;
    Ref array = Ref::steal(PyObject_CallMethod(self, "to_numpy", nullptr));
    Ref column = array ? Ref::steal(PyObject_GetItem(array.get(), static_cast<PyObject *>(field))) : Ref();
    if (!column || whole) {
        return column.release();
    }
    Ref end = Ref::steal(PyLong_FromUnsignedLongLong(size));
    Ref slice = end ? Ref::steal(PySlice_New(nullptr, end.get(), nullptr)) : Ref();
    return slice ? PyObject_GetItem(column.get(), slice.get()) : nullptr;
}

PyObject *g_field_names[3] = {};  // "price", "volume", "n_orders"

// The names are interned at load, after the static property table is built, so they are passed
// here instead of through the table's closure field.
PyObject *get_price(PyObject *self, void *) noexcept { return level_column(self, g_field_names[0]); }
PyObject *get_volume(PyObject *self, void *) noexcept { return level_column(self, g_field_names[1]); }
PyObject *get_n_orders(PyObject *self, void *) noexcept { return level_column(self, g_field_names[2]); }

PyObject *get_sorted(PyObject *self, void *) noexcept {
    md_orderbook *book = book_of(as_book(self));
    return book != nullptr ? PyBool_FromLong(book->sorted != 0) : nullptr;
}

PyObject *get_size(PyObject *self, void *) noexcept {
    md_orderbook *book = book_of(as_book(self));
    return book != nullptr ? PyLong_FromUnsignedLongLong(book->size) : nullptr;
}

PyObject *get_capacity(PyObject *self, void *) noexcept {
    md_orderbook *book = book_of(as_book(self));
    return book != nullptr ? PyLong_FromUnsignedLongLong(book->capacity) : nullptr;
}

// Builds the enum member by calling the imported class with the stored number, so a number it does
// not accept raises that class's own error.
PyObject *direction_value(PyObject *self) {
    md_orderbook *book = book_of(as_book(self));
    if (book == nullptr) {
        return nullptr;
    }
    Ref number = Ref::steal(PyLong_FromUnsignedLong(book->direction));
    return number ? PyObject_CallOneArg(g_imports.transaction_direction, number.get()) : nullptr;
}

PyObject *get_direction(PyObject *self, void *) noexcept { return direction_value(self); }

// Combines the direction with the order offset by Python's | operator, so the type of the result
// is up to the direction class.
PyObject *get_side(PyObject *self, void *) noexcept {
    Ref direction = Ref::steal(direction_value(self));
    return direction ? PyNumber_Or(direction.get(), g_imports.offset_order) : nullptr;
}

PyGetSetDef kOrderBookProperties[] = {
    {"price", get_price, nullptr, "Prices of the levels in use (a NumPy view), or None.", nullptr},
    {"volume", get_volume, nullptr, "Volumes of the levels in use (a NumPy view), or None.", nullptr},
    {"n_orders", get_n_orders, nullptr, "Order counts of the levels in use (a NumPy view), or None.", nullptr},
    {"sorted", get_sorted, nullptr, "Whether the levels in use are in book order.", nullptr},
    {"side", get_side, nullptr, "The book's direction with the order offset.", nullptr},
    {"direction", get_direction, nullptr, "The book's TransactionDirection.", nullptr},
    {"size", get_size, nullptr, "Number of levels in use.", nullptr},
    {"capacity", get_capacity, nullptr, "Number of level slots.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Takes the pointer without checking or copying. With owner 1 the object frees the block when it
// dies; with owner 0 the caller must keep the memory alive at least as long as the object. When
// the object cannot be made, the block stays the caller's.
PyObject *wrap_book(md_orderbook *book, int owner) {
    PyObject *self = OrderBookType.tp_alloc(&OrderBookType, 0);
    if (self != nullptr) {
        as_book(self)->methods = &kOrderBookMethods;
        as_book(self)->book = book;
        as_book(self)->owner = owner;
    }
    return self;
}

// Marked sorted from the start, since a book without levels has nothing to sort.
PyObject *new_empty_book(md_direction direction) {
    md_orderbook *book = order_book::allocate(book_settings(), direction, true);
    if (book == nullptr) {
        PyErr_SetString(PyExc_MemoryError, order_book::kAllocationFailed);
        return nullptr;
    }
    return adopt_book(book);
}

// Takes ownership in every case: on failure the block is freed here, so the caller must not touch
// `book` again after a null result.
PyObject *adopt_book(md_orderbook *book) {
    PyObject *self = wrap_book(book, 1);
    if (self == nullptr) {
        c_ap_free(book);
    }
    return self;
}

// Fills the table in place, and books hold its address, not a copy. Must run before a book is
// used: until then the entries are null and the interned names are missing.
int prepare_order_book() {
    kOrderBookMethods = {
        .c_sort = c_sort,
        .c_loc_volume = c_loc_volume,
        .c_to_bytes = c_to_bytes,
        .c_from_bytes = c_from_bytes,
        .at_price = c_at_price,
        .at_level = c_at_level,
    };
    const char *const fields[] = {"price", "volume", "n_orders"};
    const runtime::NameSlot names[] = {
        {&g_at_price_name, "at_price"}, {&g_at_level_name, "at_level"}, {&g_numpy_name, "numpy"}};
    // A failure leaves an exception set and returns -1; the names interned so far stay in their
    // globals.
    if (runtime::intern_names(names) < 0 || runtime::intern_texts(g_field_names, fields, 3) < 0) {
        return -1;
    }
    return runtime::intern_texts(g_constructor_interned, kConstructorNames, 5);
}

PyTypeObject OrderBookType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.quotebook.OrderBook",
    .tp_basicsize = sizeof(OrderBookObject),
    .tp_dealloc = order_book_dealloc,
    .tp_repr = order_book_repr,
    .tp_as_sequence = &kOrderBookSequenceMethods,
    .tp_as_mapping = &kOrderBookMappingMethods,
    .tp_as_buffer = &kOrderBookBufferProcs,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "OrderBook(*, direction=1, price=None, volume=None, n_orders=None, is_sorted=False)",
    .tp_iter = order_book_iter,
    .tp_iternext = order_book_next,
    .tp_methods = kOrderBookMethodDefs,
    .tp_getset = kOrderBookProperties,
    .tp_new = order_book_new,
};

}  // namespace vantorra::quotebook
