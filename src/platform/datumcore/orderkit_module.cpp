// vantorra.base.datumcore.orderkit: the order module. It gives the record
// classes TradeInstruction (type 51) and TradeReport (type 50), whose record
// constructors it installs in datumcore when it loads. Sides come from
// execrec's TransactionSide.
#include <Python.h>

#include "platform/datumcore/orderkit_classes.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"

namespace vantorra::datumcore::orderkit {
namespace {

constexpr const char kModuleName[] = "vantorra.base.datumcore.orderkit";
constexpr const char kExecrec[] = "vantorra.base.datumcore.execrec";

// Fills this module's own g_side_type, which side_value needs to turn a side word into a Python
// value.
int import_side_type() {
    const runtime::TypeImport side_type[] = {
        {kExecrec, "TransactionSide", 0, runtime::SizeCheck::Ignore, false, &records::g_side_type, nullptr},
    };
    return runtime::import_types(side_type);
}

// Needs g_base filled, since the method tables and the base class are both taken from it. The base
// is known only at run time, so tp_base is set here, and before ready_type, because a type
// inherits from its base when it is made ready.
int ready_classes(PyObject *module) {
    records::copy_base_methods(&kTradeInstructionMethods);
    records::copy_base_methods(&kTradeReportMethods);
    TradeInstructionType.tp_base = records::g_base.market_data_type;
    TradeReportType.tp_base = records::g_base.market_data_type;
    if (runtime::ready_type(module, &TradeInstructionType, &kTradeInstructionMethods, "TradeInstruction") < 0 ||
        runtime::ready_type(module, &TradeReportType, &kTradeReportMethods, "TradeReport") < 0) {
        return -1;
    }
    return finish_trade_instruction();
}

int exec_orderkit(PyObject *module) noexcept {
    const records::HookSetting hooks[] = {
        {"report_from_header", report_from_header},
        {"instruction_from_header", instruction_from_header},
    };
    // The order matters and the first failure ends the chain. Hooks go in last: once installed,
    // datumcore can call them, and they create objects of the classes that ready_classes prepares.
    if (import_side_type() < 0 || records::import_base_module() < 0 || ready_classes(module) < 0 ||
        records::install_hooks(hooks) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "orderkit", kModuleName, "Order and fill-report record classes.", exec_orderkit);

}  // namespace
}  // namespace vantorra::datumcore::orderkit

// The suffix must stay equal to the last part of the module's dotted name, or the import fails.
PyMODINIT_FUNC PyInit_orderkit(void) {
    return vantorra::runtime::init_module<vantorra::datumcore::orderkit::g_definition>();
}
