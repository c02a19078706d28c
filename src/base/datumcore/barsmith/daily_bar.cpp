// DailyBar: a bar of one or more trading days. BarData's record and code,
// with the date as the number YYYYMMDD in `timestamp` and the span in days;
// its properties turn both back into dates.
#include <Python.h>
#include <datetime.h>

#include <climits>
#include <cstdint>

#include "base/datumcore/barsmith/bar_classes.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/arguments.h"
#include "runtime/names.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::barsmith {

// ready_classes has the base methods copied into this table before it readies DailyBarType.
// Objects made by daily_bar_new and by bar_from_header are both given its address, so it must be
// filled before either runs.
MarketDataMethods kDailyBarMethods = {};

namespace {

using runtime::Ref;
namespace records = datumcore::records;
namespace texts = runtime::texts;

MarketDataObject *as_market_data(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }

// Keyword parameters of __init__, in order; the first six are required.
enum DailyParameter {
    // The order is also the layout of the values array. kHighPrice to kTradeCount must stay
    // adjacent, because base_keywords hands them to convert_bar_numbers as one run.
    kTicker,
    kMarketDate,
    kHighPrice,
    kLowPrice,
    kOpenPrice,
    kClosePrice,
    kVolume,
    kNotional,
    kTradeCount,
    kBarSpan,
    kDailyParameterCount,
};
// Indexed by DailyParameter, so a text moves together with its enumerator: "volume" is entry 6,
// which is kVolume, the count of required parameters in kDailySignature.
constexpr const char *kDailyParameterTexts[kDailyParameterCount] = {
    "ticker", "market_date", "high_price", "low_price",   "open_price",
    "close_price", "volume", "notional",   "trade_count", "bar_span",
};
// Holds null until prepare_daily_bar interns the texts; kDailySignature points here, so no
// __init__ may run before that.
PyObject *g_parameter_names[kDailyParameterCount] = {};

// Keyword-only; the keywords naming no parameter go on to BarData.__init__.
const runtime::Signature kDailySignature{"__init__", kDailyParameterTexts, kDailyParameterCount, 0, 0, kVolume,
                                         g_parameter_names};

struct Names {
    PyObject *timestamp;
    PyObject *market_date;
    PyObject *bar_span;
    PyObject *ticker;
    PyObject *init;  // __init__
};
// Filled by prepare_daily_bar at module load; the getters and daily_bar_init pass these to
// attribute lookups without a null check.
Names g_names = {};

// A C int argument; 1 when omitted.
int int_argument(PyObject *value, int *out) {
    if (value == nullptr) {
        *out = 1;
        return 0;
    }
    // Only an int or an object with __index__ gets through: 2.0 raises TypeError instead of being
    // truncated.
    Ref number = Ref::steal(PyNumber_Index(value));
    if (!number) {
        return -1;
    }
    int overflow = 0;
    // Beyond the long long range this returns -1 and sets overflow without raising, so such a
    // value passes the next test and is refused by the range check after it. A genuine -1 passes
    // both.
    const long long converted = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (converted == -1 && PyErr_Occurred()) {
        return -1;
    }
    // 2147483648 fits a long long but is one above INT_MAX, so it ends here too. No lower limit of
    // 1 is applied: zero and negative spans are accepted, and get_bar_type raises for them later.
    if (overflow != 0 || converted < INT_MIN || converted > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, texts::kValueTooLarge, "int");
        return -1;
    }
    *out = static_cast<int>(converted);
    return 0;
}

// The keywords passed on to BarData.__init__: the converted arguments, then
// the extra keywords, none of which may repeat one of them.
PyObject *base_keywords(PyObject *const *values, PyObject *extras) {
    // These macros read the object's fields without a type check, which is why daily_bar_init
    // checks market_date against the date class before it calls this.
    const int year = PyDateTime_GET_YEAR(values[kMarketDate]);
    const int month = PyDateTime_GET_MONTH(values[kMarketDate]);
    const int day = PyDateTime_GET_DAY(values[kMarketDate]);
    // convert_bar_numbers gets a pointer to the high price and finds the rest by position. This
    // stops the build if a parameter is put in between.
    static_assert(kTradeCount == kHighPrice + 6);
    double numbers[6];  // high, low, open, close, volume, notional
    uint64_t trade_count;
    int bar_span;
    if (convert_bar_numbers(&values[kHighPrice], numbers, &trade_count) < 0 ||
        int_argument(values[kBarSpan], &bar_span) < 0) {
        return nullptr;
    }
    // 2024-03-15 becomes 20240000 + 300 + 15 = 20240315.0, which a double holds exactly. Every
    // such number is below kFirstIntradayTimestamp, so bar_from_header makes a DailyBar of the
    // record again. The arguments are variadic, so each must have exactly the type its format
    // letter names; hence the cast for K.
    Ref keywords = Ref::steal(Py_BuildValue("{sOsdsdsdsdsdsdsdsKsi}", "ticker", values[kTicker], "timestamp",
                                            year * 10000.0 + month * 100.0 + day, "high_price", numbers[0],
                                            "low_price", numbers[1], "open_price", numbers[2], "close_price",
                                            numbers[3], "volume", numbers[4], "notional", numbers[5],
                                            "trade_count", static_cast<unsigned long long>(trade_count),
                                            "bar_span", bar_span));
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    // If building the dict failed, the loop is skipped and the null goes back with its exception
    // set. Only keywords is changed inside, never extras, as PyDict_Next needs a dict whose keys
    // stay put.
    while (keywords && extras != nullptr && PyDict_Next(extras, &position, &key, &value)) {
        // 1 is a repeat, 0 is absent and -1 is an error already raised. A caller's own timestamp=
        // names no parameter here, so it arrives in extras and is refused as a repeat of the one
        // computed from market_date.
        const int repeated = PyDict_Contains(keywords.get(), key);
        if (repeated != 0) {
            if (repeated > 0) {
                PyErr_Format(PyExc_TypeError, texts::kMultipleValues, "__init__", key);
            }
            return nullptr;
        }
        if (PyDict_SetItem(keywords.get(), key, value) < 0) {
            return nullptr;
        }
    }
    return keywords.release();
}

int daily_bar_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    PyObject *values[kDailyParameterCount];
    PyObject *extra;
    if (runtime::parse_init_arguments(kDailySignature, args, kwargs, values, &extra) < 0) {
        return -1;
    }
    // The dict of extra keywords is owned here, so every return below releases it. base_keywords
    // also takes null, meaning there were none.
    Ref extras = Ref::steal(extra);
    // None is no date: refused before anything reads it.
    if (runtime::check_argument_type(values[kTicker], &PyUnicode_Type, true, "ticker") < 0 ||
        runtime::check_argument_type(values[kMarketDate], g_imports.date, false, "market_date") < 0) {
        return -1;
    }
    Ref keywords = Ref::steal(base_keywords(values, extras.get()));
    if (!keywords) {
        return -1;
    }
    // This is super(DailyBar, self). Naming DailyBarType rather than the type of self matters for
    // subclasses: with their own type the lookup would find this __init__ again and recurse.
    PyObject *super_arguments[] = {reinterpret_cast<PyObject *>(&DailyBarType), self};
    Ref base = Ref::steal(
        PyObject_Vectorcall(reinterpret_cast<PyObject *>(&PySuper_Type), super_arguments, 2, nullptr));
    // Each step runs only if the one before succeeded, so the first failure keeps its exception
    // and ends as -1.
    Ref init = base ? Ref::steal(PyObject_GetAttr(base.get(), g_names.init)) : Ref();
    // The method is already bound to self, so there are no positional arguments; everything
    // travels in the keyword dict.
    Ref result = init ? Ref::steal(PyObject_VectorcallDict(init.get(), nullptr, 0, keywords.get())) : Ref();
    return result ? 0 : -1;
}

// The arguments are left to __init__. Passing on the requested type lets a Python subclass get an
// instance of itself.
PyObject *daily_bar_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    return records::new_record_object(type, &kDailyBarMethods);
}

// -- Properties ----------------------------------------------------------------

// The date of the number YYYYMMDD in the `timestamp` attribute.
PyObject *get_market_date(PyObject *self, void *) noexcept {
    // Read as a Python attribute, so a subclass that redefines timestamp also changes this date
    // and what is derived from it.
    Ref timestamp = Ref::steal(PyObject_GetAttr(self, g_names.timestamp));
    // Truncates the float to an int. NaN and infinity raise here.
    Ref whole = timestamp ? Ref::steal(PyNumber_Long(timestamp.get())) : Ref();
    uint64_t n;
    if (!whole || runtime::to_uint64(whole.get(), &n) < 0) {
        return nullptr;
    }
    // 20240315 splits into 2024, 315 / 100 = 3 and 15. The date class does the validation:
    // 20241301 gives month 13 and a ValueError.
    return PyObject_CallFunction(reinterpret_cast<PyObject *>(g_imports.date), "KKK",
                                 static_cast<unsigned long long>(n / 10000),
                                 static_cast<unsigned long long>(n % 10000 / 100),
                                 static_cast<unsigned long long>(n % 100));
}

PyObject *get_bar_end_time(PyObject *self, void *) noexcept { return PyObject_GetAttr(self, g_names.market_date); }

// Calendar days back from the date, not trading days.
PyObject *get_bar_start_time(PyObject *self, void *) noexcept {
    // bar_span is this class's timedelta property, not the raw number in the record. A bar dated
    // 2024-03-15 with a span of 5 starts on 2024-03-10; with a span of 1 it starts on the day
    // before its date.
    Ref end = Ref::steal(PyObject_GetAttr(self, g_names.market_date));
    Ref span = end ? Ref::steal(PyObject_GetAttr(self, g_names.bar_span)) : Ref();
    return span ? PyNumber_Subtract(end.get(), span.get()) : nullptr;
}

PyObject *get_bar_span(PyObject *self, void *) noexcept { return span_timedelta(self, g_imports.days_keyword); }

PyObject *get_bar_type(PyObject *self, void *) noexcept {
    md_variant *record = datumcore::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    // The record keeps the span as a double, so fractions are possible: 1.5 counts as
    // "Daily-Plus".
    const double span = record->bar.bar_span;
    if (span == 1.0) {
        return PyUnicode_FromString("Daily");
    }
    if (span > 1.0) {
        return PyUnicode_FromString("Daily-Plus");
    }
    // Spans below 1 arrive here, and so does NaN, for which both comparisons are false.
    Ref name = Ref::steal(class_name(self));
    Ref number = name ? Ref::steal(PyFloat_FromDouble(span)) : Ref();
    // PyErr_Format has no conversion for a double, so the span is boxed and printed with %R. If
    // either object could not be made, that earlier error stays pending instead.
    if (number) {
        PyErr_Format(PyExc_ValueError, "Invalid bar_span for %U! Expect an int greater or equal to 1, got %R.",
                     name.get(), number.get());
    }
    return nullptr;
}

// No entry has a setter, so these are read-only. Being on the subclass, they are found before
// properties of the same name on BarData.
PyGetSetDef kDailyBarProperties[] = {
    {"market_date", get_market_date, nullptr, nullptr, nullptr},
    {"market_time", get_market_date, nullptr, nullptr, nullptr},  // a date, as market_date
    {"bar_start_time", get_bar_start_time, nullptr, nullptr, nullptr},
    {"bar_end_time", get_bar_end_time, nullptr, nullptr, nullptr},
    {"bar_span", get_bar_span, nullptr, nullptr, nullptr},
    {"bar_type", get_bar_type, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// -- Text form ----------------------------------------------------------------

// ", span=<days>d" for a span that is not one day, else empty. A span that
// is whole days in uint64_t range is shown truncated; a negative, huge or
// NaN one as its float text ("span=-3d", "span=1e+300d", "span=nand").
PyObject *span_repr(double span) {
    // The bounds keep the cast defined: converting a double outside the uint64_t range is
    // undefined behaviour. NaN fails the first test.
    if (span >= 0.0 && span < 18446744073709551616.0) {  // 2**64
        const auto days = static_cast<uint64_t>(span);
        // 5.0 gives ", span=5d" and 0.5 gives ", span=0d"; 1.5 truncates to 1 and so shows
        // nothing.
        return days == 1 ? PyUnicode_FromString("") : PyUnicode_FromFormat(", span=%llud", days);
    }
    // Format 'r' gives the shortest text that reads back as the same double. The buffer belongs to
    // the caller and must go back through PyMem_Free, also when the formatting after it fails.
    char *text = PyOS_double_to_string(span, 'r', 0, 0, nullptr);
    if (text == nullptr) {
        return nullptr;
    }
    PyObject *result = PyUnicode_FromFormat(", span=%sd", text);
    PyMem_Free(text);
    return result;
}

PyObject *daily_bar_repr(PyObject *self) noexcept {
    Ref name = Ref::steal(class_name(self));
    if (!name) {
        return nullptr;
    }
    // The header is read directly, so an object without a record gets the text of
    // uninitialized_repr instead of a failing repr.
    md_variant *record = as_market_data(self)->header;
    if (record == nullptr) {
        return uninitialized_repr(name.get());
    }
    Ref span = Ref::steal(span_repr(record->bar.bar_span));
    Ref date = span ? Ref::steal(PyObject_GetAttr(self, g_names.market_date)) : Ref();
    Ref ticker = date ? Ref::steal(PyObject_GetAttr(self, g_names.ticker)) : Ref();
    Ref prices = ticker ? Ref::steal(prices_repr(self)) : Ref();
    if (!prices) {
        return nullptr;
    }
    // %S takes str() of the object, so the date appears as 2024-03-15. The span text brings its
    // own leading comma, which is why nothing separates it from the ticker.
    return PyUnicode_FromFormat("<%U>([%S] %S%U, %U", name.get(), date.get(), ticker.get(), span.get(),
                                prices.get());
}

}  // namespace

// Runs in the first step of exec_barsmith, before the classes are readied, so the names exist by
// the time an instance can be made.
int prepare_daily_bar() {
    const runtime::NameSlot names[] = {
        {&g_names.timestamp, "timestamp"}, {&g_names.market_date, "market_date"}, {&g_names.bar_span, "bar_span"},
        {&g_names.ticker, "ticker"},       {&g_names.init, "__init__"},
    };
    if (runtime::intern_texts(g_parameter_names, kDailyParameterTexts, kDailyParameterCount) < 0) {
        return -1;
    }
    return runtime::intern_names(names);
}

// tp_base is not set here: ready_classes points it at BarDataType before readying the type. The
// instance is a plain MarketDataObject, so a field of its own would need a new struct and a new
// tp_basicsize.
PyTypeObject DailyBarType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.barsmith.DailyBar",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_repr = daily_bar_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, dict and release come from the bases
    .tp_doc = "DailyBar(str ticker, *, date market_date, double high_price, double low_price, double open_price, "
              "double close_price, double volume=0.0, double notional=0.0, uint64_t trade_count=0, "
              "int bar_span=1, **kwargs)",
    .tp_methods = kBarMethodDefs,
    .tp_getset = kDailyBarProperties,
    .tp_init = daily_bar_init,
    .tp_new = daily_bar_new,
};

}  // namespace vantorra::barsmith
