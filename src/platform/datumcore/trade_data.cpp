// TradeData: a TransactionData made by this system rather than seen on the
// market. It shares record type 20, so records wrapped by datumcore come
// back as TransactionData; only its own copies stay TradeData.
#include "platform/datumcore/execrec_classes.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::datumcore::execrec {

MarketDataMethods kTradeDataMethods = {};

namespace {

using runtime::Ref;

PyObject *trade_data_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    return new_trade_record(type, args, kwargs, DTYPE_TRANSACTION, &kTradeDataMethods);
}

// MarketData's copy comes back through the type-20 hook; its record moves
// into a TradeData.
PyObject *trade_data_copy(PyObject *self, PyObject *) noexcept {
    Ref base_copy = Ref::steal(PyObject_GetAttrString(
        reinterpret_cast<PyObject *>(records::g_base.market_data_type), "__copy__"));
    Ref copy = base_copy ? Ref::steal(PyObject_CallOneArg(base_copy.get(), self)) : Ref();
    if (!copy) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(copy.get(), records::g_base.market_data_type)) {
        PyErr_Format(PyExc_TypeError, "the record constructor for TransactionData gave %.200s",
                     Py_TYPE(copy.get())->tp_name);
        return nullptr;
    }
    auto *source = reinterpret_cast<MarketDataObject *>(copy.get());
    PyObject *result = records::wrap_record(Py_TYPE(self), &kTradeDataMethods, source->header, source->owner);
    if (result != nullptr) {
        source->header = nullptr;
        source->owner = 0;
    }
    return result;
}

PyMethodDef kTradeDataMethodDefs[] = {
    {"__copy__", runtime::as_method(trade_data_copy), METH_NOARGS, "TradeData.__copy__(self)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject TradeDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.execrec.TradeData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, release and dict come from MarketData
    .tp_doc = "TradeData(ticker, timestamp, price, volume, side): a trade of this system (record type 20).",
    .tp_methods = kTradeDataMethodDefs,
    .tp_base = &TransactionDataType,
    .tp_new = trade_data_new,
};

}  // namespace vantorra::datumcore::execrec
