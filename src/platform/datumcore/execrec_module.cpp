// vantorra.base.datumcore.execrec: the transaction module. It gives the side
// names of trades and books, TransactionDirection (bits 0-1 of a record's
// `side` word) and TransactionOffset (the flag bits above them), the side
// value TransactionSide, and the record classes TransactionData (type 20),
// OrderData (type 30) and TradeData, whose record constructors it installs in
// datumcore when it loads.
#include <Python.h>

#include "abi/md_records.h"
#include "platform/datumcore/execrec_classes.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/enums.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/ref.h"

namespace vantorra::datumcore::execrec {
namespace {

using runtime::Ref;

constexpr const char kModuleName[] = "vantorra.base.datumcore.execrec";

using Member = runtime::EnumMember;

constexpr Member kDirections[] = {
    {"DIRECTION_SHORT", DIRECTION_SHORT},
    {"DIRECTION_UNKNOWN", DIRECTION_UNKNOWN},
    {"DIRECTION_LONG", DIRECTION_LONG},
};

// Offset flags live above the two direction bits of `side`.
constexpr long kFirstOffsetBit = 1L << 2;
constexpr Member kOffsets[] = {
    {"OFFSET_ORDER", kFirstOffsetBit},
};

int bind_side_enums(PyObject *module) {
    Ref enum_module = Ref::steal(PyImport_ImportModule("enum"));
    if (!enum_module) {
        return -1;
    }
    Ref int_enum = Ref::steal(PyObject_GetAttrString(enum_module.get(), "IntEnum"));
    Ref int_flag = Ref::steal(PyObject_GetAttrString(enum_module.get(), "IntFlag"));
    if (!int_enum || !int_flag ||
        runtime::bind_enum(module, int_enum.get(), "TransactionDirection", kModuleName, kDirections) < 0 ||
        runtime::bind_enum(module, int_flag.get(), "TransactionOffset", kModuleName, kOffsets) < 0) {
        return -1;
    }
    Ref direction = Ref::steal(PyObject_GetAttrString(module, "TransactionDirection"));
    return direction ? extend_transaction_direction(direction.get()) : -1;
}

int ready_classes(PyObject *module) {
    records::copy_base_methods(&kTransactionDataMethods);
    records::copy_base_methods(&kOrderDataMethods);
    records::copy_base_methods(&kTradeDataMethods);
    TransactionDataType.tp_base = records::g_base.market_data_type;
    OrderDataType.tp_base = records::g_base.market_data_type;
    if (runtime::ready_type(module, &TransactionSideType, nullptr, "TransactionSide") < 0 ||
        runtime::ready_type(module, &TransactionDataType, &kTransactionDataMethods, "TransactionData") < 0 ||
        runtime::ready_type(module, &OrderDataType, &kOrderDataMethods, "OrderData") < 0 ||
        runtime::ready_type(module, &TradeDataType, &kTradeDataMethods, "TradeData") < 0) {
        return -1;
    }
    records::g_side_type = &TransactionSideType;
    return 0;
}

int exec_execrec(PyObject *module) noexcept {
    const records::HookSetting hooks[] = {
        {"transaction_from_header", transaction_from_header},
        {"order_from_header", order_from_header},
    };
    if (bind_side_enums(module) < 0 || records::import_base_module() < 0 || ready_classes(module) < 0 ||
        records::install_hooks(hooks) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "execrec", kModuleName, "Transaction sides and offsets, and the transaction record classes.", exec_execrec);

}  // namespace
}  // namespace vantorra::datumcore::execrec

PyMODINIT_FUNC PyInit_execrec(void) {
    return vantorra::runtime::init_module<vantorra::datumcore::execrec::g_definition>();
}
