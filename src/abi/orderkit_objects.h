// Object layouts of the order module's classes (TradeInstruction,
// TradeReport) as other modules read them by position. Both classes derive
// from MarketData and keep its five-entry C method table unchanged.
#pragma once

#include <Python.h>

#include <cstddef>

#include "abi/datumcore_objects.h"

// An order: header points at its type-51 record (md_instruction), which it
// owns when made by the constructor.
struct TradeInstructionObject {
    MarketDataObject base;
    PyObject *trades;  // dict {trade id: TradeReport copy}, never NULL while the object is in use
};

// A fill report: header points at a type-50 record (md_report). An object
// made by TradeReport.__new__ alone has no record and owner 0.
using TradeReportObject = MarketDataObject;

using TradeInstructionMethods = MarketDataMethods;
using TradeReportMethods = MarketDataMethods;

static_assert(sizeof(TradeInstructionObject) == 64);
static_assert(offsetof(TradeInstructionObject, base.owner) == 40);
static_assert(offsetof(TradeInstructionObject, base.header) == 48);
static_assert(offsetof(TradeInstructionObject, trades) == 56);
static_assert(sizeof(TradeReportObject) == 56);
