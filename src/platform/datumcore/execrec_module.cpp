// vantorra.base.datumcore.execrec: the transaction module. For now it gives
// the side names of trades and books: TransactionDirection (bits 0-1 of a
// record's `side` word) and TransactionOffset (the flag bits above them).
#include <Python.h>

#include "abi/md_records.h"
#include "runtime/module_lifecycle.h"
#include "runtime/ref.h"

namespace {

namespace runtime = vantorra::runtime;
using runtime::Ref;

constexpr const char kModuleName[] = "vantorra.base.datumcore.execrec";

struct Member {
    const char *name;
    long value;
};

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

// <enum_module>.<kind>(name, [(member, value), ...], module=execrec), bound
// as a module attribute.
template <size_t N>
int bind_enum(PyObject *module, PyObject *enum_module, const char *kind, const char *name,
              const Member (&members)[N]) {
    Ref factory = Ref::steal(PyObject_GetAttrString(enum_module, kind));
    Ref items = Ref::steal(PyList_New(N));
    if (!factory || !items) {
        return -1;
    }
    for (size_t i = 0; i < N; ++i) {
        PyObject *item = Py_BuildValue("(sl)", members[i].name, members[i].value);
        if (item == nullptr) {
            return -1;
        }
        PyList_SET_ITEM(items.get(), i, item);
    }
    Ref args = Ref::steal(Py_BuildValue("(sO)", name, items.get()));
    Ref kwargs = Ref::steal(Py_BuildValue("{ss}", "module", kModuleName));
    if (!args || !kwargs) {
        return -1;
    }
    Ref created = Ref::steal(PyObject_Call(factory.get(), args.get(), kwargs.get()));
    return created ? PyModule_AddObjectRef(module, name, created.get()) : -1;
}

int exec_execrec(PyObject *module) {
    Ref enum_module = Ref::steal(PyImport_ImportModule("enum"));
    if (!enum_module) {
        return -1;
    }
    if (bind_enum(module, enum_module.get(), "IntEnum", "TransactionDirection", kDirections) < 0 ||
        bind_enum(module, enum_module.get(), "IntFlag", "TransactionOffset", kOffsets) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition =
    runtime::make_module_definition("execrec", kModuleName, "Transaction sides and offsets.", exec_execrec);

}  // namespace

PyMODINIT_FUNC PyInit_execrec(void) { return runtime::init_module<g_definition>(); }
