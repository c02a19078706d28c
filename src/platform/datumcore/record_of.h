// The record behind a MarketData object, for every module that reads one:
// datumcore itself and the record modules built on it.
#pragma once

#include <Python.h>

#include "abi/datumcore_objects.h"
#include "runtime/arguments.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::datumcore {

// The record of `self` (a MarketData), or NULL with ValueError
// "<class> has no record".
inline md_variant *record_of(PyObject *self) {
    md_variant *record = reinterpret_cast<MarketDataObject *>(self)->header;
    if (record == nullptr) {
        runtime::Ref name = runtime::Ref::steal(PyType_GetName(Py_TYPE(self)));
        if (name) {
            PyErr_Format(PyExc_ValueError, runtime::texts::kNoRecord, name.get());
        }
    }
    return record;
}

// The record of `object`, an argument called `name` that must be a `type`
// (a MarketData class) with a record; NULL with TypeError or ValueError.
inline md_variant *record_argument(PyObject *object, PyTypeObject *type, const char *name) {
    if (runtime::check_argument_type(object, type, false, name) < 0) {
        return nullptr;
    }
    return record_of(object);
}

}  // namespace vantorra::datumcore
