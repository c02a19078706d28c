// vantorra.base.datumcore.backfeed: the internal-data module. It gives the
// record class InternalData (type 1: eight opaque bytes after the common
// part, read back as the int `code`) and installs its record constructor in
// datumcore's internal_from_header when it loads.
#include <Python.h>

#include <cstring>
#include <utility>

#include "abi/backfeed_objects.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace vantorra::backfeed {
namespace {

namespace records = datumcore::records;

InternalDataMethods kInternalDataMethods = {};
extern PyTypeObject InternalDataType;

// InternalData(ticker, timestamp, code) makes and owns a record; InternalData()
// alone is an object without a record, for an owner to point at one.
PyObject *internal_data_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    if (PyTuple_GET_SIZE(args) == 0 && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0)) {
        return records::new_record_object(type, &kInternalDataMethods);
    }
    static const char *const names[] = {"ticker", "timestamp", "code", nullptr};
    const char *ticker;
    double timestamp;
    long long code;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sdL", const_cast<char **>(names), &ticker, &timestamp, &code)) {
        return nullptr;
    }
    records::RecordBlock record = records::make_record(DTYPE_INTERNAL, ticker, timestamp);
    if (!record) {
        return nullptr;
    }
    std::memcpy(record->internal.data, &code, sizeof code);
    return records::own_record(type, &kInternalDataMethods, std::move(record));
}

PyObject *get_code(PyObject *self, void *) noexcept {
    md_variant *record = records::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    long long code;
    std::memcpy(&code, record->internal.data, sizeof code);
    return PyLong_FromLongLong(code);
}

PyGetSetDef kInternalDataProperties[] = {
    {"code", get_code, nullptr, "The record's eight opaque bytes as a signed 64-bit int.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject *internal_from_header(md_variant *record, int owner) noexcept {
    return records::wrap_record(&InternalDataType, &kInternalDataMethods, record, owner);
}

PyTypeObject InternalDataType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.backfeed.InternalData",
    .tp_basicsize = sizeof(InternalDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // GC, release and dict come from MarketData
    .tp_doc = "InternalData(ticker, timestamp, code): internal data (record type 1); InternalData() has no record.",
    .tp_getset = kInternalDataProperties,
    .tp_new = internal_data_new,
};

int exec_backfeed(PyObject *module) noexcept {
    const records::HookSetting hooks[] = {
        {"internal_from_header", internal_from_header},
    };
    if (records::import_base_module() < 0) {
        return -1;
    }
    records::copy_base_methods(&kInternalDataMethods);
    InternalDataType.tp_base = records::g_base.market_data_type;
    if (runtime::ready_type(module, &InternalDataType, &kInternalDataMethods, "InternalData") < 0 ||
        records::install_hooks(hooks) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "backfeed", "vantorra.base.datumcore.backfeed", "Internal-data record class.", exec_backfeed);

}  // namespace
}  // namespace vantorra::backfeed

PyMODINIT_FUNC PyInit_backfeed(void) { return vantorra::runtime::init_module<vantorra::backfeed::g_definition>(); }
