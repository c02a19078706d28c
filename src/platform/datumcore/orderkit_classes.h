// The classes of the order module (orderkit) and what its files share.
#pragma once

#include <Python.h>

#include "abi/orderkit_objects.h"

namespace vantorra::datumcore::orderkit {

extern PyTypeObject TradeInstructionType;
extern PyTypeObject TradeReportType;
extern TradeInstructionMethods kTradeInstructionMethods;
extern TradeReportMethods kTradeReportMethods;

// What a new instruction's record says before it is launched.
inline constexpr uint32_t kOrderTypeLaunch = 10;  // order_type_int of an order to launch
inline constexpr uint32_t kOrderStatePending = 4;  // order_state_int: not launched, matchable

// Adds the class attributes TradeInstruction needs once it is ready.
int finish_trade_instruction();

// Record-constructor hooks for types 50 and 51.
PyObject *report_from_header(md_variant *record, int owner) noexcept;
PyObject *instruction_from_header(md_variant *record, int owner) noexcept;

}  // namespace vantorra::datumcore::orderkit
