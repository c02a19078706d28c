// TransactionData: a trade seen on the market (record type 20), made with
// TransactionData(ticker, timestamp, price, volume, side). Also the shared
// constructor and properties of the order-flow and trade record classes.
#include <utility>

#include "platform/datumcore/execrec_classes.h"
#include "platform/datumcore/record_class_support.h"

namespace vantorra::datumcore::execrec {

// The properties below read an order's fields at md_transaction's offsets.
static_assert(offsetof(md_order, price) == offsetof(md_transaction, price));
static_assert(offsetof(md_order, volume) == offsetof(md_transaction, volume));
static_assert(offsetof(md_order, side) == offsetof(md_transaction, side));

// Parses the five arguments, makes a record of type `dtype` and hands it to a new object of
// `type`. `methods` is passed through to own_record, so a caller must pass the type, `dtype` and
// table that belong together, as transaction_data_new does. Any failing step returns null.
PyObject *new_trade_record(PyTypeObject *type, PyObject *args, PyObject *kwargs, md_data_type dtype,
                           MarketDataMethods *methods) {
    static const char *const names[] = {"ticker", "timestamp", "price", "volume", "side", nullptr};
    // Points into the Python string held by the arguments: it must not be freed, nor kept after
    // this call.
    const char *ticker;
    double timestamp;
    double price;
    double volume;
    PyObject *side_object;
    uint32_t side;
    // The format has no optional part, so all five arguments are required, by position or by name.
    // side_argument comes second because side_object is set only once parsing has succeeded.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sdddO", const_cast<char **>(names), &ticker, &timestamp, &price,
                                     &volume, &side_object) ||
        records::side_argument(side_object, &side) < 0) {
        return nullptr;
    }
    records::RecordBlock record = records::make_record(dtype, ticker, timestamp);
    if (!record) {
        return nullptr;
    }
    // Every `dtype` other than DTYPE_ORDER takes the transaction branch, so another record type
    // may use this constructor only if its price, volume and side lie where md_transaction has
    // them.
    if (dtype == DTYPE_ORDER) {
        record->order.price = price;
        record->order.volume = volume;
        record->order.side = side;
    } else {
        record->transaction.price = price;
        record->transaction.volume = volume;
        record->transaction.side = side;
    }
    return records::own_record(type, methods, std::move(record));
}

// There are no setters, so Python code can't assign these attributes. One table serves both order
// and transaction records because of the offset checks above.
PyGetSetDef kTradeFieldProperties[] = {
    {"price", records::get_double_field, nullptr, "Price.", records::field_at(offsetof(md_transaction, price))},
    {"volume", records::get_double_field, nullptr, "Volume.", records::field_at(offsetof(md_transaction, volume))},
    {"side", records::get_side_field, nullptr, "Side, a TransactionSide.",
     records::field_at(offsetof(md_transaction, side))},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

MarketDataMethods kTransactionDataMethods = {};

namespace {

PyObject *transaction_data_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    return new_trade_record(type, args, kwargs, DTYPE_TRANSACTION, &kTransactionDataMethods);
}

}  // namespace

// Wraps a record that already exists, so nothing is parsed or filled in here; `owner` goes to
// wrap_record unchanged.
PyObject *transaction_from_header(md_variant *record, int owner) noexcept {
    return records::wrap_record(&TransactionDataType, &kTransactionDataMethods, record, owner);
}

PyTypeObject TransactionDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.execrec.TransactionData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, release and dict come from MarketData
    .tp_doc = "TransactionData(ticker, timestamp, price, volume, side): a market trade.",
    .tp_getset = kTradeFieldProperties,
    .tp_new = transaction_data_new,
};

}  // namespace vantorra::datumcore::execrec
