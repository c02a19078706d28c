// The C record behind an object of a trusted record class (one imported and
// size-checked at load). The object's header is read only after the class
// check: an object of any other class may lay out its memory differently.
#pragma once

#include <Python.h>

#include "abi/datumcore_objects.h"

namespace vantorra::crossdesk {

// The record of `object` when it is an instance of `cls`; else null, no exception.
inline md_variant *record_of(PyObject *object, PyTypeObject *cls) {
    if (object == nullptr || cls == nullptr || !PyObject_TypeCheck(object, cls)) {
        return nullptr;
    }
    return reinterpret_cast<MarketDataObject *>(object)->header;
}

// The instruction record of such an object; null for a record of another type.
inline md_instruction *instruction_of(PyObject *object, PyTypeObject *cls) {
    md_variant *record = record_of(object, cls);
    return record != nullptr && record->meta.dtype == DTYPE_INSTRUCTION ? &record->instruction : nullptr;
}

}  // namespace vantorra::crossdesk
