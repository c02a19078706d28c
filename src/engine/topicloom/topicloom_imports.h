// What topicloom takes from other modules when it loads. Only Topic,
// MarketData (with its C method table) and runcore's OrvaneEx are used; the
// rest is imported so that a missing or smaller class, or a missing capsule,
// fails the import.
#pragma once

#include <Python.h>

#include "abi/datumcore_objects.h"

namespace vantorra::topicloom {

struct TopicloomImports {
    PyTypeObject *topic = nullptr;        // orvane.capi.themelet.Topic
    PyTypeObject *market_data = nullptr;  // datumcore's MarketData
    MarketDataMethods *market_data_methods = nullptr;
    PyTypeObject *orvane_ex = nullptr;    // orvane.capi.runcore.OrvaneEx
};

// Strong references kept for the process.
extern TopicloomImports g_imports;

// The classes, then the capsule variables, then the capsule functions.
// 0, or -1 with the failing import's exception set.
int import_dependencies();

}  // namespace vantorra::topicloom
