// OrderData: an order-flow event (record type 30), made with
// OrderData(ticker, timestamp, price, volume, side).
#include "platform/datumcore/execrec_classes.h"
#include "platform/datumcore/record_class_support.h"

namespace vantorra::datumcore::execrec {

MarketDataMethods kOrderDataMethods = {};

namespace {

PyObject *order_data_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    return new_trade_record(type, args, kwargs, DTYPE_ORDER, &kOrderDataMethods);
}

}  // namespace

PyObject *order_from_header(md_variant *record, int owner) noexcept {
    return records::wrap_record(&OrderDataType, &kOrderDataMethods, record, owner);
}

PyTypeObject OrderDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.execrec.OrderData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, release and dict come from MarketData
    .tp_doc = "OrderData(ticker, timestamp, price, volume, side): an order-flow event.",
    .tp_getset = kTradeFieldProperties,
    .tp_new = order_data_new,
};

}  // namespace vantorra::datumcore::execrec
