// TransactionSide: the Python value of a `side` word, an int with the
// direction's name and sign. Bits 0-1 are the direction (3 is no side as
// well), the bits above them offset flags; every 32-bit word is a valid side.
// TransactionDirection(d) | <offset flags> gives one.
#include <cstdint>

#include "platform/datumcore/execrec_classes.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/arguments.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::datumcore::execrec {
namespace {

using runtime::Ref;

// The low two bits of a word index these.
constexpr const char *kDirectionNames[] = {"SHORT", "UNKNOWN", "LONG", "UNKNOWN"};

uint32_t direction_bits(PyObject *self) {
    return static_cast<uint32_t>(PyLong_AsUnsignedLongMask(self)) & MD_SIDE_DIRECTION_MASK;
}

PyObject *get_sign(PyObject *self, void *) noexcept { return PyLong_FromLong(c_md_side_sign(direction_bits(self))); }

PyObject *get_name(PyObject *self, void *) noexcept {
    return PyUnicode_FromString(kDirectionNames[direction_bits(self)]);
}

PyObject *transaction_side_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"value", nullptr};
    PyObject *value;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:TransactionSide", const_cast<char **>(names), &value)) {
        return nullptr;
    }
    uint32_t word;
    if (records::side_argument(value, &word) < 0) {
        return nullptr;
    }
    return records::make_side(type, word);
}

// TransactionDirection.__or__: the direction with offset flags, as a side.
PyObject *direction_or(PyObject *self, PyObject *other) noexcept {
    if (!PyLong_Check(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    uint32_t direction;
    uint32_t flags;
    if (runtime::to_uint32(self, &direction) < 0 || runtime::to_uint32(other, &flags) < 0) {
        return nullptr;
    }
    return records::side_value(direction | flags);
}

PyGetSetDef kTransactionSideProperties[] = {
    {"name", get_name, nullptr, "The direction: 'LONG', 'SHORT' or 'UNKNOWN'.", nullptr},
    {"sign", get_sign, nullptr, "+1 long, -1 short, 0 no side.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Added to TransactionDirection; they live as long as the module.
PyGetSetDef kDirectionSign = {"sign", get_sign, nullptr, "+1 long, -1 short, 0 no side.", nullptr};
PyMethodDef kDirectionOr = {"__or__", runtime::as_method(direction_or), METH_O,
                            "TransactionDirection | offset flags -> TransactionSide"};

}  // namespace

int extend_transaction_direction(PyObject *direction_enum) {
    auto *type = reinterpret_cast<PyTypeObject *>(direction_enum);
    Ref sign = Ref::steal(PyDescr_NewGetSet(type, &kDirectionSign));
    Ref or_method = Ref::steal(PyDescr_NewMethod(type, &kDirectionOr));
    if (!sign || !or_method || PyObject_SetAttrString(direction_enum, "sign", sign.get()) < 0 ||
        PyObject_SetAttrString(direction_enum, "__or__", or_method.get()) < 0) {
        return -1;
    }
    return 0;
}

PyTypeObject TransactionSideType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.execrec.TransactionSide",
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "TransactionSide(value): a record's side word, with the direction's name and sign.",
    .tp_getset = kTransactionSideProperties,
    .tp_base = &PyLong_Type,
    .tp_new = transaction_side_new,
};

}  // namespace vantorra::datumcore::execrec
