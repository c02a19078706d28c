// Classes that other modules import only to check their object size.
#include "platform/lumic/modules/placeholder_classes.h"

#include "runtime/ref.h"

namespace lumic::python {

// Builds a heap type per row from an empty slot list, so behaviour is inherited from object and
// the rows differ in name and size.
int add_placeholder_classes(PyObject *module, const PlaceholderClass *classes, size_t count) {
    using vantorra::runtime::Ref;
    for (size_t i = 0; i < count; ++i) {
        PyType_Slot slots[] = {{0, nullptr}};
        PyType_Spec spec = {classes[i].qualified_name, static_cast<int>(classes[i].object_size), 0,
                            Py_TPFLAGS_DEFAULT, slots};
        Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &spec, nullptr));
        // The module takes its own reference, so Ref can drop the creating one. Classes bound
        // before a failure stay bound.
        if (!type || PyModule_AddType(module, reinterpret_cast<PyTypeObject *>(type.get())) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace lumic::python
