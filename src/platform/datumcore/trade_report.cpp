// TradeReport: one fill of an order (record type 50), read-only. The matcher
// writes fills into its own scratch record; TradeReport.__new__(TradeReport)
// makes an object without a record for its owner to point at one.
#include "platform/datumcore/orderkit_classes.h"
#include "platform/datumcore/record_class_support.h"

namespace vantorra::datumcore::orderkit {

TradeReportMethods kTradeReportMethods = {};

namespace {

using records::field_at;

// Arguments are ignored, as MarketData's creation ignores them: a report is
// only ever made empty or around an existing record.
PyObject *trade_report_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    return records::new_record_object(type, &kTradeReportMethods);
}

#define REPORT_FIELD(field) field_at(offsetof(md_report, field))

PyGetSetDef kTradeReportProperties[] = {
    {"price", records::get_double_field, nullptr, "Fill price.", REPORT_FIELD(price)},
    {"volume", records::get_double_field, nullptr, "Fill volume.", REPORT_FIELD(volume)},
    {"side", records::get_side_field, nullptr, "The order's side, a TransactionSide.", REPORT_FIELD(side)},
    {"multiplier", records::get_double_field, nullptr, "Contract multiplier.", REPORT_FIELD(multiplier)},
    {"notional", records::get_double_field, nullptr, "volume * price * multiplier.", REPORT_FIELD(notional)},
    {"fee", records::get_double_field, nullptr, "Fee of the fill.", REPORT_FIELD(fee)},
    {"order_id", records::get_long_id_field, nullptr, "The filled order's identifier.", REPORT_FIELD(order_id)},
    {"trade_id", records::get_long_id_field, nullptr, "The fill's identifier.", REPORT_FIELD(trade_id)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef REPORT_FIELD

}  // namespace

PyObject *report_from_header(md_variant *record, int owner) noexcept {
    return records::wrap_record(&TradeReportType, &kTradeReportMethods, record, owner);
}

PyTypeObject TradeReportType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.orderkit.TradeReport",
    .tp_basicsize = sizeof(TradeReportObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, release and dict come from MarketData
    .tp_doc = "A fill report; TradeReport.__new__(TradeReport) has no record.",
    .tp_getset = kTradeReportProperties,
    .tp_new = trade_report_new,
};

}  // namespace vantorra::datumcore::orderkit
