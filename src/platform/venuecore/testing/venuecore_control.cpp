// Test-only module vantorra_testing.venuecore_control: sets the profile
// library's active profile and trade-calendar cache directly, so tests can
// build states (no active profile, a chosen cache) that activation never makes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdlib>

#include "platform/venuecore/venuecore.h"
#include "runtime/module_lifecycle.h"
#include "runtime/owned_record.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace {

using vantorra::runtime::as_method;
using vantorra::runtime::HeapRecord;
using vantorra::runtime::Ref;

// Returns a new reference, or null with a Python error set when the int cannot be made. A null
// pointer becomes a plain 0, which set_active accepts back as "no profile".
PyObject *address_of(const void *p) {
    return p == nullptr ? PyLong_FromLong(0) : PyLong_FromVoidPtr(const_cast<void *>(p));
}

PyObject *active_address(PyObject *, PyObject *) noexcept { return address_of(EX_PROFILE); }
PyObject *default_address(PyObject *, PyObject *) noexcept { return address_of(&EX_PROFILE_DEFAULT); }
PyObject *cn_address(PyObject *, PyObject *) noexcept { return address_of(&EX_PROFILE_CN); }
PyObject *cache_address(PyObject *, PyObject *) noexcept { return address_of(EX_TRADE_CALENDAR_CACHE); }

// Swaps the pointer alone: on_activate does not run and the trade-calendar cache stays as it was.
// The address is not checked against the known profiles, so it must come from default_address,
// cn_address or an earlier return value, or otherwise point to a live profile record.
PyObject *set_active(PyObject *, PyObject *arg) noexcept {
    exchange_profile_t *next = nullptr;
    if (arg != Py_None) {
        if (!PyLong_Check(arg)) {
            PyErr_SetString(PyExc_TypeError, "address must be an int or None");
            return nullptr;
        }
        const unsigned long long address = PyLong_AsUnsignedLongLong(arg);
        // The all-ones value is both a possible result and the error marker, so only a pending
        // exception tells them apart. Negative or too large ints end here with OverflowError.
        if (address == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
        next = reinterpret_cast<exchange_profile_t *>(static_cast<uintptr_t>(address));
    }
    // The return value is made before the switch, so a failed allocation leaves the active profile
    // unchanged.
    PyObject *previous = address_of(EX_PROFILE);
    if (previous == nullptr) return nullptr;
    EX_PROFILE = next;
    return previous;
}

// Reads one int field of a date tuple, refusing values outside 0..max.
bool read_field(PyObject *item, unsigned long max, const char *name, unsigned long *out) {
    if (!PyLong_Check(item)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int", name);
        return false;
    }
    const unsigned long value = PyLong_AsUnsignedLong(item);
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
    // The caller narrows the value to the field's width, and this bound keeps that from wrapping:
    // a year of 65537 would otherwise be stored as 1.
    if (value > max) {
        PyErr_Format(PyExc_OverflowError, "%s out of range: %lu", name, value);
        return false;
    }
    *out = value;
    return true;
}

// Accepts any sequence or iterable of four ints, not just a tuple, and writes *out only on
// success. Only field widths are checked, so a date such as month 13 can be installed by a test.
bool read_date(PyObject *item, session_date_t *out) {
    PyObject *fields = PySequence_Fast(item, "each date must be a (year, month, day, session_type) tuple");
    if (fields == nullptr) return false;
    bool ok = false;
    unsigned long year, month, day, type;
    if (PySequence_Fast_GET_SIZE(fields) != 4) {
        PyErr_SetString(PyExc_ValueError, "each date must be a (year, month, day, session_type) tuple");
    } else {
        PyObject **f = PySequence_Fast_ITEMS(fields);
        // The chain stops at the first bad field, leaving that field's exception set. The four
        // locals are read below only when ok is true, when all of them have been filled.
        ok = read_field(f[0], UINT16_MAX, "year", &year) && read_field(f[1], UINT8_MAX, "month", &month) &&
             read_field(f[2], UINT8_MAX, "day", &day) && read_field(f[3], UINT16_MAX, "session_type", &type);
    }
    // The items are borrowed from fields, so it is released only after they have been converted,
    // on the success and failure paths alike.
    Py_DECREF(fields);
    if (ok) {
        *out = session_date_t{static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                              static_cast<uint8_t>(day), static_cast<uint16_t>(type)};
    }
    return ok;
}

// Date order, the day type left out.
uint32_t date_key(const session_date_t &d) {
    // Year, month and day take separate bits, so comparing keys compares dates: 2024-01-06 gives
    // 2024 * 65536 + 1 * 256 + 6 = 132645126.
    return (static_cast<uint32_t>(d.year) << 16) | (static_cast<uint32_t>(d.month) << 8) | d.day;
}

// The new block is built and checked in full before the global is touched, so any failure leaves
// the old cache installed. None skips the build and clears the cache, whereas an empty sequence
// installs a record with zero days.
PyObject *install_cache(PyObject *, PyObject *dates) noexcept {
    HeapRecord<session_date_range_t> cache;
    if (dates != Py_None) {
        // A tuple snapshot: reading an item may run code that changes a list.
        Ref items = Ref::steal(PySequence_Tuple(dates));
        if (!items) {
            // Only a TypeError gets the clearer message; an exception raised while iterating
            // passes through unchanged.
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_SetString(PyExc_TypeError, "dates must be a sequence or None");
            }
            return nullptr;
        }
        const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
        // calloc matches the free() that releases the cache, and its zeroing leaves the start and
        // end dates of an empty record at zero.
        cache.reset(static_cast<session_date_range_t *>(
            std::calloc(1, sizeof(session_date_range_t) + static_cast<size_t>(n) * sizeof(session_date_t))));
        if (!cache) {
            return PyErr_NoMemory();
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!read_date(PyTuple_GET_ITEM(items.get(), i), &cache->dates[i])) {
                return nullptr;
            }
            // Equal keys fail too, so one date cannot appear twice, even with two different
            // session types.
            if (i > 0 && date_key(cache->dates[i]) <= date_key(cache->dates[i - 1])) {
                PyErr_SetString(PyExc_ValueError, "dates must be strictly ascending");
                return nullptr;
            }
        }
        cache->n_days = static_cast<uint64_t>(n);
        if (n > 0) {
            cache->start_date = cache->dates[0];
            cache->end_date = cache->dates[n - 1];
        }
    }
    // Any address obtained earlier from cache_address dangles after this. free() accepts null, so
    // having no cache needs no special case.
    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = cache.release();
    Py_RETURN_NONE;
}

PyObject *cache_dates(PyObject *, PyObject *) noexcept {
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) Py_RETURN_NONE;
    // n_days is unsigned and 64 bits wide; checking it first keeps the cast to Py_ssize_t from
    // turning negative.
    if (cache->n_days > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "cache too large");
        return nullptr;
    }
    const auto n = static_cast<Py_ssize_t>(cache->n_days);
    PyObject *list = PyList_New(n);
    if (list == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const session_date_t &d = cache->dates[i];
        // The narrow unsigned fields are promoted to int when passed as variadic arguments, which
        // is what "i" expects.
        PyObject *entry = Py_BuildValue("(iiii)", d.year, d.month, d.day, d.session_type);
        if (entry == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list takes over the reference to entry, so there is no decref here. Slots not yet
        // filled are null, which lets the error path above drop a partly built list.
        PyList_SET_ITEM(list, i, entry);
    }
    return list;
}

PyMethodDef kModuleFunctions[] = {
    {"active_address", as_method(active_address), METH_NOARGS, "Address of the active profile, 0 when there is none."},
    {"default_address", as_method(default_address), METH_NOARGS, "Address of the DEFAULT profile record."},
    {"cn_address", as_method(cn_address), METH_NOARGS, "Address of the CN profile record."},
    {"set_active", as_method(set_active), METH_O,
     "Point the active profile at an address (None: none), bypassing activation; return the previous address."},
    {"install_cache", as_method(install_cache), METH_O,
     "Free the cache and install one of ascending (year, month, day, session_type) tuples (None: no cache)."},
    {"cache_address", as_method(cache_address), METH_NOARGS,
     "Address of the trade-calendar cache, 0 when there is none."},
    {"cache_dates", as_method(cache_dates), METH_NOARGS,
     "The cached dates as (year, month, day, session_type) tuples, or None without a cache."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs as the module's exec step and passes on PyModule_AddFunctions' result: 0, or -1 with an
// exception set.
int exec_control(PyObject *module) noexcept { return PyModule_AddFunctions(module, kModuleFunctions); }

// init_module takes this object as a template argument, so it has to be a namespace-scope variable
// rather than a local.
vantorra::runtime::ModuleDefinition g_definition = vantorra::runtime::make_module_definition(
    "venuecore_control", "vantorra_testing.venuecore_control",
    "Test-only access to the profile library's active profile and trade-calendar cache.", exec_control);

}  // namespace

// The import system looks this symbol up by name: the part after PyInit_ must equal the last
// component of the module's dotted name.
PyMODINIT_FUNC PyInit_venuecore_control(void) { return vantorra::runtime::init_module<g_definition>(); }
