// The classes of the transaction module (execrec) and what its files share.
#pragma once

#include <Python.h>

#include "abi/datumcore_objects.h"

namespace vantorra::datumcore::execrec {

// TransactionSide: the Python value of a record's `side` word.
extern PyTypeObject TransactionSideType;
// Gives the TransactionDirection enum its `sign` and its `|`, which makes a
// TransactionSide. 0, or -1 with an exception set.
int extend_transaction_direction(PyObject *direction_enum);

extern PyTypeObject TransactionDataType;
extern PyTypeObject OrderDataType;
extern PyTypeObject TradeDataType;
extern MarketDataMethods kTransactionDataMethods;
extern MarketDataMethods kOrderDataMethods;
extern MarketDataMethods kTradeDataMethods;

// price, volume and side: the same offsets in transaction and order-flow records.
extern PyGetSetDef kTradeFieldProperties[];

// The constructor of all three classes: (ticker, timestamp, price, volume, side)
// into a new record of type `dtype`.
PyObject *new_trade_record(PyTypeObject *type, PyObject *args, PyObject *kwargs, md_data_type dtype,
                           MarketDataMethods *methods);

// Record-constructor hooks for types 20 and 30.
PyObject *transaction_from_header(md_variant *record, int owner) noexcept;
PyObject *order_from_header(md_variant *record, int owner) noexcept;

}  // namespace vantorra::datumcore::execrec
