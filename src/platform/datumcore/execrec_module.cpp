// vantorra.base.datumcore.execrec: the transaction module. For now it gives
// the side names of trades and books: TransactionDirection (bits 0-1 of a
// record's `side` word) and TransactionOffset (the flag bits above them).
#include <Python.h>

#include "abi/md_records.h"
#include "runtime/enums.h"
#include "runtime/module_lifecycle.h"
#include "runtime/ref.h"

namespace {

namespace runtime = vantorra::runtime;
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

int exec_execrec(PyObject *module) noexcept {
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
    return 0;
}

runtime::ModuleDefinition g_definition =
    runtime::make_module_definition("execrec", kModuleName, "Transaction sides and offsets.", exec_execrec);

}  // namespace

PyMODINIT_FUNC PyInit_execrec(void) { return runtime::init_module<g_definition>(); }
