// crossdesk's load-time imports. Only venuecal's PROFILE, topicloom's TOPIC
// and ORVANE, c_get_long_id and the classes kept in g_imports are used; the
// rest is imported so that a missing or smaller class, or a missing capsule,
// fails the import.
#include "abi/capsule_texts.h"
#include "abi/orderkit_objects.h"
#include "abi/topicloom_objects.h"
#include "backtest/crossdesk/dir_oveze_ex.h"
#include "exchange_profile/venuecal_imports.h"
#include "platform/datumcore/importers/datumcore_imports.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "platform/orvane/importers/orvane_imports.h"
#include "runtime/imports.h"

namespace vantorra::crossdesk {

// Filled by import_dependencies during module load. crossdesk_callback uses `trade_report` and
// `get_long_id` from here without a null check, so no order event may arrive before the import has
// succeeded.
CrossdeskImports g_imports;

namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

constexpr const char kExecrec[] = "vantorra.base.datumcore.execrec";
constexpr const char kOrderkit[] = "vantorra.base.datumcore.orderkit";
constexpr const char kTopicloom[] = "vantorra.engine.topicloom";

// Filled in two steps: import_classes passes it for the types, import_variables for the profiles.
// What the rest of crossdesk needs is then copied into g_imports.
exchange_profile::VenuecalImports g_venuecal;
datumcore_imports::DatumcoreImports g_datumcore;
lumic_imports::AllocatorVariables g_allocator_variables;
PyObject **g_no_default = nullptr;
PyTypeObject *g_execrec_types[3] = {};

// Gives each class in the `records` table the same size policy. `size` comes from the struct
// declared here, and that layout matters: the callback reads fields such as `trades` and `header`
// straight through it.
constexpr TypeImport checked(const char *module, const char *name, Py_ssize_t size, PyTypeObject **out) {
    return {module, name, size, SizeCheck::Warn, false, out, nullptr};
}

int import_classes() {
    const TypeImport records[] = {
        checked(kExecrec, "TransactionData", sizeof(MarketDataObject), &g_execrec_types[0]),
        checked(kExecrec, "OrderData", sizeof(MarketDataObject), &g_execrec_types[1]),
        checked(kExecrec, "TradeData", sizeof(MarketDataObject), &g_execrec_types[2]),
        checked(kOrderkit, "TradeReport", sizeof(TradeReportObject), &g_imports.trade_report),
        checked(kOrderkit, "TradeInstruction", sizeof(TradeInstructionObject), &g_imports.trade_instruction),
        checked(kTopicloom, "TopicSet", sizeof(TopicSetObject), &g_imports.topic_set_type),
    };
    // The chain stops at the first importer that fails, and the slots filled before it keep their
    // values; nothing is rolled back here.
    if (exchange_profile::import_venuecal_types(g_venuecal) < 0 || lumic_imports::import_allocator_classes() < 0 ||
        lumic_imports::import_keygrid_classes() < 0 || orvane_imports::import_orvane_classes(g_imports.bus) < 0 ||
        datumcore_imports::import_datumcore_classes(g_datumcore, SizeCheck::Warn) < 0 ||
        orvane_imports::import_hookmesh_classes() < 0 || runtime::import_types(records) < 0) {
        return -1;
    }
    // Has to follow the chain above, since import_datumcore_classes is what fills g_datumcore.
    g_imports.market_data = g_datumcore.market_data;
    return 0;
}

int import_variables() {
    // The casts let one table fill fields of different pointer types, so the compiler cannot check
    // them: each field must really match its capsule's text and kind.
    const CapsuleImport topicloom[] = {
        {kTopicloom, "TOPIC", abi::kTopicSetVariable, CapsuleKind::Variable,
         reinterpret_cast<void **>(&g_imports.topic_set)},
        {kTopicloom, "ORVANE", abi::kOrvaneExVariable, CapsuleKind::Variable,
         reinterpret_cast<void **>(&g_imports.engine)},
    };
    if (lumic_imports::import_allocator_variables(g_allocator_variables) < 0 ||
        lumic_imports::import_keygrid_variables(&g_no_default) < 0 || orvane_imports::import_orvane_variables() < 0 ||
        exchange_profile::import_venuecal_profiles(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_variables(g_datumcore) < 0 ||
        orvane_imports::import_hookmesh_variables() < 0 || runtime::import_capsules(topicloom) < 0) {
        return -1;
    }
    // Copied only after import_venuecal_profiles has succeeded; any earlier and g_imports would
    // keep the value from before the import.
    g_imports.profile = g_venuecal.profile;
    return 0;
}

int import_functions() {
    const CapsuleImport datumcore[] = {
        {"vantorra.base.datumcore.datumcore", "c_get_long_id", abi::kGetLongIdFunction, CapsuleKind::Function,
         reinterpret_cast<void **>(&g_imports.get_long_id)},
    };
    // c_get_long_id is fetched only once the orvane functions are in. The callback turns each
    // node's order id into its dictionary key with it.
    return orvane_imports::import_orvane_functions() < 0 ? -1 : runtime::import_capsules(datumcore);
}

}  // namespace

// Runs classes, then variables, then functions, and stops at the first failure. The -1 goes back
// through exec_crossdesk, so a partly filled g_imports belongs to a load that failed.
int import_dependencies() {
    if (import_classes() < 0 || import_variables() < 0 || import_functions() < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::crossdesk
