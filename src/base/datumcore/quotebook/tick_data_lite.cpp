// TickDataLite: a level-one quote over an md_tick_lite record, or over the
// first 152 bytes of a full tick (a view made by TickData.lite(copy=False),
// which keeps its source tick alive while it lives).
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/datumcore/quotebook/quotebook_state.h"
#include "base/datumcore/quotebook/tick_arguments.h"
#include "base/datumcore/quotebook/tick_fields.h"
#include "base/datumcore/retired_records.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/names.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::quotebook {

// Builds and tears down Python objects that point at a level-one record, either one filled from
// constructor arguments or one handed in by C++ code. Constructor calls go through tick_lite_new
// and tick_lite_init, while C++ callers use make_tick_lite, which can also tie the object to a
// source tick. That tie lives in a side map shared by make_tick_lite, the garbage-collection slots
// and dealloc, so an entry must leave the map before its view's memory is freed.
// prepare_tick_data_lite has to run before the type is readied or any object is made.
MarketDataMethods kTickDataLiteMethods = {};

namespace {

namespace records = datumcore::records;
using runtime::Ref;

MarketDataObject *as_market_data(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }
PyTypeObject *base_type() { return g_imports.datumcore.market_data; }

// The tick each lite view over a full tick's record keeps alive: the record
// lives as long as its tick object. Keyed by view, so the object keeps the
// base's 56 bytes; touched only with the GIL held.
using ViewSources = std::unordered_map<const PyObject *, PyObject *>;
// Stays null until the first view with a source is made, so lookups test for null first. Each
// entry owns one reference to its source.
ViewSources *g_view_sources = nullptr;

// Returns a borrowed pointer, or null when `self` has no source; the map keeps its reference.
PyObject *source_of(PyObject *self) {
    if (g_view_sources == nullptr || g_view_sources->empty()) {
        return nullptr;
    }
    const auto found = g_view_sources->find(self);
    return found != g_view_sources->end() ? found->second : nullptr;
}

// Forgets the source of `self`; the caller drops the reference returned.
PyObject *take_source(PyObject *self) {
    if (g_view_sources == nullptr || g_view_sources->empty()) {
        return nullptr;
    }
    const auto found = g_view_sources->find(self);
    if (found == g_view_sources->end()) {
        return nullptr;
    }
    PyObject *source = found->second;
    g_view_sources->erase(found);
    return source;
}

PyObject *tick_lite_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    return records::new_record_object(type, &kTickDataLiteMethods);
}

// The source reference sits in the map rather than in the object, so it is reported here by hand.
// Without that the collector could not account for it, and a cycle running through the source
// would never be freed.
int tick_lite_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    PyObject *source = source_of(self);
    Py_VISIT(source);
    return base_type()->tp_traverse(self, visit, arg);
}

// The entry is erased before the reference is dropped, because the drop can run arbitrary code
// that comes back to this object. A later dealloc then finds no entry and does not drop it twice.
int tick_lite_clear(PyObject *self) noexcept {
    Py_XDECREF(take_source(self));
    return base_type()->tp_clear(self);
}

void tick_lite_dealloc(PyObject *self) noexcept {
    // Untracking comes first so that a collection started during teardown cannot traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    // Must precede the base dealloc: the map is keyed by address, and a new object allocated at
    // the same address would otherwise inherit this entry.
    PyObject *source = take_source(self);
    retired_records::release_retired_records(as_market_data(self));
    base_type()->tp_dealloc(self);
    Py_XDECREF(source);  // after the view is gone: it may hold the last reference
}

const char *const kInitNames[] = {"ticker",     "timestamp",  "last_price",          "bid_price",
                                  "bid_volume", "ask_price",  "ask_volume",          "open_price",
                                  "prev_close", "total_traded_volume", "total_traded_notional", "total_trade_count"};
PyObject *g_init_interned[12] = {};
// Keyword-only, the first seven required; other keywords go to the instance dict.
const runtime::Signature kInitSignature{"__init__", kInitNames, 12, 0, 0, 7, g_init_interned};

// Arguments are converted into a local body before a record is allocated, so a bad value returns
// -1 without a record to clean up. `rest` holds the unmatched keywords and may be empty.
int tick_lite_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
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
    md_tick_lite body = {};
    if (runtime::to_double(values[1], &timestamp) < 0 || runtime::to_double(values[2], &body.last_price) < 0 ||
        runtime::to_double(values[3], &body.bid_price) < 0 || runtime::to_double(values[4], &body.bid_volume) < 0 ||
        runtime::to_double(values[5], &body.ask_price) < 0 || runtime::to_double(values[6], &body.ask_volume) < 0 ||
        double_argument(values[7], NAN, &body.open_price) < 0 || double_argument(values[8], NAN, &body.prev_close) < 0 ||
        double_argument(values[9], 0.0, &body.total_traded_volume) < 0 ||
        double_argument(values[10], 0.0, &body.total_traded_notional) < 0 ||
        count_argument(values[11], &body.total_trade_count) < 0) {
        return -1;
    }
    records::RecordBlock record = records::make_record(DTYPE_TICK_LITE, ticker, timestamp);
    if (!record || PyErr_Occurred()) {
        return -1;
    }
    // make_record has already written the ticker and timestamp into the leading md_meta, while the
    // one in `body` is still zero. Copying starts just past it, moving 152 - sizeof(md_meta) bytes
    // and keeping that header.
    constexpr size_t kBodyAt = sizeof(md_meta);
    std::memcpy(reinterpret_cast<char *>(record.get()) + kBodyAt, reinterpret_cast<const char *>(&body) + kBodyAt,
                sizeof(md_tick_lite) - kBodyAt);
    if (retired_records::adopt_record(as_market_data(self), record.get()) < 0) {
        return -1;
    }
    // Ownership passes to `self` only once adoption has succeeded. On the failure path above, the
    // block still owns the record; without this release it would free memory that `self` points
    // at.
    record.release();
    // The record is already in place here, so a failed dict update reports -1 but does not undo
    // the adoption.
    return rest ? update_instance_dict(self, rest.get()) : 0;
}

PyMethodDef kTickDataLiteMethodDefs[] = {
    runtime::kRefuseReduceHeader,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kTickDataLiteProperties[] = {
    LITE_TICK_PROPERTIES,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// With a null `source` the wrapped object is returned as is and gets no map entry. Otherwise the
// view takes its own reference to `source`, and the caller keeps the one it had.
PyObject *make_tick_lite(md_variant *record, int owner, PyObject *source) {
    Ref self = Ref::steal(records::wrap_record(&TickDataLiteType, &kTickDataLiteMethods, record, owner));
    if (!self || source == nullptr) {
        return self.release();
    }
    try {
        if (g_view_sources == nullptr) {
            g_view_sources = new ViewSources();
        }
        g_view_sources->emplace(self.get(), source);
    } catch (const std::bad_alloc &) {
        // Dropping `self` on return runs tick_lite_dealloc, which must not find the record. No map
        // entry exists yet, so the source is left alone too.
        as_market_data(self.get())->header = nullptr;  // the record stays the caller's
        return PyErr_NoMemory();
    }
    // Taken only after the insertion succeeded, so the error path has no reference to give back.
    Py_INCREF(source);
    return self.release();
}

PyObject *tick_lite_from_header(md_variant *record, int owner) noexcept { return make_tick_lite(record, owner, nullptr); }

// The base type is known only at run time through g_imports, which must be filled before this
// call. PyType_Ready must come after it, since slots are inherited from tp_base.
int prepare_tick_data_lite() {
    records::copy_base_methods(&kTickDataLiteMethods);
    TickDataLiteType.tp_base = base_type();
    return runtime::intern_texts(g_init_interned, kInitNames, 12);
}

// Adds no storage of its own beyond MarketDataObject. tp_base is absent here because
// prepare_tick_data_lite sets it.
PyTypeObject TickDataLiteType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.quotebook.TickDataLite",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_dealloc = tick_lite_dealloc,
    .tp_repr = tick_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TickDataLite(str ticker, *, double timestamp, double last_price, double bid_price, double bid_volume, "
              "double ask_price, double ask_volume, double open_price=NAN, double prev_close=NAN, "
              "double total_traded_volume=0.0, double total_traded_notional=0.0, uint64_t total_trade_count=0, "
              "**kwargs)",
    .tp_traverse = tick_lite_traverse,
    .tp_clear = tick_lite_clear,
    .tp_methods = kTickDataLiteMethodDefs,
    .tp_getset = kTickDataLiteProperties,
    .tp_init = tick_lite_init,
    .tp_new = tick_lite_new,
};

}  // namespace vantorra::quotebook
