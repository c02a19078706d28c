// MarketDataService: the per-ticker subscription table (last timestamp, last
// price, update count and record kinds seen), the service clock, and the
// hand-over of every record to the service's MonitorManager. The ticker ->
// index dict is handed out live, so every index read from it is checked
// against the entry array before it is used.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "abi/exchange_profile_objects.h"
#include "engine/feedhub/feedhub_imports.h"
#include "engine/feedhub/feedhub_state.h"
#include "engine/feedhub/subscription_table.h"
#include "platform/datumcore/record_of.h"
#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/faces.h"
#include "runtime/pending_exception.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::feedhub {
namespace {

using runtime::Ref;

constexpr const char kExtendFailed[] = "Failed to extend mds_subscription buffer";
constexpr const char kUnknownType[] = "Unknown md_data_type %u";
constexpr const char kInternalOnMarketPath[] = "Internal data must be passed in using on_internal_data method";
constexpr const char kConfirmed[] = "MDS confirmed [%U] <%s> subscribed!";
constexpr const char kNameNotRegistered[] = "monitor_name %U not registered.";
constexpr const char kNothingToPop[] = "must assign a monitor, or monitor_id, or monitor_name to pop.";
constexpr const char kAlreadyExists[] = "monitor_id %S already exists.";
constexpr const char kCorrupted[] = "subscription table corrupted: %R does not index the entry of ticker %R";
constexpr const char kChangedWhileSubscribing[] = "subscription table changed while ticker %R was being subscribed";
constexpr const char kNoTicker[] = "a %s record without a ticker cannot be subscribed";
constexpr const char kNullRecord[] = "no record to apply";
constexpr const char kCleared[] = "MarketDataService was cleared by the garbage collector";

MarketDataServiceObject *as_service(PyObject *self) { return reinterpret_cast<MarketDataServiceObject *>(self); }
PyObject *as_object(MarketDataServiceObject *self) { return reinterpret_cast<PyObject *>(self); }
MonitorManagerObject *as_manager(PyObject *manager) { return reinterpret_cast<MonitorManagerObject *>(manager); }

// A field the garbage collector's clear may have emptied; NULL with
// RuntimeError then.
PyObject *require(PyObject *field) {
    if (field == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, kCleared);
    }
    return field;
}

// ---- the subscription table

// The entry that `index` (a value read from `subscriptions`) names, when it
// is the entry of `ticker`; NULL with RuntimeError otherwise, so a planted
// value never reads or writes outside the array or another ticker's entry.
mds_subscription *entry_at(MarketDataServiceObject *self, PyObject *index, const char *ticker, size_t length) {
    Py_ssize_t position = PyLong_Check(index) ? PyLong_AsSsize_t(index) : -1;
    if (position == -1 && PyErr_Occurred()) {
        PyErr_Clear();
    }
    mds_subscription *entry = nullptr;
    if (position >= 0 && static_cast<size_t>(position) < self->n_subscribed &&
        self->n_subscribed <= self->subscription_capacity && self->subscription_buffer != nullptr) {
        entry = &self->subscription_buffer[position];
        if (entry->ticker == nullptr || std::strncmp(entry->ticker, ticker, length + 1) != 0) {
            entry = nullptr;
        }
    }
    if (entry == nullptr) {
        Ref text = Ref::steal(PyUnicode_DecodeUTF8(ticker, static_cast<Py_ssize_t>(length), "replace"));
        if (text) {
            PyErr_Format(PyExc_RuntimeError, kCorrupted, index, text.get());
        }
    }
    return entry;
}

// Takes a first sight back: the ticker leaves `subscriptions` again (if it
// still maps to the index it was given), so its next record is a first sight
// and no two tickers share an entry. The pending exception is kept.
void unsubscribe(MarketDataServiceObject *self, PyObject *ticker, PyObject *index) {
    runtime::PendingExceptionGuard guard;
    if (self->subscriptions != nullptr && PyDict_GetItemWithError(self->subscriptions, ticker) == index) {
        PyDict_DelItem(self->subscriptions, ticker);
    }
}

// First sight of `ticker`: its index, the confirmation line, its own copy of
// the text. The new entry, or NULL with the ticker unsubscribed again.
mds_subscription *subscribe(MarketDataServiceObject *self, PyObject *ticker, const char *text, uint32_t dtype) {
    const size_t index = self->n_subscribed;
    if (index >= self->subscription_capacity) {
        self->methods->c_subscription_buffer_extend(self);
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    Ref index_object = Ref::steal(PyLong_FromSize_t(index));
    if (!index_object || PyDict_SetItem(self->subscriptions, ticker, index_object.get()) < 0) {
        return nullptr;
    }
    Ref line = Ref::steal(PyUnicode_FromFormat(kConfirmed, ticker, c_md_dtype_name(dtype)));
    if (!line || log_line(g_names.info, line.get()) < 0) {
        unsubscribe(self, ticker, index_object.get());
        return nullptr;
    }
    // The logger may have run anything, this service's own methods included.
    if (self->n_subscribed != index || index >= self->subscription_capacity || self->subscriptions == nullptr) {
        unsubscribe(self, ticker, index_object.get());
        PyErr_Format(PyExc_RuntimeError, kChangedWhileSubscribing, ticker);
        return nullptr;
    }
    char *copy = strdup(text);
    if (copy == nullptr) {
        unsubscribe(self, ticker, index_object.get());
        PyErr_NoMemory();
        return nullptr;
    }
    mds_subscription *entry = &self->subscription_buffer[index];
    entry->ticker = copy;
    self->n_subscribed = index + 1;
    return entry;
}

// Bumped whenever a service frees its entry array: a ticker copy remembered
// before then may be gone and its address reused by another entry's copy.
uint64_t g_table_stamp = 0;

// What the per-record path keeps of one ticker text: its str (the same object
// each time, which also is the subscriptions key it was stored under, so the
// dict finds it by identity) and the entry its last record reached (the index
// object read from the dict, the entry's position and ticker copy), so the
// next record of that ticker skips entry_at's checks.
struct TickerSlot {
    const char *text;  // the record's pointer, compared and never read through
    const char *utf8;  // the str's own bytes
    size_t length;
    PyObject *name;    // strong reference, an exact str
    PyObject *index;   // strong reference, an exact int; NULL until an entry was reached
    const char *copy;  // that entry's ticker copy, compared and never read through
    size_t position;
    uint64_t stamp;  // g_table_stamp when that entry was reached
};
static_assert(sizeof(TickerSlot) == 64, "one slot, one cache line");

// Records of one instrument share one ticker text (datumcore keeps one copy
// of each), so the slots are found by the text's address: open addressing,
// at most half full, growing. A slot is trusted only while its text still
// reads the same; a text that changed at its address refreshes the slot.
class TickerNames {
public:
    // The slot of the NUL-terminated `text` with its str fresh; NULL with the
    // decoding (or memory) error set.
    TickerSlot *get(const char *text) {
        TickerSlot *slot = find(text);
        if (slot != nullptr && slot->text == text && std::strncmp(slot->utf8, text, slot->length + 1) == 0) {
            return slot;
        }
        const size_t length = std::strlen(text);
        Ref name = Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr));
        const char *utf8 = name ? PyUnicode_AsUTF8(name.get()) : nullptr;  // kept by the str
        if (utf8 == nullptr) {
            return nullptr;
        }
        if (slot == nullptr || slot->text != text) {
            if (!make_room()) {
                PyErr_NoMemory();
                return nullptr;
            }
            slot = find(text);
            slot->text = text;
            ++used_;
        }
        // Both are an exact str and an exact int: releasing them runs no code.
        Py_XSETREF(slot->name, name.release());
        Py_CLEAR(slot->index);
        slot->utf8 = utf8;
        slot->length = length;
        return slot;
    }

    // Changes whenever slots move or are dropped: a slot pointer taken before
    // Python code ran is valid only while this stays the same.
    uint64_t generation() const { return generation_; }

private:
    // Record copies that carry their own ticker text give every copy a new
    // address, so the distinct addresses are not bounded by the tickers: past
    // this many the slots start afresh (at most 16 MiB of slots), which costs
    // one decode and one entry check per ticker.
    static constexpr size_t kMaxTexts = size_t{1} << 17;
    static constexpr size_t kFirstCapacity = 1024;

    TickerSlot *find(const char *text) const {
        if (slots_ == nullptr) {
            return nullptr;
        }
        // Multiply-shift on the address: the top bits of the product.
        const size_t mask = capacity_ - 1;
        for (size_t i = static_cast<size_t>((reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15ull) >> shift_);;
             i = (i + 1) & mask) {
            if (slots_[i].text == text || slots_[i].text == nullptr) {
                return &slots_[i];
            }
        }
    }

    // Room for one more text, the table at most half full after it.
    bool make_room() {
        if (2 * (used_ + 1) <= capacity_) {
            return true;
        }
        if (used_ >= kMaxTexts) {
            drop_all();
            return true;
        }
        const size_t grown = capacity_ == 0 ? kFirstCapacity : 2 * capacity_;
        auto *slots = static_cast<TickerSlot *>(std::calloc(grown, sizeof(TickerSlot)));
        if (slots == nullptr) {
            return false;
        }
        TickerSlot *old = std::exchange(slots_, slots);
        const size_t old_capacity = std::exchange(capacity_, grown);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(grown));
        for (size_t i = 0; i < old_capacity; ++i) {
            if (old[i].text != nullptr) {
                *find(old[i].text) = old[i];
            }
        }
        std::free(old);
        ++generation_;
        return true;
    }

    void drop_all() {
        for (size_t i = 0; i < capacity_; ++i) {
            Py_XDECREF(slots_[i].name);
            Py_XDECREF(slots_[i].index);
        }
        std::memset(static_cast<void *>(slots_), 0, capacity_ * sizeof(TickerSlot));
        used_ = 0;
        ++generation_;
    }

    TickerSlot *slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    unsigned shift_ = 64;
    size_t used_ = 0;
    uint64_t generation_ = 0;
};

TickerNames g_ticker_names;

// The entry of the slot's ticker that `index` (read from the dict) names:
// the one the slot remembers when `index` is the object it was reached by,
// no array was freed since and its ticker copy is still in place; else
// entry_at's checks, whose entry the slot then remembers.
mds_subscription *slot_entry(MarketDataServiceObject *self, PyObject *index, TickerSlot *slot) {
    if (index == slot->index && slot->stamp == g_table_stamp && slot->position < self->n_subscribed &&
        self->n_subscribed <= self->subscription_capacity && self->subscription_buffer != nullptr &&
        self->subscription_buffer[slot->position].ticker == slot->copy) {
        return &self->subscription_buffer[slot->position];
    }
    mds_subscription *entry = entry_at(self, index, slot->text, slot->length);
    if (entry != nullptr && PyLong_CheckExact(index)) {
        Py_XSETREF(slot->index, Py_NewRef(index));
        slot->copy = entry->ticker;
        slot->position = static_cast<size_t>(entry - self->subscription_buffer);
        slot->stamp = g_table_stamp;
    }
    return entry;
}

int update_subscription(MarketDataServiceObject *self, const md_variant *record) {
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNullRecord);
        return -1;
    }
    const char *text = record->meta.ticker;
    if (text == nullptr) {
        PyErr_Format(PyExc_ValueError, kNoTicker, c_md_dtype_name(record->meta.dtype));
        return -1;
    }
    TickerSlot *slot = g_ticker_names.get(text);
    if (slot == nullptr || require(self->subscriptions) == nullptr) {
        return -1;
    }
    // The dict's comparisons may run Python code, which may move the slots.
    const uint64_t generation = g_ticker_names.generation();
    const size_t length = slot->length;
    Ref ticker = Ref::borrow(slot->name);
    mds_subscription *entry;
    if (PyObject *index = PyDict_GetItemWithError(self->subscriptions, ticker.get())) {
        entry = g_ticker_names.generation() == generation ? slot_entry(self, index, slot)
                                                           : entry_at(self, index, text, length);
    } else {
        entry = PyErr_Occurred() ? nullptr : subscribe(self, ticker.get(), text, record->meta.dtype);
    }
    if (entry == nullptr) {
        return -1;
    }
    if (!subscriptions::apply(entry, record)) {
        PyErr_Format(PyExc_ValueError, kUnknownType, static_cast<unsigned>(record->meta.dtype));
        return -1;
    }
    return 0;
}

// Frees the entry array and every ticker copy.
void release_table(MarketDataServiceObject *self) {
    if (self->subscription_buffer == nullptr) {
        return;  // nothing was subscribed: no entry any slot remembers goes
    }
    ++g_table_stamp;
    subscriptions::release(self->subscription_buffer, self->n_subscribed);
    self->subscription_buffer = nullptr;
    self->subscription_capacity = 0;
    self->n_subscribed = 0;
}

// 0, or -1 with the manager's (or a monitor's) exception set.
int feed_manager(MarketDataServiceObject *self, md_variant *record) {
    Ref manager = Ref::borrow(require(self->monitor_manager));
    if (!manager) {
        return -1;
    }
    as_manager(manager.get())->methods->c_on_market_data(as_manager(manager.get()), record);
    return PyErr_Occurred() ? -1 : 0;
}

// The market-data path. The subscription update is c_update_subscription's
// own code: a C-only entry is never replaced. 0, or -1 with an exception set.
int market_path(MarketDataServiceObject *self, md_variant *record) {
    if (record != nullptr && record->meta.dtype == DTYPE_INTERNAL) {
        PyErr_SetString(PyExc_TypeError, kInternalOnMarketPath);
        return -1;
    }
    if (update_subscription(self, record) < 0) {
        return -1;
    }
    self->timestamp = record->meta.timestamp;
    return feed_manager(self, record);
}

// ---- own code of the registry entries

// The id of the last registered monitor whose name equals `name`; *id stays
// empty when none does. 0, or -1 with an exception set.
int id_by_name(PyObject *registry, PyObject *name, Ref *id) {
    Ref monitors = Ref::steal(PyDict_Values(registry));  // a snapshot: the walk runs Python code
    if (!monitors) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(monitors.get()); ++i) {
        PyObject *monitor = PyList_GET_ITEM(monitors.get(), i);
        Ref monitor_name = Ref::steal(PyObject_GetAttr(monitor, g_names.name));
        const int equal = monitor_name ? PyObject_RichCompareBool(monitor_name.get(), name, Py_EQ) : -1;
        if (equal < 0) {
            return -1;
        }
        if (equal && !(*id = Ref::steal(PyObject_GetAttr(monitor, g_names.monitor_id)))) {
            return -1;
        }
    }
    return 0;
}

bool given(PyObject *argument) { return argument != nullptr && argument != Py_None; }

int pop_own(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id, PyObject *monitor_name) {
    if (monitor_name != nullptr &&
        runtime::check_exact_argument_type(monitor_name, &PyUnicode_Type, true, "monitor_name") < 0) {
        return -1;
    }
    PyObject *registry = require(self->monitor);
    if (registry == nullptr) {
        return -1;
    }
    Ref id;
    if (given(monitor_id)) {
        id = Ref::borrow(monitor_id);
    } else if (given(monitor_name)) {
        if (id_by_name(registry, monitor_name, &id) < 0) {
            return -1;
        }
        if (!id) {
            // Nothing is removed: popping the id None would take whatever
            // monitor happens to be registered under None.
            Ref line = Ref::steal(PyUnicode_FromFormat(kNameNotRegistered, monitor_name));
            if (line && log_line(g_names.error, line.get()) == 0) {
                raise_key_error(Py_None);
            }
            return -1;
        }
    } else if (given(monitor)) {
        if (!(id = Ref::steal(PyObject_GetAttr(monitor, g_names.monitor_id)))) {
            return -1;
        }
    } else {
        Ref line = Ref::steal(PyUnicode_FromString(kNothingToPop));
        return line ? log_line(g_names.error, line.get()) : -1;
    }
    if (PyDict_DelItem(registry, id.get()) < 0) {  // KeyError(id)
        return -1;
    }
    Ref manager = Ref::borrow(require(self->monitor_manager));
    if (!manager) {
        return -1;
    }
    as_manager(manager.get())->methods->pop_monitor(as_manager(manager.get()), id.get(), 0);
    return PyErr_Occurred() ? -1 : 0;
}

int add_own(MarketDataServiceObject *self, PyObject *monitor) {
    Ref monitor_id = Ref::steal(PyObject_GetAttr(monitor, g_names.monitor_id));
    PyObject *registry = monitor_id ? require(self->monitor) : nullptr;
    Ref manager = registry != nullptr ? Ref::borrow(require(self->monitor_manager)) : Ref();
    if (!manager) {
        return -1;
    }
    const int present = PyDict_Contains(registry, monitor_id.get());
    if (present != 0) {
        if (present > 0) {
            Ref text = Ref::steal(PyUnicode_FromFormat(kAlreadyExists, monitor_id.get()));
            if (text) {
                raise_key_error(text.get());
            }
        }
        return -1;
    }
    as_manager(manager.get())->methods->add_monitor(as_manager(manager.get()), monitor, 0);
    if (PyErr_Occurred()) {
        return -1;
    }
    return PyDict_SetItem(registry, monitor_id.get(), monitor);
}

int set_manager_own(MarketDataServiceObject *self, PyObject *manager) {
    if (runtime::check_argument_type(manager, &MonitorManagerType, false, "manager") < 0) {
        return -1;
    }
    PyObject *registry = require(self->monitor);
    Ref pairs = registry != nullptr ? Ref::steal(PyDict_Items(registry)) : Ref();
    if (!pairs) {
        return -1;
    }
    const Py_ssize_t count = PyList_GET_SIZE(pairs.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *monitor_id = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 0);
        self->methods->pop_monitor(self, nullptr, monitor_id, nullptr, 0);
        if (PyErr_Occurred()) {
            return -1;
        }
    }
    Py_XSETREF(self->monitor_manager, Py_NewRef(manager));
    for (Py_ssize_t i = 0; i < count; ++i) {
        self->methods->add_monitor(self, PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 1), 0);
        if (PyErr_Occurred()) {
            return -1;
        }
    }
    return 0;
}

// Also what destruction runs: every field the garbage collector may have
// cleared is skipped when gone.
int clear_own(MarketDataServiceObject *self) {
    release_table(self);
    if (self->subscriptions != nullptr) {
        PyDict_Clear(self->subscriptions);
    }
    if (self->monitor != nullptr) {
        PyDict_Clear(self->monitor);
    }
    if (self->monitor_manager != nullptr) {
        Ref manager = Ref::borrow(self->monitor_manager);
        as_manager(manager.get())->methods->clear(as_manager(manager.get()), 0);
        if (PyErr_Occurred()) {
            return -1;
        }
    }
    self->timestamp = NAN;
    return 0;
}

// ---- C method table entries

void on_internal_data(MarketDataServiceObject *self, PyObject *internal_data, int skip_dispatch) noexcept;
void on_market_data(MarketDataServiceObject *self, PyObject *market_data, int skip_dispatch) noexcept;
void set_manager(MarketDataServiceObject *self, PyObject *manager, int skip_dispatch) noexcept;
void add_monitor(MarketDataServiceObject *self, PyObject *monitor, int skip_dispatch) noexcept;
void clear(MarketDataServiceObject *self, int skip_dispatch) noexcept;

constexpr char kOnInternalData[] = "on_internal_data";
constexpr char kOnMarketData[] = "on_market_data";
constexpr char kSetManager[] = "set_manager";
constexpr char kAddMonitor[] = "add_monitor";
constexpr char kClear[] = "clear";
constexpr char kInternalData[] = "internal_data";
constexpr char kMarketData[] = "market_data";
constexpr char kManager[] = "manager";
constexpr char kMonitor[] = "monitor";

using Service = MarketDataServiceObject;
constexpr auto py_on_internal_data = runtime::one_argument<Service, kOnInternalData, kInternalData, on_internal_data>;
constexpr auto py_on_market_data = runtime::one_argument<Service, kOnMarketData, kMarketData, on_market_data>;
constexpr auto py_set_manager = runtime::one_argument<Service, kSetManager, kManager, set_manager>;
constexpr auto py_add_monitor = runtime::one_argument<Service, kAddMonitor, kMonitor, add_monitor>;
constexpr auto py_clear = runtime::no_argument<Service, kClear, clear>;
PyObject *py_get_market_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_pop_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

void c_subscription_buffer_extend(MarketDataServiceObject *self) noexcept {
    if (!subscriptions::grow(&self->subscription_buffer, &self->subscription_capacity)) {
        PyErr_SetString(PyExc_MemoryError, kExtendFailed);
    }
}

void c_update_subscription(MarketDataServiceObject *self, md_variant *record) noexcept {
    update_subscription(self, record);
}

void c_on_internal_data(MarketDataServiceObject *self, md_variant *record) noexcept { feed_manager(self, record); }

void c_on_market_data(MarketDataServiceObject *self, md_variant *record) noexcept { market_path(self, record); }

void on_internal_data(MarketDataServiceObject *self, PyObject *internal_data, int skip_dispatch) noexcept {
    if (!skip_dispatch &&
        runtime::run_override(as_object(self), g_names.on_internal_data, py_on_internal_data, internal_data) != 0) {
        return;
    }
    if (md_variant *record = datumcore::record_argument(internal_data, g_imports.internal_data, "internal_data")) {
        self->methods->c_on_internal_data(self, record);
    }
}

void on_market_data(MarketDataServiceObject *self, PyObject *market_data, int skip_dispatch) noexcept {
    if (!skip_dispatch &&
        runtime::run_override(as_object(self), g_names.on_market_data, py_on_market_data, market_data) != 0) {
        return;
    }
    if (md_variant *record = datumcore::record_argument(market_data, g_imports.datumcore.market_data, "market_data")) {
        self->methods->c_on_market_data(self, record);
    }
}

double get_market_price(MarketDataServiceObject *self, PyObject *ticker, int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        PyObject *result;
        const int ran =
            runtime::call_override(as_object(self), g_names.get_market_price, py_get_market_price, runtime::kAnything,
                                   ticker, &result);
        if (ran != 0) {
            const double price = ran > 0 ? PyFloat_AsDouble(result) : -1.0;
            Py_XDECREF(result);
            return price;
        }
    }
    if (runtime::check_exact_argument_type(ticker, &PyUnicode_Type, false, "ticker") < 0) {
        return -1.0;
    }
    Py_ssize_t length;
    const char *text = PyUnicode_AsUTF8AndSize(ticker, &length);
    if (text == nullptr || require(self->subscriptions) == nullptr) {
        return -1.0;
    }
    if (std::memchr(text, 0, static_cast<size_t>(length)) != nullptr) {
        return NAN;  // no record's ticker holds a NUL: never subscribed
    }
    PyObject *index = PyDict_GetItemWithError(self->subscriptions, ticker);
    if (index == nullptr) {
        return PyErr_Occurred() ? -1.0 : NAN;
    }
    const mds_subscription *entry = entry_at(self, index, text, static_cast<size_t>(length));
    if (entry == nullptr) {
        return -1.0;
    }
    return entry->n_updates != 0 ? entry->market_price : NAN;
}

void set_manager(MarketDataServiceObject *self, PyObject *manager, int skip_dispatch) noexcept {
    if (!skip_dispatch && runtime::run_override(as_object(self), g_names.set_manager, py_set_manager, manager) != 0) {
        return;
    }
    set_manager_own(self, manager);
}

void add_monitor(MarketDataServiceObject *self, PyObject *monitor, int skip_dispatch) noexcept {
    if (!skip_dispatch && runtime::run_override(as_object(self), g_names.add_monitor, py_add_monitor, monitor) != 0) {
        return;
    }
    add_own(self, monitor);
}

void pop_monitor(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id, PyObject *monitor_name,
                 int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        auto or_none = [](PyObject *argument) { return argument != nullptr ? argument : Py_None; };
        PyObject *const call[] = {or_none(monitor), or_none(monitor_id), or_none(monitor_name)};
        if (runtime::run_override(as_object(self), g_names.pop_monitor, py_pop_monitor, call, 3) != 0) {
            return;
        }
    }
    pop_own(self, monitor, monitor_id, monitor_name);
}

void clear(MarketDataServiceObject *self, int skip_dispatch) noexcept {
    if (!skip_dispatch && runtime::run_override(as_object(self), g_names.clear, py_clear) != 0) {
        return;
    }
    clear_own(self);
}

// ---- Python faces

PyObject *py_get_market_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"ticker"};
    static const runtime::Signature signature{"get_market_price", names, 1, 1, 1};
    PyObject *ticker;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &ticker) < 0) {
        return nullptr;
    }
    const double price = get_market_price(as_service(self), ticker, 1);
    return PyErr_Occurred() ? nullptr : PyFloat_FromDouble(price);
}

PyObject *py_pop_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"monitor", "monitor_id", "monitor_name"};
    static const runtime::Signature signature{"pop_monitor", names, 3, 3, 0};
    PyObject *values[3];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    pop_monitor(as_service(self), values[0], values[1], values[2], 1);
    return runtime::none_unless_error();
}

// Calling the service runs the market-data path directly: a subclass's
// on_market_data is not consulted.
PyObject *service_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {kMarketData};
    static const runtime::Signature signature{"__call__", names, 1, 1, 1};
    PyObject *market_data;
    if (PyTuple_GET_SIZE(args) == 1 && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0)) {
        market_data = PyTuple_GET_ITEM(args, 0);  // the per-record call: nothing to parse
    } else if (runtime::parse_init_arguments(signature, args, kwargs, &market_data) < 0) {
        return nullptr;
    }
    md_variant *record = datumcore::record_argument(market_data, g_imports.datumcore.market_data, "market_data");
    if (record == nullptr) {
        return nullptr;
    }
    return market_path(as_service(self), record) < 0 ? nullptr : Py_NewRef(Py_None);
}

// ---- length, subscript and properties

Py_ssize_t service_length(PyObject *self) noexcept { return static_cast<Py_ssize_t>(as_service(self)->n_subscribed); }

PyObject *service_subscript(PyObject *self, PyObject *monitor_id) noexcept {
    PyObject *registry = require(as_service(self)->monitor);
    PyObject *monitor = registry != nullptr ? PyDict_GetItemWithError(registry, monitor_id) : nullptr;
    if (monitor == nullptr && !PyErr_Occurred()) {
        raise_key_error(monitor_id);
    }
    return Py_XNewRef(monitor);
}

PyObject *service_item(PyObject *self, Py_ssize_t index) noexcept {
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    return key ? service_subscript(self, key.get()) : nullptr;
}

PyObject *get_market_price_map(PyObject *self, void *) noexcept {
    MarketDataServiceObject *service = as_service(self);
    Ref prices = Ref::steal(PyDict_New());
    if (!prices) {
        return nullptr;
    }
    for (size_t i = 0; i < service->n_subscribed; ++i) {
        const mds_subscription &entry = service->subscription_buffer[i];
        if (entry.n_updates == 0) {
            continue;
        }
        Ref ticker = Ref::steal(PyUnicode_FromString(entry.ticker));
        Ref price = ticker ? Ref::steal(PyFloat_FromDouble(entry.market_price)) : Ref();
        if (!price || PyDict_SetItem(prices.get(), ticker.get(), price.get()) < 0) {
            return nullptr;
        }
    }
    return prices.release();
}

PyObject *market_time(MarketDataServiceObject *self) {
    if (std::isnan(self->timestamp)) {
        Py_RETURN_NONE;
    }
    auto *profile = reinterpret_cast<ExchangeProfileObject *>(require(self->profile));
    return profile != nullptr ? profile->methods->c_timestamp_to_datetime(profile, self->timestamp) : nullptr;
}

PyObject *get_market_time(PyObject *self, void *) noexcept { return market_time(as_service(self)); }

PyObject *get_market_date(PyObject *self, void *) noexcept {
    Ref time = Ref::steal(market_time(as_service(self)));
    if (!time || time.get() == Py_None) {
        return time.release();
    }
    return PyObject_CallMethodNoArgs(time.get(), g_names.date);
}

PyObject *get_timestamp(PyObject *self, void *) noexcept { return PyFloat_FromDouble(as_service(self)->timestamp); }

PyObject *get_n_subscribed(PyObject *self, void *) noexcept {
    return PyLong_FromSize_t(as_service(self)->n_subscribed);
}

#define SERVICE_FIELD(name, doc) \
    {#name, runtime::object_field<offsetof(MarketDataServiceObject, name)>, nullptr, doc, nullptr}

PyGetSetDef kMarketDataServiceProperties[] = {
    {"market_price", get_market_price_map, nullptr, "Last price of every ticker with a record, in order of first sight.",
     nullptr},
    {"market_time", get_market_time, nullptr, "The clock as a datetime of the profile; None while it is unset.",
     nullptr},
    {"market_date", get_market_date, nullptr, "The date of market_time; None while the clock is unset.", nullptr},
    SERVICE_FIELD(subscriptions, "Ticker -> entry index, in order of first sight (the live dict)."),
    SERVICE_FIELD(profile, "The ExchangeProfile that converts the clock."),
    {"timestamp", get_timestamp, nullptr, "The clock: timestamp of the last accepted record, NaN while unset.",
     nullptr},
    {"n_subscribed", get_n_subscribed, nullptr, "Number of subscribed tickers.", nullptr},
    SERVICE_FIELD(monitor, "Monitor id -> monitor, in registration order (the live dict)."),
    SERVICE_FIELD(monitor_manager, "The MonitorManager that feeds the monitors."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef SERVICE_FIELD

PyMethodDef kMarketDataServiceMethodDefs[] = {
    {"on_internal_data", runtime::as_method(py_on_internal_data), METH_FASTCALL | METH_KEYWORDS,
     "MarketDataService.on_internal_data(self, InternalData internal_data) -> void"},
    {"on_market_data", runtime::as_method(py_on_market_data), METH_FASTCALL | METH_KEYWORDS,
     "MarketDataService.on_market_data(self, MarketData market_data) -> void"},
    {"get_market_price", runtime::as_method(py_get_market_price), METH_FASTCALL | METH_KEYWORDS,
     "MarketDataService.get_market_price(self, str ticker) -> double"},
    {"set_manager", runtime::as_method(py_set_manager), METH_FASTCALL | METH_KEYWORDS,
     "MarketDataService.set_manager(self, MonitorManager manager) -> void"},
    {"add_monitor", runtime::as_method(py_add_monitor), METH_FASTCALL | METH_KEYWORDS,
     "MarketDataService.add_monitor(self, monitor) -> void"},
    {"pop_monitor", runtime::as_method(py_pop_monitor), METH_FASTCALL | METH_KEYWORDS,
     "MarketDataService.pop_monitor(self, monitor=None, monitor_id=None, str monitor_name=None) -> void"},
    {"clear", runtime::as_method(py_clear), METH_FASTCALL | METH_KEYWORDS, "MarketDataService.clear(self) -> void"},
    runtime::kRefuseReduceInit,
    runtime::kRefuseSetstateInit,
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods kMarketDataServiceMappingMethods = {
    .mp_length = service_length,
    .mp_subscript = service_subscript,
};

// Subscripting by position too, so iterating a service asks for monitor 0.
PySequenceMethods kMarketDataServiceSequenceMethods = {
    .sq_length = service_length,
    .sq_item = service_item,
};

// ---- construction and lifetime

// Runs for subclasses too, with their constructor's arguments.
PyObject *service_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"profile"};
    static const runtime::Signature signature{"__cinit__", names, 1, 1, 0};
    PyObject *profile = nullptr;
    if (runtime::parse_init_arguments(signature, args, kwargs, &profile) < 0) {
        return nullptr;
    }
    if (profile == nullptr || profile == Py_None) {
        profile = reinterpret_cast<PyObject *>(*g_imports.venuecal.profile);  // read at each construction
        if (profile == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "venuecal's PROFILE is not set");
            return nullptr;
        }
    }
    // PROFILE is checked too: the clock's conversions call its C method table.
    if (runtime::check_argument_type(profile, g_imports.venuecal.exchange_profile, false, "profile") < 0) {
        return nullptr;
    }
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    MarketDataServiceObject *service = as_service(self.get());
    service->methods = &kMarketDataServiceMethods;
    service->timestamp = NAN;
    if ((service->monitor_manager = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&MonitorManagerType))) ==
        nullptr) {
        return nullptr;
    }
    service->subscription_capacity = 0;
    service->subscription_buffer = nullptr;
    if ((service->subscriptions = PyDict_New()) == nullptr) {
        return nullptr;
    }
    service->profile = Py_NewRef(profile);
    service->n_subscribed = 0;
    if ((service->monitor = PyDict_New()) == nullptr) {
        return nullptr;
    }
    return self.release();
}

int service_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    MarketDataServiceObject *service = as_service(self);
    Py_VISIT(service->subscriptions);
    Py_VISIT(service->profile);
    Py_VISIT(service->monitor);
    Py_VISIT(service->monitor_manager);
    return 0;
}

int service_clear(PyObject *self) noexcept {
    MarketDataServiceObject *service = as_service(self);
    Py_CLEAR(service->subscriptions);
    Py_CLEAR(service->profile);
    Py_CLEAR(service->monitor);
    Py_CLEAR(service->monitor_manager);
    return 0;
}

// Runs clear through the table (a subclass's replacement included) before
// the object is released, as its finalizer: the Python code of a replacement
// may keep a reference to the object (a traceback does), which then lives on
// instead of being freed under it. An error is reported as unraisable.
void service_finalize(PyObject *self) noexcept {
    runtime::PendingExceptionGuard guard;
    MarketDataServiceObject *service = as_service(self);
    service->methods->clear(service, 0);
    if (PyErr_Occurred()) {
        PyErr_WriteUnraisable(g_names.dealloc_context);
    }
}

// Frees whatever of the table a replacement of clear that skipped super()
// left, then the references.
void service_dealloc(PyObject *self) noexcept {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) {
        return;  // the finalizer's Python code kept the object alive
    }
    PyObject_GC_UnTrack(self);
    release_table(as_service(self));
    service_clear(self);
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

MarketDataServiceMethods kMarketDataServiceMethods = {
    .c_subscription_buffer_extend = c_subscription_buffer_extend,
    .c_update_subscription = c_update_subscription,
    .c_on_internal_data = c_on_internal_data,
    .c_on_market_data = c_on_market_data,
    .on_internal_data = on_internal_data,
    .on_market_data = on_market_data,
    .get_market_price = get_market_price,
    .set_manager = set_manager,
    .add_monitor = add_monitor,
    .pop_monitor = pop_monitor,
    .clear = clear,
};

PyTypeObject MarketDataServiceType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.engine.feedhub.MarketDataService",
    .tp_basicsize = sizeof(MarketDataServiceObject),
    .tp_dealloc = service_dealloc,
    .tp_as_sequence = &kMarketDataServiceSequenceMethods,
    .tp_as_mapping = &kMarketDataServiceMappingMethods,
    .tp_call = service_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "MarketDataService(profile=None): the per-ticker subscription table, the clock and the monitors fed "
              "every record.",
    .tp_traverse = service_traverse,
    .tp_clear = service_clear,
    .tp_methods = kMarketDataServiceMethodDefs,
    .tp_getset = kMarketDataServiceProperties,
    .tp_new = service_new,
    .tp_free = PyObject_GC_Del,
    .tp_finalize = service_finalize,
};

}  // namespace vantorra::feedhub
