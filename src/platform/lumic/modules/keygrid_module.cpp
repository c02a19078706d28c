// lumic.bytemap.keygrid: the byte-map classes, present for their object
// sizes, and NO_DEFAULT, the sentinel object that stands for "no default
// given".
#include <Python.h>

#include "abi/capsule_texts.h"
#include "platform/lumic/modules/placeholder_classes.h"
#include "runtime/exports.h"
#include "runtime/module_lifecycle.h"

namespace {

constexpr lumic::python::PlaceholderClass kClasses[] = {
    {"lumic.bytemap.keygrid._ByteMapBase", 48},
    {"lumic.bytemap.keygrid.ByteMapEx", 48},
    {"lumic.bytemap.keygrid.ByteMapExDouble", 48},
    {"lumic.bytemap.keygrid.ByteMap", 48},
    {"lumic.bytemap.keygrid._BoundByteMapBase", 88},
    {"lumic.bytemap.keygrid.BoundByteMapEx", 88},
    {"lumic.bytemap.keygrid.BoundByteMapExDouble", 96},
    {"lumic.bytemap.keygrid.BoundByteMap", 96},
    {"lumic.bytemap.keygrid.BoundByteSet", 240},
    {"lumic.bytemap.keygrid.ByteMapPerformanceTestToolkit", 104},
};

// Made once, kept for the life of the process.
PyObject *NO_DEFAULT = nullptr;

int exec_keygrid(PyObject *module) noexcept {
    if (lumic::python::add_placeholder_classes(module, kClasses) < 0) {
        return -1;
    }
    if (NO_DEFAULT == nullptr &&
        (NO_DEFAULT = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))) == nullptr) {
        return -1;
    }
    return vantorra::runtime::export_variable(module, "NO_DEFAULT", &NO_DEFAULT, vantorra::abi::kObjectVariable);
}

vantorra::runtime::ModuleDefinition g_definition = vantorra::runtime::make_module_definition(
    "keygrid", "lumic.bytemap.keygrid", "Byte maps.", exec_keygrid);

}  // namespace

PyMODINIT_FUNC PyInit_keygrid(void) { return vantorra::runtime::init_module<g_definition>(); }
