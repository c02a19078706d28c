// What feedhub takes from other modules when it loads. Used: venuecal's
// ExchangeProfile and PROFILE, datumcore's MarketData with its C method
// table, backfeed's InternalData; the rest is imported so that a missing or
// smaller class, or a missing capsule, fails the import.
#pragma once

#include <Python.h>

#include "abi/backfeed_objects.h"
#include "exchange_profile/venuecal_imports.h"
#include "platform/datumcore/importers/datumcore_imports.h"
#include "platform/lumic/importers/lumic_imports.h"

namespace vantorra::feedhub {

struct FeedhubImports {
    exchange_profile::VenuecalImports venuecal;
    datumcore_imports::DatumcoreImports datumcore;
    lumic_imports::AllocatorVariables allocator_variables;
    PyTypeObject *internal_data = nullptr;  // backfeed's InternalData
    InternalDataMethods *internal_data_methods = nullptr;
};

// Strong references kept for the process.
extern FeedhubImports g_imports;

// The classes, then the capsule variables. 0, or -1 with the failing
// import's exception set.
int import_dependencies();

}  // namespace vantorra::feedhub
