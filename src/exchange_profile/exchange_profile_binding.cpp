// ExchangeProfile: binding to a profile record, the activation listener that
// keeps a bound instance on the active profile, activation from Python, repr,
// the plain properties and release.
#include "exchange_profile/exchange_profile_binding.h"

#include <cstdlib>
#include <cstring>

#include "abi/capsule_texts.h"
#include "exchange_profile/call_auction_break.h"
#include "exchange_profile/exchange_profile_queries.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_time.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/exports.h"
#include "runtime/pending_exception.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;

constexpr const char kNotBound[] = "ExchangeProfile is not bound to a profile";
constexpr size_t kProfileIdSize = sizeof(exchange_profile_t::profile_id);

// c_from_header of SessionDateRange's C method table, found through its
// method-table capsule so this file needs no link to that class.
using DateRangeFromHeader = PyObject *(*)(session_date_range_t *header, int owner);
DateRangeFromHeader g_date_range_from_header = nullptr;

ExchangeProfileObject *as_profile(PyObject *self) { return reinterpret_cast<ExchangeProfileObject *>(self); }

// A module global, then a builtin, as a plain global lookup finds it; NameError otherwise.
PyObject *module_global(PyObject *name) {
    PyObject *value = PyDict_GetItemWithError(PyModule_GetDict(g_module), name);  // borrowed
    if (value == nullptr && !PyErr_Occurred()) {
        value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    }
    if (value == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        }
        return nullptr;
    }
    return Py_NewRef(value);
}

// The id bytes decoded as UTF-8, never reading past the field even when the
// record lacks the terminating NUL.
PyObject *decode_profile_id(const exchange_profile_t *profile) {
    return PyUnicode_DecodeUTF8(profile->profile_id, strnlen(profile->profile_id, kProfileIdSize), nullptr);
}

PyObject *profile_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    ExchangeProfileObject *profile = as_profile(self);
    profile->methods = &kExchangeProfileMethods;
    profile->header = nullptr;
    profile->listener_id = EXCHANGE_PROFILE_NO_LISTENER;
    for (PyObject **field : {&profile->profile_id, &profile->session_start, &profile->session_end,
                             &profile->open_call_auction, &profile->close_call_auction, &profile->session_breaks,
                             &profile->time_zone}) {
        *field = Py_NewRef(Py_None);
    }
    return self;
}

PyObject *auction_or_none(call_auction_t *auction) {
    return auction != nullptr ? call_auction_from_header(auction) : Py_NewRef(Py_None);
}

PyObject *break_tuple(session_break_t *first) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) {
        return nullptr;
    }
    for (session_break_t *b = first; b != nullptr; b = b->next_break) {
        Ref view = Ref::steal(session_break_from_header(b));
        if (!view || PyList_Append(list.get(), view.get()) < 0) {
            return nullptr;
        }
    }
    return PyList_AsTuple(list.get());
}

// None when the profile's offset equals the machine's exactly; otherwise
// timezone(offset=timedelta(seconds=S), name=N), S truncated toward zero.
PyObject *make_time_zone(const ExchangeProfileObject *self, const exchange_profile_t *profile) {
    double offset = profile->tz_offset_seconds;
    if (offset == local_utc_offset_seconds()) {
        return Py_NewRef(Py_None);
    }
    // Raises ValueError for NaN and OverflowError for infinities.
    Ref seconds = Ref::steal(PyLong_FromDouble(offset));
    if (!seconds) {
        return nullptr;
    }
    PyObject *delta_args[] = {seconds.get()};
    Ref delta = Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject *>(g_datetime_api->DeltaType), delta_args,
                                               0, g_names.seconds_keywords));
    if (!delta) {
        return nullptr;
    }
    Ref name = Ref::steal(profile->tz_name != nullptr
                              ? PyUnicode_DecodeUTF8(profile->tz_name, std::strlen(profile->tz_name), nullptr)
                              : PyUnicode_FromFormat("%S Specific TimeZone", self->profile_id));
    Ref timezone = Ref::steal(name ? module_global(g_names.timezone) : nullptr);
    if (!timezone) {
        return nullptr;
    }
    PyObject *zone_args[] = {delta.get(), name.get()};
    return PyObject_Vectorcall(timezone.get(), zone_args, 0, g_names.timezone_keywords);
}

// "Active ExchangeProfile switched: A -> B", both ids read from the records.
PyObject *switch_message(const exchange_profile_t *previous, const exchange_profile_t *next) {
    Ref previous_id = Ref::steal(previous != nullptr ? decode_profile_id(previous) : PyUnicode_FromString("None"));
    Ref next_id = Ref::steal(previous_id ? decode_profile_id(next) : nullptr);
    return next_id ? PyUnicode_FromFormat("Active ExchangeProfile switched: %U -> %U", previous_id.get(),
                                          next_id.get())
                   : nullptr;
}

// Prints the exception's traceback to sys.stderr, then hands it to the
// unraisable hook, which clears it. Unlike PyErr_Print this never exits the
// process on SystemExit. Takes over the reference to `error`.
void report_listener_error(PyObject *error) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_DisplayException(error);
#else
    Ref traceback = Ref::steal(PyException_GetTraceback(error));
    PyErr_Display(reinterpret_cast<PyObject *>(Py_TYPE(error)), error, traceback.get());
#endif
    runtime::restore_pending_exception(error);
    PyErr_WriteUnraisable(g_names.listener_context);
}

// What the listeners of one activation have to say: a log line (str) or an
// error (an exception instance) per listener, in listener order. The listener
// runs while the library still points at the outgoing profile, so it only
// rebinds and collects; the logger and the error reports, which run Python
// code (and so may let other threads in), run once the switch is complete.
struct Activation {
    bool in_progress;
    PyObject *reports;  // list, made while the class is readied
} g_activation = {};

// Writes the collected reports: each line through LOGGER.info, each error (and
// each failure of the logger) reported as unraisable.
void write_listener_reports() {
    while (PyList_GET_SIZE(g_activation.reports) > 0) {
        Ref report = Ref::borrow(PyList_GET_ITEM(g_activation.reports, 0));
        if (PyList_SetSlice(g_activation.reports, 0, 1, nullptr) < 0) {
            report_listener_error(runtime::take_pending_exception());
            return;
        }
        if (PyUnicode_Check(report.get())) {
            Ref logger = Ref::steal(module_global(g_names.logger));
            Ref result = Ref::steal(logger ? PyObject_CallMethodOneArg(logger.get(), g_names.info, report.get())
                                           : nullptr);
            if (!result) {
                report_listener_error(runtime::take_pending_exception());
            }
        } else {
            report_listener_error(report.release());
        }
    }
}

// Switches the active profile with the listeners' reports written after the
// switch; 0, or -1 with RuntimeError when an activation is already under way
// (a logger or an error hook activating again), which then changes nothing.
int run_activation(exchange_profile_t *next) {
    if (g_activation.in_progress) {
        PyErr_SetString(PyExc_RuntimeError, "profile activation already in progress");
        return -1;
    }
    g_activation.in_progress = true;
    c_ex_profile_activate(next);
    write_listener_reports();
    g_activation.in_progress = false;
    return 0;
}

PyObject *date_range_from_cache_copy(const session_date_range_t *cache);

// ---------------------------------------------------------------------------
// Python surface

PyObject *activate(PyObject *self, PyObject *) noexcept {
    exchange_profile_t *record = exchange_profile_record(self);
    if (record == nullptr) {
        return nullptr;
    }
    if (run_activation(record) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *deactivate(PyObject *self, PyObject *) noexcept {
    exchange_profile_t *record = exchange_profile_record(self);
    if (record == nullptr) {
        return nullptr;
    }
    if (EX_PROFILE == record && record != &EX_PROFILE_DEFAULT && run_activation(&EX_PROFILE_DEFAULT) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *profile_repr(PyObject *self) noexcept {
    Ref name = Ref::steal(type_name_of(self));
    return name ? PyUnicode_FromFormat("<%U>(%S)", name.get(), as_profile(self)->profile_id) : nullptr;
}

int profile_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    ExchangeProfileObject *profile = as_profile(self);
    Py_VISIT(profile->session_start);
    Py_VISIT(profile->session_end);
    Py_VISIT(profile->open_call_auction);
    Py_VISIT(profile->close_call_auction);
    Py_VISIT(profile->session_breaks);
    Py_VISIT(profile->time_zone);
    return 0;
}

int profile_clear(PyObject *self) noexcept {
    ExchangeProfileObject *profile = as_profile(self);
    for (PyObject **field : {&profile->session_start, &profile->session_end, &profile->open_call_auction,
                             &profile->close_call_auction, &profile->session_breaks, &profile->time_zone}) {
        Py_SETREF(*field, Py_NewRef(Py_None));
    }
    return 0;
}

// Unlinks and frees this object's listener node; during an activation walk the
// node is only silenced, and freed when the walk ends.
void release_listener(ExchangeProfileObject *profile) {
    if (profile->listener_id == EXCHANGE_PROFILE_NO_LISTENER) {
        return;
    }
    for (profile_listener_t *node = EX_PROFILE_ACTIVATION_LISTENERS; node != nullptr; node = node->next) {
        if (node->id == profile->listener_id) {
            vantorra_profile_listener_release(node);
            break;
        }
    }
    profile->listener_id = EXCHANGE_PROFILE_NO_LISTENER;
}

void profile_dealloc(PyObject *self) noexcept {
    PyObject_GC_UnTrack(self);
    ExchangeProfileObject *profile = as_profile(self);
    {
        runtime::PendingExceptionGuard aside;
        release_listener(profile);
    }
    Py_CLEAR(profile->profile_id);
    Py_CLEAR(profile->session_start);
    Py_CLEAR(profile->session_end);
    Py_CLEAR(profile->open_call_auction);
    Py_CLEAR(profile->close_call_auction);
    Py_CLEAR(profile->session_breaks);
    Py_CLEAR(profile->time_zone);
    Py_TYPE(self)->tp_free(self);
}

template <typename Read>
PyObject *with_record(PyObject *self, Read read) {
    const exchange_profile_t *record = exchange_profile_record(self);
    return record != nullptr ? read(*record) : nullptr;
}

PyObject *get_bound_instance(PyObject *self, void *) noexcept {
    return PyBool_FromLong(as_profile(self)->listener_id != EXCHANGE_PROFILE_NO_LISTENER);
}
PyObject *get_session_start_ts(PyObject *self, void *) noexcept {
    return with_record(self, [](const exchange_profile_t &p) { return PyFloat_FromDouble(p.session_start_ts); });
}
PyObject *get_session_end_ts(PyObject *self, void *) noexcept {
    return with_record(self, [](const exchange_profile_t &p) { return PyFloat_FromDouble(p.session_end_ts); });
}
PyObject *get_session_length_seconds(PyObject *self, void *) noexcept {
    return with_record(self,
                       [](const exchange_profile_t &p) { return PyFloat_FromDouble(p.session_length_seconds); });
}
PyObject *get_tz_offset_seconds(PyObject *self, void *) noexcept {
    return with_record(self, [](const exchange_profile_t &p) { return PyFloat_FromDouble(p.tz_offset_seconds); });
}

// The active profile's cache, whichever object is asked, as a range that owns
// a copy: the next activation frees the cache itself.
PyObject *get_trade_calendar_cache(PyObject *, void *) noexcept {
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    return cache != nullptr ? date_range_from_cache_copy(cache) : Py_NewRef(Py_None);
}

PyObject *get_profile_id(PyObject *self, void *) noexcept { return Py_NewRef(as_profile(self)->profile_id); }
PyObject *get_session_start(PyObject *self, void *) noexcept { return Py_NewRef(as_profile(self)->session_start); }
PyObject *get_session_end(PyObject *self, void *) noexcept { return Py_NewRef(as_profile(self)->session_end); }
PyObject *get_open_call_auction(PyObject *self, void *) noexcept {
    return Py_NewRef(as_profile(self)->open_call_auction);
}
PyObject *get_close_call_auction(PyObject *self, void *) noexcept {
    return Py_NewRef(as_profile(self)->close_call_auction);
}
PyObject *get_session_breaks(PyObject *self, void *) noexcept { return Py_NewRef(as_profile(self)->session_breaks); }
PyObject *get_time_zone(PyObject *self, void *) noexcept { return Py_NewRef(as_profile(self)->time_zone); }

constexpr int kQueryFlags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kExchangeProfileMethodDefs[] = {
    {"activate", runtime::as_method(activate), METH_NOARGS, "ExchangeProfile.activate(self)"},
    {"deactivate", runtime::as_method(deactivate), METH_NOARGS, "ExchangeProfile.deactivate(self)"},
    {"trade_calendar", runtime::as_method(profile_trade_calendar), kQueryFlags,
     "ExchangeProfile.trade_calendar(self, start_date, end_date)"},
    {"resolve_auction_phase", runtime::as_method(profile_resolve_auction_phase), kQueryFlags,
     "ExchangeProfile.resolve_auction_phase(self, session_time)"},
    {"resolve_session_phase", runtime::as_method(profile_resolve_session_phase), kQueryFlags,
     "ExchangeProfile.resolve_session_phase(self, session_time)"},
    {"resolve_session_type", runtime::as_method(profile_resolve_session_type), kQueryFlags,
     "ExchangeProfile.resolve_session_type(self, session_date)"},
    {"timestamp_to_datetime", runtime::as_method(profile_timestamp_to_datetime), kQueryFlags,
     "ExchangeProfile.timestamp_to_datetime(self, double unix_ts)"},
    {"time_to_seconds", runtime::as_method(profile_time_to_seconds), kQueryFlags,
     "ExchangeProfile.time_to_seconds(self, time t, bool break_adjusted=True)"},
    {"timestamp_to_seconds", runtime::as_method(profile_timestamp_to_seconds), kQueryFlags,
     "ExchangeProfile.timestamp_to_seconds(self, double t, bool break_adjusted=True)"},
    {"break_adjusted", runtime::as_method(profile_break_adjusted), kQueryFlags,
     "ExchangeProfile.break_adjusted(self, double elapsed_seconds)"},
    {"trading_time_between", runtime::as_method(profile_trading_time_between), kQueryFlags,
     "ExchangeProfile.trading_time_between(self, start_time, end_time)"},
    {"is_market_session", runtime::as_method(profile_is_market_session), kQueryFlags,
     "ExchangeProfile.is_market_session(self, timestamp)"},
    {"is_auction_session", runtime::as_method(profile_is_auction_session), kQueryFlags,
     "ExchangeProfile.is_auction_session(self, timestamp)"},
    {"trading_days_before", runtime::as_method(profile_trading_days_before), kQueryFlags,
     "ExchangeProfile.trading_days_before(self, date market_date, int days)"},
    {"trading_days_after", runtime::as_method(profile_trading_days_after), kQueryFlags,
     "ExchangeProfile.trading_days_after(self, date market_date, int days)"},
    {"trading_days_between", runtime::as_method(profile_trading_days_between), kQueryFlags,
     "ExchangeProfile.trading_days_between(self, date start_date, date end_date)"},
    {"nearest_trading_date", runtime::as_method(profile_nearest_trading_date), kQueryFlags,
     "ExchangeProfile.nearest_trading_date(self, date market_date, str method='previous')"},
    {"is_trading_day", runtime::as_method(profile_is_trading_day), kQueryFlags,
     "ExchangeProfile.is_trading_day(self, date market_date)"},
    runtime::kRefuseReduceHeader,
    runtime::kRefuseSetstateHeader,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kExchangeProfileProperties[] = {
    {"bound_instance", get_bound_instance, nullptr, nullptr, nullptr},
    {"session_start_ts", get_session_start_ts, nullptr, nullptr, nullptr},
    {"session_end_ts", get_session_end_ts, nullptr, nullptr, nullptr},
    {"session_length_seconds", get_session_length_seconds, nullptr, nullptr, nullptr},
    {"tz_offset_seconds", get_tz_offset_seconds, nullptr, nullptr, nullptr},
    {"range_break", profile_get_range_break, nullptr, nullptr, nullptr},
    {"trade_calendar_cache", get_trade_calendar_cache, nullptr, nullptr, nullptr},
    {"profile_id", get_profile_id, nullptr, nullptr, nullptr},
    {"session_start", get_session_start, nullptr, nullptr, nullptr},
    {"session_end", get_session_end, nullptr, nullptr, nullptr},
    {"open_call_auction", get_open_call_auction, nullptr, nullptr, nullptr},
    {"close_call_auction", get_close_call_auction, nullptr, nullptr, nullptr},
    {"session_breaks", get_session_breaks, nullptr, nullptr, nullptr},
    {"time_zone", get_time_zone, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Finds SessionDateRange's c_from_header through the class bound in the module.
DateRangeFromHeader find_date_range_from_header() {
    if (g_date_range_from_header != nullptr) {
        return g_date_range_from_header;
    }
    PyObject *type = PyDict_GetItemString(PyModule_GetDict(g_module), "SessionDateRange");  // borrowed
    if (type == nullptr || !PyType_Check(type)) {
        PyErr_SetString(PyExc_NameError, "name 'SessionDateRange' is not defined");
        return nullptr;
    }
    PyObject *capsule = PyDict_GetItemString(reinterpret_cast<PyTypeObject *>(type)->tp_dict, abi::kMethodTableKey);
    void *table = capsule != nullptr ? PyCapsule_GetPointer(capsule, abi::kMethodTableCapsule) : nullptr;
    if (table == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, runtime::texts::kInvalidMethodTable);
        return nullptr;
    }
    g_date_range_from_header = *static_cast<DateRangeFromHeader *>(table);
    return g_date_range_from_header;
}

PyObject *date_range_from_cache_copy(const session_date_range_t *cache) {
    DateRangeFromHeader from_header = find_date_range_from_header();
    if (from_header == nullptr) {
        return nullptr;
    }
    constexpr size_t kHead = sizeof(session_date_range_t);
    constexpr size_t kEntry = sizeof(session_date_t);
    if (cache->n_days > (SIZE_MAX - kHead) / kEntry) {
        return PyErr_NoMemory();
    }
    size_t size = kHead + static_cast<size_t>(cache->n_days) * kEntry;
    auto *copy = static_cast<session_date_range_t *>(std::malloc(size));  // every byte is copied in
    if (copy == nullptr) {
        return PyErr_NoMemory();
    }
    std::memcpy(copy, cache, size);
    // The new object owns the copy from here on, also when it fails.
    return from_header(copy, 1);
}

}  // namespace

// The query entries, c_time_in_market_session to c_nearest_trading_date, are
// filled by prepare_profile_queries before the class is readied.
ExchangeProfileMethods kExchangeProfileMethods = {
    .c_new_bound_instance = []() noexcept {
        return reinterpret_cast<ExchangeProfileObject *>(exchange_profile_new_bound_instance());
    },
    .c_from_header = [](exchange_profile_t *header) noexcept {
        return reinterpret_cast<ExchangeProfileObject *>(exchange_profile_from_header(header));
    },
    .c_listener_adapter = exchange_profile_listener_adapter,
    .c_bind = exchange_profile_bind,
};

PyTypeObject ExchangeProfileType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.ExchangeProfile",
    .tp_basicsize = sizeof(ExchangeProfileObject),
    .tp_dealloc = profile_dealloc,
    .tp_repr = profile_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "ExchangeProfile()",
    .tp_traverse = profile_traverse,
    .tp_clear = profile_clear,
    .tp_methods = kExchangeProfileMethodDefs,
    .tp_getset = kExchangeProfileProperties,
    .tp_init = refuse_python_init,
    .tp_new = profile_new,
};

namespace {

// The binding steps in field order; 0, or -1 with an exception set.
int bind_record(ExchangeProfileObject *self, exchange_profile_t *header) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "ExchangeProfile cannot bind to a missing profile");
        return -1;
    }
    self->header = header;
    PyObject *value = decode_profile_id(header);
    if (value == nullptr) {
        return -1;
    }
    Py_SETREF(self->profile_id, value);
    if ((value = session_time_from_header(&header->session_start, 0)) == nullptr) {
        return -1;
    }
    Py_SETREF(self->session_start, value);
    if ((value = session_time_from_header(&header->session_end, 0)) == nullptr) {
        return -1;
    }
    Py_SETREF(self->session_end, value);
    if ((value = auction_or_none(header->open_call_auction)) == nullptr) {
        return -1;
    }
    Py_SETREF(self->open_call_auction, value);
    if ((value = auction_or_none(header->close_call_auction)) == nullptr) {
        return -1;
    }
    Py_SETREF(self->close_call_auction, value);
    if ((value = break_tuple(header->session_breaks)) == nullptr) {
        return -1;
    }
    Py_SETREF(self->session_breaks, value);
    if ((value = make_time_zone(self, header)) == nullptr) {
        return -1;
    }
    Py_SETREF(self->time_zone, value);
    return 0;
}

}  // namespace

void exchange_profile_bind(ExchangeProfileObject *self, exchange_profile_t *header) noexcept {
    bind_record(self, header);
}

PyObject *exchange_profile_from_header(exchange_profile_t *header) noexcept {
    Ref self = Ref::steal(profile_new(&ExchangeProfileType, nullptr, nullptr));
    if (!self) {
        return nullptr;
    }
    return bind_record(as_profile(self.get()), header) < 0 ? nullptr : self.release();
}

PyObject *exchange_profile_new_bound_instance() noexcept {
    exchange_profile_t *active = EX_PROFILE;
    if (active == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "No active exchange profile to bind to");
        return nullptr;
    }
    Ref self = Ref::steal(exchange_profile_from_header(active));
    if (!self) {
        return nullptr;
    }
    // An object that could not be linked would report itself bound yet never
    // follow an activation, so a missing node fails the call instead.
    auto *node = static_cast<profile_listener_t *>(std::calloc(1, sizeof(profile_listener_t)));
    if (node == nullptr) {
        return PyErr_NoMemory();
    }
    node->callback = exchange_profile_listener_adapter;
    node->user_data = self.get();  // borrowed: the object unlinks the node when it goes
    vantorra_profile_listener_link(node);
    as_profile(self.get())->listener_id = node->id;
    return self.release();
}

void exchange_profile_listener_adapter(exchange_profile_t *previous, exchange_profile_t *next,
                                       void *user_data) noexcept {
    auto *object = static_cast<PyObject *>(user_data);
    if (object == nullptr) {
        return;
    }
    runtime::PendingExceptionGuard aside;
    // May drop the last reference (a reported error's traceback can hold the
    // others): the node then outlives this call until the activation walk ends.
    Ref hold = Ref::borrow(object);
    Ref report = Ref::steal(bind_record(as_profile(object), next) == 0 ? switch_message(previous, next) : nullptr);
    if (!report) {
        report = Ref::steal(runtime::take_pending_exception());
    }
    if (report && PyList_Append(g_activation.reports, report.get()) < 0) {
        report_listener_error(runtime::take_pending_exception());
    }
    // Called by an activation that did not come through run_activation: the
    // report cannot wait for the end of that activation.
    if (!g_activation.in_progress) {
        write_listener_reports();
    }
}

exchange_profile_t *exchange_profile_record(PyObject *self) {
    exchange_profile_t *record = as_profile(self)->header;
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNotBound);
    }
    return record;
}

int ready_profile_classes(PyObject *module) {
    if (g_activation.reports == nullptr && (g_activation.reports = PyList_New(0)) == nullptr) {
        return -1;
    }
    prepare_profile_queries(&kExchangeProfileMethods);
    if (ready_auction_break_classes(module) < 0 ||
        runtime::ready_type(module, &ExchangeProfileType, &kExchangeProfileMethods, "ExchangeProfile") < 0) {
        return -1;
    }
    // The date classes are readied before this point; when they are not (yet)
    // part of the module the lookup waits for the first cache read.
    if (find_date_range_from_header() == nullptr) {
        PyErr_Clear();
    }
    return 0;
}

}  // namespace vantorra::exchange_profile
