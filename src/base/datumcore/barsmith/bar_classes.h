// What the barsmith sources share: the two bar classes, their C method
// tables (MarketData's five entries, copied at load), what the module takes
// from other modules, and the helpers both classes use.
#pragma once

#include <Python.h>

#include "abi/datumcore_objects.h"
#include "abi/exchange_profile_objects.h"

namespace vantorra::barsmith {

extern PyTypeObject BarDataType;
extern PyTypeObject DailyBarType;
extern MarketDataMethods kBarDataMethods;
extern MarketDataMethods kDailyBarMethods;
// Both classes' method rows: the two pickling refusals.
extern PyMethodDef kBarMethodDefs[];

// Filled while the module loads; types and names are strong references kept
// for the process. `profile` and `bar_from_header` are the addresses of the
// exporters' variables: read (or write) them at each use.
struct Imports {
    PyTypeObject *market_data = nullptr;
    MarketDataMethods *market_data_methods = nullptr;
    PyTypeObject *date = nullptr;
    PyTypeObject *timedelta = nullptr;
    ExchangeProfileObject **profile = nullptr;
    c_init_buffer_func init_buffer = nullptr;
    c_from_header_func *bar_from_header = nullptr;

    PyObject *super = nullptr;            // builtins.super, for DailyBar.__init__
    PyObject *seconds_keyword = nullptr;  // ("seconds",)
    PyObject *date_keywords = nullptr;    // ("year", "month", "day")
    PyObject *days_keyword = nullptr;     // ("days",)
};
extern Imports g_imports;

// The interned names each class compares and looks up.
// 0, or -1 with an exception set.
int prepare_bar_data();
int prepare_daily_bar();

// Keyword-only parameters of an __init__ that keeps the keywords it does not
// know: names[0 .. required) must be given.
struct KeywordParameters {
    PyObject *const *names;  // interned
    Py_ssize_t count;
    Py_ssize_t required;
};

// Sorts the arguments of __init__: values[i] gets the argument named
// names[i] (borrowed) or NULL; *extras a new dict of the other keywords, or
// NULL when there are none. Any positional argument, or a missing required
// one, is the standard TypeError. 0, or -1 with an exception set.
int sort_keywords(const KeywordParameters &parameters, PyObject *args, PyObject *kwargs, PyObject **values,
                  PyObject **extras);
// The same for the arguments of a vectorcall.
int sort_keywords(const KeywordParameters &parameters, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  PyObject **values, PyObject **extras);

// A C double argument: `fallback` when omitted (NULL). 0, or -1 with an exception set.
int double_argument(PyObject *value, double fallback, double *out);

// A new bar object of `type` with no record, its C method table `methods`.
PyObject *new_bar_object(PyTypeObject *type, PyObject *args, MarketDataMethods *methods);

// timedelta(<keyword>=the record's span), `keyword` being one of the
// one-name tuples of g_imports; ValueError when `self` has no record.
PyObject *span_timedelta(PyObject *self, PyObject *keyword);

// *slot = the interned `text`. 0, or -1 with an exception set.
int intern_into(PyObject **slot, const char *text);

// __class__.__name__ of `self`, a new reference.
PyObject *class_name(PyObject *self);
// "<Name>(Uninitialized)", the text of an object without a record.
PyObject *uninitialized_repr(PyObject *name);
// "open=…, high=…, low=…, close=…, volume=…)": the attributes' str(), the
// end of both classes' repr.
PyObject *prices_repr(PyObject *self);

// The record constructor installed into datumcore: a DailyBar for a
// timestamp below 100,000,000 (a YYYYMMDD date), else a BarData.
PyObject *bar_from_header(md_variant *record, int owner) noexcept;

}  // namespace vantorra::barsmith
