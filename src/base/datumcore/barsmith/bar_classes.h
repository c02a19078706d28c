// What the barsmith sources share: the two bar classes, their C method
// tables (MarketData's five entries, copied at load), what the module takes
// from other modules, and the helpers both classes use.
#pragma once

#include <Python.h>

#include <cstdint>

#include "abi/datumcore_objects.h"
#include "abi/exchange_profile_objects.h"
#include "runtime/arguments.h"

namespace vantorra::barsmith {

extern PyTypeObject BarDataType;
extern PyTypeObject DailyBarType;
extern MarketDataMethods kBarDataMethods;
extern MarketDataMethods kDailyBarMethods;
// Both classes' method rows: the two pickling refusals.
extern PyMethodDef kBarMethodDefs[];

// Filled while the module loads (MarketData, its table and c_init_buffer go
// to datumcore::records::g_base); types and names are strong references kept
// for the process. `profile` and `bar_from_header` are the addresses of the
// exporters' variables: read (or write) them at each use.
struct Imports {
    PyTypeObject *date = nullptr;
    PyTypeObject *timedelta = nullptr;
    ExchangeProfileObject **profile = nullptr;
    c_from_header_func *bar_from_header = nullptr;

    PyObject *seconds_keyword = nullptr;  // ("seconds",)
    PyObject *days_keyword = nullptr;     // ("days",)
};
extern Imports g_imports;

// The interned names each class compares and looks up.
// 0, or -1 with an exception set.
int prepare_bar_data();
int prepare_daily_bar();

// A C double argument that is 0.0 when omitted (NULL). 0, or -1 with an
// exception set.
inline int double_or_zero(PyObject *value, double *out) {
    if (value == nullptr) {
        *out = 0.0;
        return 0;
    }
    return runtime::to_double(value, out);
}

// The six numbers both bar classes take in one run of parameters (high,
// low, open, close, volume, notional), then trade_count (0 when omitted).
// `values` points at the first of them. 0, or -1 with an exception set.
inline int convert_bar_numbers(PyObject *const *values, double (&numbers)[6], uint64_t *trade_count) {
    for (int i = 0; i < 6; ++i) {
        if (double_or_zero(values[i], &numbers[i]) < 0) {
            return -1;
        }
    }
    *trade_count = 0;
    return values[6] != nullptr ? runtime::to_uint64(values[6], trade_count) : 0;
}

// timedelta(<keyword>=the record's span), `keyword` being one of the
// one-name tuples of g_imports; ValueError when `self` has no record.
PyObject *span_timedelta(PyObject *self, PyObject *keyword);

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
