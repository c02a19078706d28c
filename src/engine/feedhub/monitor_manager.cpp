// MonitorManager: a registry of monitors by id and the dispatch of each
// record to every enabled monitor, in registration order. Records that come
// from C are wrapped once in a non-owning view shared by all monitors; a view
// that a monitor keeps is detached onto its own copy of the record before the
// dispatch returns, so it never outlives the record it shows.

#include "abi/quotebook_objects.h"
#include "base/datumcore/record_copy.h"
#include "engine/feedhub/feedhub_imports.h"
#include "engine/feedhub/feedhub_state.h"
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

using runtime::PendingExceptionGuard;
using runtime::Ref;

// The wording is the one CPython itself raises when a dict is resized under an iterator, so both
// registry walks below fail the way a Python for loop would.
constexpr const char kSizeChanged[] = "dictionary changed size during iteration";
constexpr const char kCannotConvert[] = "Cannot convert %.200s to %.200s";
constexpr const char kRegistryCleared[] = "MonitorManager's registry was cleared";

MonitorManagerObject *as_manager(PyObject *self) { return reinterpret_cast<MonitorManagerObject *>(self); }
PyObject *as_object(MonitorManagerObject *self) { return reinterpret_cast<PyObject *>(self); }

bool is_dict(PyObject *object) { return PyDict_Check(object) != 0; }
constexpr runtime::OverrideResult kDictOrNone{"dict", is_dict, true};

// The registry; NULL with RuntimeError once the garbage collector cleared it.
PyObject *registry_of(MonitorManagerObject *self) {
    // The error branch falls through on purpose: the NULL field is itself the failure result. A
    // non-NULL result is a borrowed reference, so a caller that runs Python code while using the
    // dict must hold its own.
    if (self->monitor == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, kRegistryCleared);
    }
    return self->monitor;
}

// A record object with a record, or None (passed on to the monitors).
int check_market_data(PyObject *market_data) {
    // None returns early because record_argument is reserved for real objects. The pointer it
    // yields is only tested for NULL here, since monitors receive the Python object and not the
    // record.
    if (market_data == Py_None) {
        return 0;
    }
    return datumcore::record_argument(market_data, g_imports.datumcore.market_data, "market_data") != nullptr ? 0 : -1;
}

// ---- own code of the table entries; 0, or -1 with an exception set

int feed_own(MonitorManagerObject *self, PyObject *monitor_id, PyObject *market_data) {
    // Checking the record before the lookup means a bad market_data argument is reported even when
    // the id is unknown or its monitor is disabled.
    if (check_market_data(market_data) < 0) {
        return -1;
    }
    PyObject *registry = registry_of(self);
    if (registry == nullptr) {
        return -1;
    }
    // The dict lends its reference. Holding one of our own keeps the monitor alive through the
    // attribute read and the call below, even if it removes itself from the registry meanwhile.
    Ref monitor = Ref::borrow(PyDict_GetItemWithError(registry, monitor_id));
    if (!monitor || monitor.get() == Py_None) {
        // A NULL lookup has two meanings. An absent id leaves no exception and is quietly ignored
        // (0), while an unhashable id leaves a TypeError and gives -1. An id mapped to None is
        // ignored like an absent one.
        return PyErr_Occurred() ? -1 : 0;
    }
    Ref enabled = Ref::steal(PyObject_GetAttr(monitor.get(), g_names.enabled));
    // A failed attribute read is folded into the -1 that PyObject_IsTrue uses for its own failure,
    // leaving one value to test: 1 goes on to the call, 0 means disabled, and -1 means an
    // exception is set.
    const int is_enabled = enabled ? PyObject_IsTrue(enabled.get()) : -1;
    if (is_enabled <= 0) {
        // Returns both cases unchanged: a disabled monitor is a success with 0, a failed truth
        // test is -1.
        return is_enabled;
    }
    Ref result = Ref::steal(PyObject_CallOneArg(monitor.get(), market_data));
    return result ? 0 : -1;
}

// Calls feed_monitor through the table for every key, in order. A registry
// that changes size between two steps stops the walk.
int dispatch(MonitorManagerObject *self, PyObject *market_data) {
    // An owned reference is needed for the whole walk: a monitor's code can lead to the manager's
    // field being cleared, and the loop would then read a freed dict.
    Ref registry = Ref::borrow(registry_of(self));
    if (!registry) {
        return -1;
    }
    // The size is compared after each feed. With three monitors of which the second removes
    // itself, the size goes from 3 to 2, RuntimeError is set after the second, and the third does
    // not get the record. Replacing the monitor under an existing id keeps the size, so the walk
    // continues.
    const Py_ssize_t size = PyDict_GET_SIZE(registry.get());
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    // PyDict_Next lends key and value. Only the key is used, because feed_own looks the monitor up
    // again by id.
    while (PyDict_Next(registry.get(), &position, &key, &value)) {
        Ref held = Ref::borrow(key);  // a monitor may remove itself
        // Going through the table with skip_dispatch 0 lets a subclass's feed_monitor take part
        // for each id. The entry returns void, so the pending exception is the only sign of
        // failure, and dispatch must therefore be entered with no exception set.
        self->methods->feed_monitor(self, held.get(), market_data, 0);
        if (PyErr_Occurred()) {
            return -1;
        }
        if (PyDict_GET_SIZE(registry.get()) != size) {
            PyErr_SetString(PyExc_RuntimeError, kSizeChanged);
            return -1;
        }
    }
    return 0;
}

// Every monitor's `value` merged as dict.update does, in order.
PyObject *merged_values(MonitorManagerObject *self) {
    Ref registry = Ref::borrow(registry_of(self));
    // A cleared registry gives an empty Ref here, so the single test below covers both that
    // RuntimeError and a failed allocation.
    Ref merged = registry ? Ref::steal(PyDict_New()) : Ref();
    if (!merged) {
        return nullptr;
    }
    const Py_ssize_t size = PyDict_GET_SIZE(registry.get());
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *monitor;
    while (PyDict_Next(registry.get(), &position, &key, &monitor)) {
        // Reading `value` and running update can execute Python code that drops this entry, so the
        // monitor is held for the whole step.
        Ref held = Ref::borrow(monitor);
        Ref value = Ref::steal(PyObject_GetAttr(held.get(), g_names.value));
        // Later monitors win on equal keys: {"a": 1} followed by {"a": 2, "b": 3} gives {"a": 2,
        // "b": 3}. The enabled flag is not consulted, so a disabled monitor's values are merged
        // too.
        Ref done = value ? Ref::steal(PyObject_CallMethodOneArg(merged.get(), g_names.update, value.get())) : Ref();
        if (!done) {
            return nullptr;
        }
        if (PyDict_GET_SIZE(registry.get()) != size) {
            PyErr_SetString(PyExc_RuntimeError, kSizeChanged);
            return nullptr;
        }
    }
    return merged.release();
}

// quotebook's TickData and OrderBook, once quotebook is loaded (it makes the
// views of full ticks); strong references kept for the process.
struct TickClasses {
    PyTypeObject *tick_data = nullptr;
    PyTypeObject *order_book = nullptr;
};

const TickClasses &tick_classes() {
    // The two classes are stored together or not at all, so a non-NULL tick_data also vouches for
    // order_book. While they are unset, each call repeats the lookup, which lets a quotebook
    // module loaded later still be found.
    static TickClasses classes;
    if (classes.tick_data != nullptr) {
        return classes;
    }
    // An exception may already be pending on arrival, because c_on_market_data detaches its view
    // after a failed dispatch as well.
    PendingExceptionGuard guard;  // a lookup that fails only means "not a TickData"
    Ref name = Ref::steal(PyUnicode_FromString("vantorra.base.datumcore.quotebook"));
    // PyImport_GetModule only consults sys.modules and does not import, so asking about a tick
    // does not load quotebook as a side effect.
    Ref module = name ? Ref::steal(PyImport_GetModule(name.get())) : Ref();
    Ref tick_data = module ? Ref::steal(PyObject_GetAttrString(module.get(), "TickData")) : Ref();
    Ref order_book = module ? Ref::steal(PyObject_GetAttrString(module.get(), "OrderBook")) : Ref();
    // The size comparison guards the struct casts made with these classes: if a loaded class had
    // another instance size, reading bid, ask or book through our structs could hit the wrong
    // offsets.
    if (tick_data && order_book && PyType_Check(tick_data.get()) && PyType_Check(order_book.get()) &&
        reinterpret_cast<PyTypeObject *>(tick_data.get())->tp_basicsize == sizeof(TickDataObject) &&
        reinterpret_cast<PyTypeObject *>(order_book.get())->tp_basicsize == sizeof(OrderBookObject)) {
        // release() gives up the Ref's claim without dropping the count, which is how the static
        // pointers come to own their references.
        classes.tick_data = reinterpret_cast<PyTypeObject *>(tick_data.release());
        classes.order_book = reinterpret_cast<PyTypeObject *>(order_book.release());
    }
    return classes;
}

// A full tick's view also shows the record's books through its two OrderBook
// views: point them at the detached copy's books (NULL when there is no copy),
// so that they do not outlive the record either.
void follow_tick_books(PyObject *view, const md_tick *record, const md_tick *copy) {
    const TickClasses &classes = tick_classes();
    if (classes.tick_data == nullptr || !PyObject_TypeCheck(view, classes.tick_data)) {
        return;
    }
    auto *tick = reinterpret_cast<TickDataObject *>(view);
    // Each row pairs a book view with the book it should currently show and the one it moves to.
    // Without a copy both targets are NULL.
    const struct {
        PyObject *object;
        md_orderbook *shown;
        md_orderbook *moved_to;
    } sides[] = {
        {tick->bid, record->bid, copy != nullptr ? copy->bid : nullptr},
        {tick->ask, record->ask, copy != nullptr ? copy->ask : nullptr},
    };
    for (const auto &side : sides) {
        if (side.object == nullptr || !PyObject_TypeCheck(side.object, classes.order_book)) {
            continue;
        }
        auto *book = reinterpret_cast<OrderBookObject *>(side.object);
        // Only a view that does not own its book and still points at this record's book is moved.
        // One that owns its book, or has been pointed elsewhere, keeps what it has.
        if (book->owner == 0 && book->book == side.shown) {
            book->book = side.moved_to;
        }
    }
}

// Whether a monitor kept one of a tick view's OrderBook views (without the
// view itself): the book then needs the detached copy as much as the view.
bool tick_books_kept(PyObject *view) {
    const TickClasses &classes = tick_classes();
    if (classes.tick_data == nullptr || !PyObject_TypeCheck(view, classes.tick_data)) {
        return false;
    }
    const auto *tick = reinterpret_cast<const TickDataObject *>(view);
    // The tick view's own field accounts for one reference to each book object, so a count above 1
    // means somebody else holds it.
    return (tick->bid != nullptr && Py_REFCNT(tick->bid) > 1) || (tick->ask != nullptr && Py_REFCNT(tick->ask) > 1);
}

// After the dispatch: a view some monitor still holds (or one of whose
// books it holds) gets its own copy of the record (ticker and, for a full
// tick, books included) and owns it. A
// view nobody kept is simply released, without a copy. False when the copy
// could not be made; the view then has no record at all rather than a
// dangling one.
bool detach_if_kept(PyObject *view, md_variant *record) {
    auto *object = reinterpret_cast<MarketDataObject *>(view);
    // The count test relies on the caller holding exactly one reference: 1 means nobody kept the
    // view, 2 or more means somebody did. An extra temporary reference in the caller would force a
    // copy for every record. The dtype test comes first, so books are examined for ticks only.
    const bool kept = Py_REFCNT(view) > 1 || (record->meta.dtype == DTYPE_TICK && tick_books_kept(view));
    // A view that has been pointed at another record, or already owns one, no longer depends on
    // the caller's record and must not be overwritten.
    if (!kept || object->header != record || object->owner != 0) {
        return true;
    }
    record_copy::CopyStatus status;
    md_variant *copy = record_copy::copy_record_with_ticker(record, nullptr, &status);
    // header, buffer_addr and owner describe the same record and have to change together. When the
    // copy fails they become NULL, 0 and 0.
    object->header = copy;
    object->buffer_addr = reinterpret_cast<uintptr_t>(copy);
    object->owner = copy != nullptr ? 1 : 0;
    // This runs after a failed copy too, so that the book views are set to NULL instead of keeping
    // pointers into the caller's record.
    if (record->meta.dtype == DTYPE_TICK) {
        follow_tick_books(view, &record->tick, copy != nullptr ? &copy->tick : nullptr);
    }
    return copy != nullptr;
}

// ---- C method table entries

void on_market_data(MonitorManagerObject *self, PyObject *market_data, int skip_dispatch) noexcept;
// These declarations come first because the two groups refer to each other: the faces below take
// the functions as template arguments, and the functions pass their faces to run_override.
void add_monitor(MonitorManagerObject *self, PyObject *monitor, int skip_dispatch) noexcept;
void pop_monitor(MonitorManagerObject *self, PyObject *monitor_id, int skip_dispatch) noexcept;
void clear_monitors(MonitorManagerObject *self, int skip_dispatch) noexcept;
void start(MonitorManagerObject *self, int skip_dispatch) noexcept;
void stop(MonitorManagerObject *self, int skip_dispatch) noexcept;
void clear(MonitorManagerObject *self, int skip_dispatch) noexcept;

// The names are arrays with static storage because a string literal cannot be used directly as a
// template argument.
constexpr char kOnMarketData[] = "on_market_data";
constexpr char kAddMonitor[] = "add_monitor";
constexpr char kPopMonitor[] = "pop_monitor";
constexpr char kClearMonitors[] = "clear_monitors";
constexpr char kStart[] = "start";
constexpr char kStop[] = "stop";
constexpr char kClear[] = "clear";
constexpr char kMarketData[] = "market_data";
constexpr char kMonitor[] = "monitor";
constexpr char kMonitorId[] = "monitor_id";

using Manager = MonitorManagerObject;
constexpr auto py_on_market_data = runtime::one_argument<Manager, kOnMarketData, kMarketData, on_market_data>;
constexpr auto py_add_monitor = runtime::one_argument<Manager, kAddMonitor, kMonitor, add_monitor>;
constexpr auto py_pop_monitor = runtime::one_argument<Manager, kPopMonitor, kMonitorId, pop_monitor>;
constexpr auto py_clear_monitors = runtime::no_argument<Manager, kClearMonitors, clear_monitors>;
constexpr auto py_start = runtime::no_argument<Manager, kStart, start>;
constexpr auto py_stop = runtime::no_argument<Manager, kStop, stop>;
constexpr auto py_clear = runtime::no_argument<Manager, kClear, clear>;
// These two faces are written by hand: feed_monitor takes two arguments, and get_values returns an
// object where the templated entries return void.
PyObject *py_feed_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
PyObject *py_get_values(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

void feed_monitor(MonitorManagerObject *self, PyObject *monitor_id, PyObject *market_data,
                  int skip_dispatch) noexcept {
    // Callers of the table pass 0 so that a Python override is tried first. The Python face passes
    // 1, so an override that calls super().feed_monitor() reaches the own code instead of being
    // looked up again without end.
    if (!skip_dispatch) {
        PyObject *const call[] = {monitor_id, market_data};
        if (runtime::run_override(as_object(self), g_names.feed_monitor, py_feed_monitor, call, 2) != 0) {
            return;
        }
    }
    // The int result is dropped because the entry returns void. An exception stays set, and
    // dispatch looks for it after each call.
    feed_own(self, monitor_id, market_data);
}

// Entry for records coming from C. It takes no skip_dispatch and does not look for an
// on_market_data override, but a feed_monitor override is still honoured through dispatch.
// Failures are left as the pending exception.
void c_on_market_data(MonitorManagerObject *self, md_variant *record) noexcept {
    // Only an existing, empty registry takes this shortcut. A cleared one (NULL) goes on, so that
    // dispatch reports the RuntimeError.
    if (self->monitor != nullptr && PyDict_GET_SIZE(self->monitor) == 0) {
        return;  // nobody to show a view to: none is made
    }
    Ref view = Ref::steal(g_imports.datumcore.market_data_methods->c_from_header(record, 0));
    if (!view) {
        return;
    }
    // detach_if_kept casts the view to MarketDataObject and writes its fields, so any other type
    // has to be turned away before the dispatch.
    if (view.get() != Py_None && !PyObject_TypeCheck(view.get(), g_imports.datumcore.market_data)) {
        PyErr_Format(PyExc_TypeError, kCannotConvert, Py_TYPE(view.get())->tp_name,
                     g_imports.datumcore.market_data->tp_name);
        return;
    }
    // The result is saved instead of returning at once: if the second monitor raises, the first
    // may already have kept the view, which must still be detached before the caller's record goes
    // away.
    const int dispatched = dispatch(self, view.get());
    // The order of the tests matters. The detach runs whatever the dispatch returned, and
    // MemoryError is set only after a successful dispatch, so a monitor's own exception is not
    // replaced.
    if (view.get() != Py_None && !detach_if_kept(view.get(), record) && dispatched == 0) {
        PyErr_NoMemory();
    }
}

void on_market_data(MonitorManagerObject *self, PyObject *market_data, int skip_dispatch) noexcept {
    if (!skip_dispatch &&
        runtime::run_override(as_object(self), g_names.on_market_data, py_on_market_data, market_data) != 0) {
        return;
    }
    // Checked here although feed_own checks again for each monitor: with an empty registry no
    // monitor is reached, and a wrong argument would otherwise pass unnoticed.
    if (check_market_data(market_data) == 0) {
        dispatch(self, market_data);
    }
}

void add_monitor(MonitorManagerObject *self, PyObject *monitor, int skip_dispatch) noexcept {
    if (!skip_dispatch && runtime::run_override(as_object(self), g_names.add_monitor, py_add_monitor, monitor) != 0) {
        return;
    }
    Ref monitor_id = Ref::steal(PyObject_GetAttr(monitor, g_names.monitor_id));
    // The registry is not asked for when reading monitor_id failed, so the original exception is
    // not overwritten by the RuntimeError of a cleared registry.
    PyObject *registry = monitor_id ? registry_of(self) : nullptr;
    if (registry != nullptr) {
        // Adding a second monitor under a known id replaces the first but keeps its place: after
        // ids A, B and again A, the order is still A, B. An unhashable id leaves a TypeError for
        // the caller.
        PyDict_SetItem(registry, monitor_id.get(), monitor);
    }
}

void pop_monitor(MonitorManagerObject *self, PyObject *monitor_id, int skip_dispatch) noexcept {
    if (!skip_dispatch &&
        runtime::run_override(as_object(self), g_names.pop_monitor, py_pop_monitor, monitor_id) != 0) {
        return;
    }
    PyObject *registry = registry_of(self);
    if (registry != nullptr) {
        PyDict_DelItem(registry, monitor_id);  // KeyError(id) when absent
    }
}

// clear_monitors and clear: an already cleared registry stays empty.
void empty_registry(MonitorManagerObject *self) {
    if (self->monitor != nullptr) {
        // The dict is emptied in place and not replaced, so a holder of the same dict sees it
        // become empty. A walk in progress notices the changed size and stops with RuntimeError.
        PyDict_Clear(self->monitor);
    }
}

void clear_monitors(MonitorManagerObject *self, int skip_dispatch) noexcept {
    if (!skip_dispatch && runtime::run_override(as_object(self), g_names.clear_monitors, py_clear_monitors) != 0) {
        return;
    }
    empty_registry(self);
}

// The manager has no start work of its own; the entry exists so that a subclass's start can be
// called from C. The result of run_override is not needed because nothing follows it.
void start(MonitorManagerObject *self, int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        runtime::run_override(as_object(self), g_names.start, py_start);
    }
}

void stop(MonitorManagerObject *self, int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        runtime::run_override(as_object(self), g_names.stop, py_stop);
    }
}

// Looks for an override of `clear` alone and then empties the registry directly, so a subclass
// that overrides only clear_monitors does not change what clear does.
void clear(MonitorManagerObject *self, int skip_dispatch) noexcept {
    if (!skip_dispatch && runtime::run_override(as_object(self), g_names.clear, py_clear) != 0) {
        return;
    }
    empty_registry(self);
}

PyObject *get_values(MonitorManagerObject *self, int skip_dispatch) noexcept {
    if (!skip_dispatch) {
        PyObject *result;
        // Non-zero means the answer is already in `result`, which is returned as it stands.
        // kDictOrNone is the check that call_override applies to what the override returned.
        if (runtime::call_override(as_object(self), g_names.get_values, py_get_values, kDictOrNone, &result) != 0) {
            return result;
        }
    }
    return merged_values(self);
}

// ---- Python faces

PyObject *py_feed_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"monitor_id", "market_data"};
    static const runtime::Signature signature{"feed_monitor", names, 2, 2, 2};
    PyObject *values[2];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    // The 1 skips the override lookup: a call arriving through this face has already been resolved
    // by Python, and looking again could lead straight back to the override that made it.
    feed_monitor(as_manager(self), values[0], values[1], 1);
    return runtime::none_unless_error();
}

PyObject *py_get_values(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (runtime::parse_no_arguments("get_values", args, nargs, kwnames) < 0) {
        return nullptr;
    }
    return get_values(as_manager(self), 1);
}

PyObject *py_enter(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (runtime::parse_no_arguments("__enter__", args, nargs, kwnames) < 0) {
        return nullptr;
    }
    // Called through the table with 0, so a `with` block runs a subclass's start. As start returns
    // void, the exception state decides whether __enter__ succeeded.
    as_manager(self)->methods->start(as_manager(self), 0);
    return PyErr_Occurred() ? nullptr : Py_NewRef(self);
}

PyObject *py_exit(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"exc_type", "exc_val", "exc_tb"};
    static const runtime::Signature signature{"__exit__", names, 3, 3, 3};
    // The three values are parsed only to enforce the signature; stop runs the same way whether or
    // not the with body raised.
    PyObject *values[3];
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0) {
        return nullptr;
    }
    as_manager(self)->methods->stop(as_manager(self), 0);
    return runtime::none_unless_error();  // None: an exception of the with body propagates
}

PyObject *manager_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {kMarketData};
    static const runtime::Signature signature{"__call__", names, 1, 1, 1};
    PyObject *market_data;
    // The three steps run left to right and stop at the first failure, whose exception is passed
    // on. Calling the manager goes straight to dispatch, so an on_market_data override is not
    // consulted, while a feed_monitor override is.
    if (runtime::parse_init_arguments(signature, args, kwargs, &market_data) < 0 ||
        check_market_data(market_data) < 0 || dispatch(as_manager(self), market_data) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// `in` tests for a monitor id, not for a monitor object. -1 reports an exception, either from a
// cleared registry or from an unhashable key.
int manager_contains(PyObject *self, PyObject *key) noexcept {
    PyObject *registry = registry_of(as_manager(self));
    return registry != nullptr ? PyDict_Contains(registry, key) : -1;
}

// The property merges directly, so a subclass's get_values override does not affect `values`.
PyObject *get_values_property(PyObject *self, void *) noexcept { return merged_values(as_manager(self)); }

// ---- construction and lifetime

// Reads no arguments: a subclass's constructor may take its own.
PyObject *manager_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    // tp_alloc returns zeroed memory, so `monitor` is NULL until the dict exists. Traversal and
    // deallocation both accept NULL, which lets a failed PyDict_New below simply drop the
    // half-built object.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    as_manager(self.get())->methods = &kMonitorManagerMethods;
    if ((as_manager(self.get())->monitor = PyDict_New()) == nullptr) {
        return nullptr;
    }
    return self.release();
}

// The registry must be visited because a monitor may refer back to its manager. The collector can
// find and break such a cycle only if it sees this reference.
int manager_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    Py_VISIT(as_manager(self)->monitor);
    return 0;
}

int manager_clear(PyObject *self) noexcept {
    // Py_CLEAR sets the field to NULL before releasing the dict, so code run by a dying monitor
    // meets the cleared state that registry_of reports, not a dangling pointer.
    Py_CLEAR(as_manager(self)->monitor);
    return 0;
}

void manager_dealloc(PyObject *self) noexcept {
    // Untracking comes first so that a collection triggered while the registry is being released
    // does not traverse an object that is half torn down.
    PyObject_GC_UnTrack(self);
    Py_CLEAR(as_manager(self)->monitor);
    // A static base: a Python subclass's own release drops its type.
    Py_TYPE(self)->tp_free(self);
}

// METH_FASTCALL | METH_KEYWORDS has to match the (self, args, nargs, kwnames) shape of the faces,
// since the casts hide a mismatch from the compiler. The all-null entry ends the table.
PyMethodDef kMonitorManagerMethodDefs[] = {
    {"feed_monitor", runtime::as_method(py_feed_monitor), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.feed_monitor(self, monitor_id, MarketData market_data) -> void"},
    {"on_market_data", runtime::as_method(py_on_market_data), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.on_market_data(self, MarketData market_data) -> void"},
    {"add_monitor", runtime::as_method(py_add_monitor), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.add_monitor(self, monitor) -> void"},
    {"pop_monitor", runtime::as_method(py_pop_monitor), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.pop_monitor(self, monitor_id) -> void"},
    {"clear_monitors", runtime::as_method(py_clear_monitors), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.clear_monitors(self) -> void"},
    {"start", runtime::as_method(py_start), METH_FASTCALL | METH_KEYWORDS, "MonitorManager.start(self) -> void"},
    {"stop", runtime::as_method(py_stop), METH_FASTCALL | METH_KEYWORDS, "MonitorManager.stop(self) -> void"},
    {"clear", runtime::as_method(py_clear), METH_FASTCALL | METH_KEYWORDS, "MonitorManager.clear(self) -> void"},
    {"get_values", runtime::as_method(py_get_values), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.get_values(self) -> dict"},
    {"__enter__", runtime::as_method(py_enter), METH_FASTCALL | METH_KEYWORDS, "MonitorManager.__enter__(self)"},
    {"__exit__", runtime::as_method(py_exit), METH_FASTCALL | METH_KEYWORDS,
     "MonitorManager.__exit__(self, exc_type, exc_val, exc_tb)"},
    runtime::kRefuseReduceInit,
    runtime::kRefuseSetstateInit,
    {nullptr, nullptr, 0, nullptr},
};

// Both properties have a null setter, so assigning to them raises AttributeError; the registry
// object cannot be swapped from Python this way.
PyGetSetDef kMonitorManagerProperties[] = {
    {"monitor", runtime::object_field<offsetof(MonitorManagerObject, monitor)>, nullptr,
     "The registry: monitor id -> monitor, in registration order.", nullptr},
    {"values", get_values_property, nullptr, "Every monitor's value merged in registration order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods kMonitorManagerSequenceMethods = {
    .sq_contains = manager_contains,
};

}  // namespace

// manager_new stores the address of this table in each instance, and C callers go through it.
// Except for c_on_market_data, every entry takes skip_dispatch last; passing 0 lets Python
// overrides run.
MonitorManagerMethods kMonitorManagerMethods = {
    .feed_monitor = feed_monitor,
    .c_on_market_data = c_on_market_data,
    .on_market_data = on_market_data,
    .add_monitor = add_monitor,
    .pop_monitor = pop_monitor,
    .clear_monitors = clear_monitors,
    .start = start,
    .stop = stop,
    .clear = clear,
    .get_values = get_values,
};

// Py_TPFLAGS_BASETYPE permits the Python subclasses whose overrides the table entries look for.
// Py_TPFLAGS_HAVE_GC goes together with tp_traverse, tp_clear and PyObject_GC_Del; changing one
// without the others would break allocation or collection. As a static type it needs PyType_Ready
// before use.
PyTypeObject MonitorManagerType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.engine.feedhub.MonitorManager",
    .tp_basicsize = sizeof(MonitorManagerObject),
    .tp_dealloc = manager_dealloc,
    .tp_as_sequence = &kMonitorManagerSequenceMethods,
    .tp_call = manager_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "MonitorManager(): monitors by id, each enabled one fed every record in registration order.",
    .tp_traverse = manager_traverse,
    .tp_clear = manager_clear,
    .tp_methods = kMonitorManagerMethodDefs,
    .tp_getset = kMonitorManagerProperties,
    .tp_new = manager_new,
    .tp_free = PyObject_GC_Del,
};

}  // namespace vantorra::feedhub
