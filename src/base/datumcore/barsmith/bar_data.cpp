// BarData: one candlestick bar (record type 40) ending at the record's
// timestamp, over bar_span seconds. Read-only properties, item access by
// field name, and the bar's start and end as datetimes of the active profile.
#include <cmath>
#include <cstring>

#include "base/datumcore/barsmith/bar_classes.h"
#include "base/datumcore/retired_records.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/arguments.h"
#include "runtime/names.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::barsmith {

// Turns keyword arguments into a native bar record and exposes that record to Python through
// properties, string-key item access and a repr. Both ways of constructing a bar, the type's own
// vectorcall and tp_new with tp_init, parse against one signature, convert the arguments into a
// BarArguments and end in initialise_bar, which fills a detached record before the object adopts
// it. Properties and item access read that record on each use through one table of field offsets,
// so an item assignment shows up at once in the properties and in values derived from them. The
// interned names and g_imports are shared state that must be filled at load, before a bar is built
// or printed.
Imports g_imports;
// Passed by address for each new bar, so its entries must be in place before the first one is
// made.
MarketDataMethods kBarDataMethods = {};

namespace {

using runtime::Ref;
namespace records = datumcore::records;

MarketDataObject *as_market_data(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }

// The fields item access reads and writes, in the order keys are compared;
// the properties of the same names read them too.
struct BarField {
    const char *name;
    // Taken within md_bar but added to the address of the whole md_variant, which works because
    // the bar member starts where the variant does.
    size_t offset;
    bool is_count;  // trade_count, an unsigned 64-bit integer; the rest are doubles
};

// The property table picks entries by position through field_closure(0) to field_closure(6), so
// reordering or inserting a row here silently binds properties to the wrong fields unless those
// indexes change too.
constexpr BarField kBarFields[] = {
    {"high_price", offsetof(md_bar, high_price), false},
    {"low_price", offsetof(md_bar, low_price), false},
    {"open_price", offsetof(md_bar, open_price), false},
    {"close_price", offsetof(md_bar, close_price), false},
    {"volume", offsetof(md_bar, volume), false},
    {"notional", offsetof(md_bar, notional), false},
    {"trade_count", offsetof(md_bar, trade_count), true},
};

char *field_address(md_variant *record, const BarField &field) {
    return reinterpret_cast<char *>(record) + field.offset;
}

// Returns a new reference. The bytes are copied out with memcpy, so no typed pointer is formed
// from the computed char address.
PyObject *read_field(md_variant *record, const BarField &field) {
    if (field.is_count) {
        uint64_t count;
        std::memcpy(&count, field_address(record, field), sizeof count);
        return PyLong_FromUnsignedLongLong(count);
    }
    double value;
    std::memcpy(&value, field_address(record, field), sizeof value);
    return PyFloat_FromDouble(value);
}

// The conversion runs before the copy, so a value that cannot be converted leaves the record as it
// was.
int write_field(md_variant *record, const BarField &field, PyObject *value) {
    if (field.is_count) {
        uint64_t count;
        if (runtime::to_uint64(value, &count) < 0) {
            return -1;
        }
        std::memcpy(field_address(record, field), &count, sizeof count);
        return 0;
    }
    double number;
    if (runtime::to_double(value, &number) < 0) {
        return -1;
    }
    std::memcpy(field_address(record, field), &number, sizeof number);
    return 0;
}

// The field named by `key` (a str or None), or NULL for any other name.
const BarField *find_field(PyObject *key) {
    // None gets past the key check, but PyUnicode_CompareWithASCIIString needs a real str, so it
    // has to be turned away before the loop.
    if (key == Py_None) {
        return nullptr;
    }
    for (const BarField &field : kBarFields) {
        if (PyUnicode_CompareWithASCIIString(key, field.name) == 0) {
            return &field;
        }
    }
    return nullptr;
}

// Keyword parameters of __init__, in order; the first six are required.
enum BarParameter {
    // These values index the parsed argument array, the keyword texts and the interned names
    // alike, so the three must keep the same order.
    kTicker,
    kTimestamp,
    kHighPrice,
    kLowPrice,
    kOpenPrice,
    kClosePrice,
    // The first optional parameter. Its value, 6, is also what the signature takes as the number
    // of required parameters, so a new required one must go before it and a new optional one after
    // it.
    kVolume,
    kNotional,
    kTradeCount,
    kStartTimestamp,
    kBarSpan,
    kBarParameterCount,
};
constexpr const char *kBarParameterTexts[kBarParameterCount] = {
    "ticker",    "timestamp", "high_price",  "low_price",       "open_price", "close_price",
    "volume",    "notional",  "trade_count", "start_timestamp", "bar_span",
};
// Null until prepare_bar_data interns the texts. The signature keeps a pointer to this array, so
// argument parsing depends on that step having run.
PyObject *g_parameter_names[kBarParameterCount] = {};

// Attribute names and texts the class looks up or formats with.
struct Names {
    PyObject *market_time;
    PyObject *ticker;
    PyObject *open_price;
    PyObject *high_price;
    PyObject *low_price;
    PyObject *close_price;
    PyObject *volume;
    PyObject *class_attribute;  // __class__
    PyObject *name_attribute;   // __name__
    PyObject *total_seconds;
    PyObject *time_format;      // for market_time in repr
};
// prices_repr and class_name read these names for DailyBar as well, so prepare_bar_data must have
// run before either class is printed.
Names g_names = {};

// The parsed, converted arguments of one __init__ call.
struct BarArguments {
    // Stays valid only while the caller of the constructor holds its arguments, so a BarArguments
    // must not outlive the call.
    PyObject *ticker;  // str or None, borrowed
    double timestamp;
    double numbers[6];  // high, low, open, close, volume, notional
    uint64_t trade_count;
    double start_timestamp;
    PyObject *bar_span;  // borrowed, NULL for None
};

// Keyword-only; the keywords naming no parameter go to the instance dict.
const runtime::Signature kBarSignature{"__init__", kBarParameterTexts, kBarParameterCount, 0, 0, kVolume,
                                       g_parameter_names};

// The parsed arguments, checked and converted in parameter order.
int convert_bar_arguments(PyObject *const *values, BarArguments &out) {
    // None is let through here and refused only in initialise_bar, after all conversions. With
    // ticker=None and a high_price that is not a number, the caller therefore sees the high_price
    // error.
    if (runtime::check_argument_type(values[kTicker], &PyUnicode_Type, true, "ticker") < 0 ||
        runtime::to_double(values[kTimestamp], &out.timestamp) < 0) {
        return -1;
    }
    out.ticker = values[kTicker];
    // convert_bar_numbers reads seven consecutive slots from kHighPrice, six doubles and then the
    // count, so the enum must keep trade_count directly after notional.
    static_assert(kTradeCount == kHighPrice + 6);
    if (convert_bar_numbers(&values[kHighPrice], out.numbers, &out.trade_count) < 0 ||
        double_or_zero(values[kStartTimestamp], &out.start_timestamp) < 0) {
        return -1;
    }
    // An omitted bar_span is already NULL and an explicit None becomes NULL, so settle_span has a
    // single case to test.
    out.bar_span = values[kBarSpan] != Py_None ? values[kBarSpan] : nullptr;
    return 0;
}

// float(value), as a double.
int float_of(PyObject *value, double *out) {
    // An exact float is read directly, with no temporary object.
    if (PyFloat_CheckExact(value)) {
        *out = PyFloat_AS_DOUBLE(value);
        return 0;
    }
    // Follows Python's float(): objects with __float__ are accepted, and so are numeric strings,
    // so bar_span="60" gives 60.0.
    Ref number = Ref::steal(PyNumber_Float(value));
    if (!number) {
        return -1;
    }
    *out = PyFloat_AS_DOUBLE(number.get());
    return 0;
}

// The span in seconds: the given bar_span always wins; without one,
// start_timestamp must be set (any value but ±0, NaN included).
int settle_span(const BarArguments &arguments, double *span) {
    if (arguments.bar_span == nullptr) {
        // An omitted start_timestamp was converted to 0.0, so an explicit zero cannot be told
        // apart from it and is refused as well. Otherwise the span is the difference: timestamp
        // 1060 with start 1000 gives 60, and a NaN start gives a NaN span.
        if (arguments.start_timestamp == 0.0) {
            PyErr_SetString(PyExc_ValueError, "Must assign either start_timestamp or bar_span or both.");
            return -1;
        }
        *span = arguments.timestamp - arguments.start_timestamp;
        return 0;
    }
    // A timedelta is reduced to seconds, so five minutes become 300.0; other values are taken as
    // seconds already. Neither path checks the sign, so a negative span is stored as given.
    if (PyObject_TypeCheck(arguments.bar_span, g_imports.timedelta)) {
        // A method call, so a subclass's total_seconds counts.
        Ref seconds = Ref::steal(PyObject_CallMethodNoArgs(arguments.bar_span, g_names.total_seconds));
        return seconds ? float_of(seconds.get(), span) : -1;
    }
    return float_of(arguments.bar_span, span);
}

// The constructor's body, once the arguments are converted.
int initialise_bar(PyObject *self, const BarArguments &arguments, PyObject *extras) {
    if (arguments.ticker == Py_None) {
        PyErr_SetString(PyExc_TypeError, "ticker must be a str, not None");
        return -1;
    }
    // The UTF-8 buffer belongs to the str object and lives as long as it does, so it is not freed
    // here. The call fails for text that has no UTF-8 form, such as a lone surrogate.
    const char *ticker = PyUnicode_AsUTF8(arguments.ticker);
    if (ticker == nullptr) {
        return -1;
    }
    records::RecordBlock record = records::make_record(DTYPE_BAR, ticker, arguments.timestamp);
    double span;
    // The span is settled before the object is touched, so a failure here leaves a bar that is
    // being initialised again with its earlier record.
    if (!record || settle_span(arguments, &span) < 0) {
        return -1;  // the record, if any, is released on the way out
    }
    md_bar &bar = record->bar;
    bar.bar_span = span;
    // The indexes follow the parameter order high, low, open, close, volume, notional, not the
    // usual open-first order.
    bar.high_price = arguments.numbers[0];
    bar.low_price = arguments.numbers[1];
    bar.open_price = arguments.numbers[2];
    bar.close_price = arguments.numbers[3];
    bar.volume = arguments.numbers[4];
    bar.notional = arguments.numbers[5];
    bar.trade_count = arguments.trade_count;
    // A second __init__ gives up the record it made first; views may still
    // read that one, so it is kept until this object dies.
    if (retired_records::adopt_record(as_market_data(self), record.get()) < 0) {
        return -1;
    }
    // Only after a successful adoption does the local owner let go. Doing it earlier would leak
    // the record when adoption fails, and leaving it out would free a record the object now uses.
    record.release();
    // Runs after adoption, so if the update fails the call raises with the new record already in
    // place. An extra named like a property, such as vwap, is stored in the dict, but attribute
    // lookup still finds the property, because getset descriptors take precedence.
    if (extras != nullptr) {
        Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
        if (!dict || PyDict_Update(dict.get(), extras) < 0) {
            return -1;
        }
    }
    return 0;
}

int bar_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    PyObject *values[kBarParameterCount];
    PyObject *extras;
    if (runtime::parse_init_arguments(kBarSignature, args, kwargs, values, &extras) < 0) {
        return -1;
    }
    // Takes over the parser's reference to the extras, so every return below drops it;
    // initialise_bar only borrows the dict.
    Ref keep_extras = Ref::steal(extras);
    BarArguments arguments;
    return convert_bar_arguments(values, arguments) < 0 ? -1 : initialise_bar(self, arguments, extras);
}

// BarData(...) itself, without the dict and tuple of a type call; subclasses
// (which do not inherit this) go through tp_new and tp_init.
PyObject *bar_vectorcall(PyObject *, PyObject *const *args, size_t nargsf, PyObject *kwnames) noexcept {
    PyObject *values[kBarParameterCount];
    PyObject *extras;
    // PyVectorcall_NARGS masks out the flag bit that a vectorcall caller may set in nargsf; the
    // raw value is not a usable count.
    if (runtime::parse_arguments(kBarSignature, args, PyVectorcall_NARGS(nargsf), kwnames, values, &extras) < 0) {
        return nullptr;
    }
    Ref keep_extras = Ref::steal(extras);
    BarArguments arguments;
    if (convert_bar_arguments(values, arguments) < 0) {
        return nullptr;
    }
    // The object is made only once the arguments have converted, so a bad argument costs no
    // allocation. If initialise_bar then fails, the Ref drops the half-built object.
    Ref self = Ref::steal(records::new_record_object(&BarDataType, &kBarDataMethods));
    if (!self || initialise_bar(self.get(), arguments, extras) < 0) {
        return nullptr;
    }
    return self.release();
}

// The constructor arguments are ignored here; the record is made in initialise_bar. The getters
// and the repr therefore have to cope with an object that never went through __init__.
PyObject *bar_data_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    return records::new_record_object(type, &kBarDataMethods);
}

// MarketData's release does the rest: the owned record, the dict, the memory.
void bar_dealloc(PyObject *self) noexcept {
    // Must come first: the base tp_dealloc frees the object itself, after which self can no longer
    // be used to reach the retired records.
    retired_records::release_retired_records(as_market_data(self));
    records::g_base.market_data_type->tp_dealloc(self);
}

// -- Properties ----------------------------------------------------------------

PyObject *get_field(PyObject *self, void *closure) noexcept {
    // NULL means the object has no record. The getters then return NULL themselves and rely on
    // record_of having set the exception.
    md_variant *record = datumcore::record_of(self);
    return record != nullptr ? read_field(record, *static_cast<const BarField *>(closure)) : nullptr;
}

// Derived from the stored span, not from the constructor's start_timestamp. A bar built with
// timestamp 1000, start_timestamp 900 and bar_span 60 reports 940.
PyObject *get_start_timestamp(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    return record != nullptr ? PyFloat_FromDouble(record->meta.timestamp - record->bar.bar_span) : nullptr;
}

PyObject *get_bar_span_seconds(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    return record != nullptr ? PyFloat_FromDouble(record->bar.bar_span) : nullptr;
}

PyObject *get_bar_span(PyObject *self, void *) noexcept { return span_timedelta(self, g_imports.seconds_keyword); }

// Average price as notional over volume: 1050 over 100 gives 10.5. A bar without positive volume
// gives NaN and raises nothing.
PyObject *get_vwap(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    const md_bar &bar = record->bar;
    return PyFloat_FromDouble(bar.volume > 0.0 ? bar.notional / bar.volume : NAN);  // NaN volume: NaN
}

// The named spans match only on exact equality: 3600 is Hourly and 3601 Hourly-Plus, 60 is Minute
// and 300 Minute-Plus, while 59.9 falls to Sub-Minute. The tests must stay in descending order,
// since each relies on the larger spans having been taken already.
PyObject *get_bar_type(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    const double span = record->bar.bar_span;
    const char *type = span > 3600.0  ? "Hourly-Plus"
                       : span == 3600.0 ? "Hourly"
                       : span > 60.0    ? "Minute-Plus"
                       : span == 60.0   ? "Minute"
                                        : "Sub-Minute";  // NaN too
    return PyUnicode_FromString(type);
}

// The active profile's datetime of `unix_ts`, through PROFILE as it is now.
PyObject *profile_datetime(double unix_ts) {
    // The variable is read on each call, so a change of profile also affects bars that already
    // exist. The extra reference keeps this profile alive should PROFILE be replaced while the
    // conversion runs.
    Ref profile = Ref::borrow(reinterpret_cast<PyObject *>(*g_imports.profile));
    auto *object = reinterpret_cast<ExchangeProfileObject *>(profile.get());
    return object->methods->c_timestamp_to_datetime(object, unix_ts);
}

PyObject *get_bar_end_time(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    return record != nullptr ? profile_datetime(record->meta.timestamp) : nullptr;
}

PyObject *get_bar_start_time(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    return record != nullptr ? profile_datetime(record->meta.timestamp - record->bar.bar_span) : nullptr;
}

// PyGetSetDef wants a plain void pointer, hence the const_cast; get_field casts back to const, so
// the table is not written through it.
void *field_closure(size_t index) { return const_cast<BarField *>(&kBarFields[index]); }

// No entry has a setter, so assigning to an attribute such as high_price raises AttributeError;
// the seven stored fields are changed through item assignment instead.
PyGetSetDef kBarDataProperties[] = {
    {"high_price", get_field, nullptr, nullptr, field_closure(0)},
    {"low_price", get_field, nullptr, nullptr, field_closure(1)},
    {"open_price", get_field, nullptr, nullptr, field_closure(2)},
    {"close_price", get_field, nullptr, nullptr, field_closure(3)},
    {"volume", get_field, nullptr, nullptr, field_closure(4)},
    {"notional", get_field, nullptr, nullptr, field_closure(5)},
    {"trade_count", get_field, nullptr, nullptr, field_closure(6)},
    {"start_timestamp", get_start_timestamp, nullptr, nullptr, nullptr},
    {"bar_span_seconds", get_bar_span_seconds, nullptr, nullptr, nullptr},
    {"bar_span", get_bar_span, nullptr, nullptr, nullptr},
    {"vwap", get_vwap, nullptr, nullptr, nullptr},
    {"bar_type", get_bar_type, nullptr, nullptr, nullptr},
    {"bar_end_time", get_bar_end_time, nullptr, nullptr, nullptr},
    {"bar_start_time", get_bar_start_time, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// -- Item access ----------------------------------------------------------------

int check_key(PyObject *key) { return runtime::check_argument_type(key, &PyUnicode_Type, true, "key"); }

// The key's type is checked before the record, so a key of the wrong type is reported even on an
// object without one. None passes the check, matches no field and ends in the KeyError.
PyObject *bar_subscript(PyObject *self, PyObject *key) noexcept {
    if (check_key(key) < 0) {
        return nullptr;
    }
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    if (const BarField *field = find_field(key)) {
        return read_field(record, *field);
    }
    Ref text = Ref::steal(PyUnicode_FromFormat("Can not get %S value.", key));
    // If building the message failed, that exception is already set and is left to stand.
    if (text) {
        PyErr_SetObject(PyExc_KeyError, text.get());
    }
    return nullptr;
}

int bar_assign_subscript(PyObject *self, PyObject *key, PyObject *value) noexcept {
    if (value == nullptr) {  // MarketData offers no deletion to fall back on
        PyErr_Format(PyExc_NotImplementedError, "Subscript %.10s not supported by %.200s", "deletion",
                     Py_TYPE(self)->tp_name);
        return -1;
    }
    if (check_key(key) < 0) {
        return -1;
    }
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return -1;
    }
    if (const BarField *field = find_field(key)) {
        // Writes into the record in place, so anything else that reads the same record sees the
        // change, and vwap follows a new volume or notional. The timestamp and span are not in the
        // field table and end in the KeyError below.
        return write_field(record, *field, value);
    }
    Ref text = Ref::steal(PyUnicode_FromFormat("Can not set %S to the value %S.", key, value));
    if (text) {
        PyErr_SetObject(PyExc_KeyError, text.get());
    }
    return -1;
}

PyMappingMethods kBarDataMappingMethods = {
    .mp_length = nullptr,
    .mp_subscript = bar_subscript,
    .mp_ass_subscript = bar_assign_subscript,
};

// -- Text form ----------------------------------------------------------------

PyObject *bar_repr(PyObject *self) noexcept {
    Ref name = Ref::steal(class_name(self));
    if (!name) {
        return nullptr;
    }
    // Tests the header directly instead of calling record_of, which would leave an exception set;
    // an object without a record must still have a printable form.
    if (as_market_data(self)->header == nullptr) {
        return uninitialized_repr(name.get());
    }
    Ref market_time = Ref::steal(PyObject_GetAttr(self, g_names.market_time));
    // Each step runs only if the one before succeeded, so the single test of prices covers the
    // whole chain and the first exception is the one raised.
    Ref stamp = market_time ? Ref::steal(PyObject_Format(market_time.get(), g_names.time_format)) : Ref();
    Ref ticker = stamp ? Ref::steal(PyObject_GetAttr(self, g_names.ticker)) : Ref();
    Ref prices = ticker ? Ref::steal(prices_repr(self)) : Ref();
    if (!prices) {
        return nullptr;
    }
    // The closing parenthesis comes from prices_repr, which is why this format has none.
    return PyUnicode_FromFormat("<%U>([%S] %S, %U", name.get(), stamp.get(), ticker.get(), prices.get());
}

}  // namespace

// -- Shared with DailyBar ------------------------------------------------------------

PyMethodDef kBarMethodDefs[] = {
    runtime::kRefuseReduceHeader,
    runtime::kRefuseSetstateHeader,
    {nullptr, nullptr, 0, nullptr},
};

// The call passes no positional arguments; the one value is matched with the one name in the
// keyword tuple. A span of 90 with the seconds keyword gives one and a half minutes. A NaN or
// infinite span makes timedelta raise.
PyObject *span_timedelta(PyObject *self, PyObject *keyword) {
    md_variant *record = datumcore::record_of(self);
    Ref span = record != nullptr ? Ref::steal(PyFloat_FromDouble(record->bar.bar_span)) : Ref();
    PyObject *const values[] = {span.get()};
    return span ? PyObject_Vectorcall(reinterpret_cast<PyObject *>(g_imports.timedelta), values, 0, keyword)
                : nullptr;
}

// Goes through __class__ and __name__, so a subclass prints its own name, and without the dotted
// module path that tp_name carries.
PyObject *class_name(PyObject *self) {
    Ref type = Ref::steal(PyObject_GetAttr(self, g_names.class_attribute));
    return type ? PyObject_GetAttr(type.get(), g_names.name_attribute) : nullptr;
}

PyObject *uninitialized_repr(PyObject *name) { return PyUnicode_FromFormat("<%S>(Uninitialized)", name); }

PyObject *prices_repr(PyObject *self) {
    PyObject *const names[] = {g_names.open_price, g_names.high_price, g_names.low_price, g_names.close_price,
                               g_names.volume};
    // On an early return the array's destructors drop the values fetched so far. Attributes are
    // looked up on the object, so a subclass that overrides one changes the text.
    Ref values[5];
    for (size_t i = 0; i < 5; ++i) {
        if (!(values[i] = Ref::steal(PyObject_GetAttr(self, names[i])))) {
            return nullptr;
        }
    }
    return PyUnicode_FromFormat("open=%S, high=%S, low=%S, close=%S, volume=%S)", values[0].get(), values[1].get(),
                                values[2].get(), values[3].get(), values[4].get());
}

int prepare_bar_data() {
    if (runtime::intern_texts(g_parameter_names, kBarParameterTexts, kBarParameterCount) < 0) {
        return -1;
    }
    const runtime::NameSlot names[] = {
        {&g_names.market_time, "market_time"},   {&g_names.ticker, "ticker"},
        {&g_names.open_price, "open_price"},     {&g_names.high_price, "high_price"},
        {&g_names.low_price, "low_price"},       {&g_names.close_price, "close_price"},
        {&g_names.volume, "volume"},             {&g_names.class_attribute, "__class__"},
        {&g_names.name_attribute, "__name__"},   {&g_names.total_seconds, "total_seconds"},
        {&g_names.time_format, "%Y-%m-%d %H:%M:%S"},
    };
    return runtime::intern_names(names);
}

// The initializer names no base: MarketData has to be set as tp_base before PyType_Ready, which
// would otherwise derive the type from object. bar_dealloc and the MarketDataObject size both
// depend on that base.
PyTypeObject BarDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.barsmith.BarData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_dealloc = bar_dealloc,
    .tp_repr = bar_repr,
    .tp_as_mapping = &kBarDataMappingMethods,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC and dict come from MarketData
    .tp_doc = "BarData(str ticker, *, double timestamp, double high_price, double low_price, double open_price, "
              "double close_price, double volume=0.0, double notional=0.0, uint64_t trade_count=0, "
              "double start_timestamp=0., bar_span=None, **kwargs)",
    .tp_methods = kBarMethodDefs,
    .tp_getset = kBarDataProperties,
    .tp_init = bar_init,
    .tp_new = bar_data_new,
    .tp_vectorcall = bar_vectorcall,
};

}  // namespace vantorra::barsmith
