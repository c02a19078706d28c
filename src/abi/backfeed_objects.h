// Object layout of the internal-data module's record class InternalData as
// other modules read it by position. It derives from MarketData (header at
// the same place) and keeps MarketData's five-entry C method table.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/datumcore_objects.h"

// Internal data: header points at a type-1 record (md_internal).
struct InternalDataObject {
    MarketDataObject base;
    uint64_t reserved;  // the class's own word; nothing outside the class reads it
};

using InternalDataMethods = MarketDataMethods;

static_assert(sizeof(InternalDataObject) == 64);
static_assert(offsetof(InternalDataObject, base.header) == 48);
static_assert(offsetof(InternalDataObject, reserved) == 56);
