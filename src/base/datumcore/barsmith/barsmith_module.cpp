// vantorra.base.datumcore.barsmith: publishes BarData and DailyBar and, as
// the last step of its load, installs their record constructor
// bar_from_header into datumcore. It exports no capsule table.
#include <Python.h>

#include "base/datumcore/barsmith/bar_classes.h"
#include "exchange_profile/venuecal_imports.h"
#include "platform/datumcore/importers/datumcore_imports.h"
#include "platform/datumcore/record_class_support.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace vantorra::barsmith {

namespace records = datumcore::records;

// Daily records carry YYYYMMDD (at most 99991231) where intraday ones carry
// Unix seconds; any bar stamped before 1973-03-03 09:46:40 UTC counts as daily.
constexpr double kFirstIntradayTimestamp = 100000000.0;

PyObject *bar_from_header(md_variant *record, int owner) noexcept {
    if (record == nullptr) {
        Py_RETURN_NONE;
    }
    // The comparison a Python float makes with the int 100000000: NaN is not
    // below it, so a NaN timestamp makes a BarData.
    const bool daily = record->meta.timestamp < kFirstIntradayTimestamp;
    // With owner 0 the object is a view: it reads the record live and holds
    // no reference to whoever owns it, so whoever hands the view to Python
    // code that may keep it must keep the record alive. __init__ does not
    // run, and buffer_addr stays 0: the record was not made by a constructor.
    return daily ? records::wrap_record(&DailyBarType, &kDailyBarMethods, record, owner)
                 : records::wrap_record(&BarDataType, &kBarDataMethods, record, owner);
}

namespace {

exchange_profile::VenuecalImports g_venuecal;
datumcore_imports::DatumcoreImports g_datumcore;
lumic_imports::AllocatorVariables g_allocator_variables;

int prepare_call_names() {
    g_imports.seconds_keyword = Py_BuildValue("(s)", "seconds");
    g_imports.days_keyword = Py_BuildValue("(s)", "days");
    if (g_imports.seconds_keyword == nullptr || g_imports.days_keyword == nullptr) {
        return -1;
    }
    return prepare_bar_data() < 0 ? -1 : prepare_daily_bar();
}

// Both classes take MarketData's table as it is and add nothing to it.
int ready_classes(PyObject *module) {
    if (datumcore_imports::import_datumcore_classes(g_datumcore, runtime::SizeCheck::Exact) < 0) {
        return -1;
    }
    records::g_base.market_data_type = g_datumcore.market_data;
    records::g_base.market_data_methods = g_datumcore.market_data_methods;
    records::copy_base_methods(&kBarDataMethods);
    BarDataType.tp_base = g_datumcore.market_data;
    if (runtime::ready_type(module, &BarDataType, &kBarDataMethods, "BarData") < 0) {
        return -1;
    }
    records::copy_base_methods(&kDailyBarMethods);
    DailyBarType.tp_base = &BarDataType;
    return runtime::ready_type(module, &DailyBarType, &kDailyBarMethods, "DailyBar");
}

// The classes, then the capsule variables, then c_init_buffer. Of all this
// the bars use datetime's date and timedelta, PROFILE, the bar_from_header
// hook and c_init_buffer.
int import_dependencies() {
    if (exchange_profile::import_venuecal_types(g_venuecal) < 0 || lumic_imports::import_allocator_classes() < 0 ||
        lumic_imports::import_allocator_variables(g_allocator_variables) < 0 ||
        exchange_profile::import_venuecal_profiles(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_variables(g_datumcore) < 0 ||
        datumcore_imports::import_init_buffer(g_datumcore) < 0) {
        return -1;
    }
    g_imports.date = g_venuecal.date;
    g_imports.timedelta = g_venuecal.timedelta;
    g_imports.profile = g_venuecal.profile;
    records::g_base.init_buffer = g_datumcore.init_buffer;
    g_imports.bar_from_header = g_datumcore.bar_from_header;
    return 0;
}

int exec_barsmith(PyObject *module) noexcept {
    if (prepare_call_names() < 0 || ready_classes(module) < 0 || import_dependencies() < 0) {
        return -1;
    }
    // Last, so that a failed load leaves datumcore without a bar constructor.
    *g_imports.bar_from_header = bar_from_header;
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "barsmith", "vantorra.base.datumcore.barsmith", "Candlestick bars: BarData and DailyBar.", exec_barsmith);

}  // namespace
}  // namespace vantorra::barsmith

PyMODINIT_FUNC PyInit_barsmith(void) { return vantorra::runtime::init_module<vantorra::barsmith::g_definition>(); }
