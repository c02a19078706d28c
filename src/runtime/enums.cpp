// Python enum classes made from C tables of members.
#include "runtime/enums.h"

#include "runtime/ref.h"

namespace vantorra::runtime {

int bind_enum(PyObject *module, PyObject *enum_class, const char *name, const char *module_name,
              const EnumMember *members, size_t count) {
    Ref items = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!items) {
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        PyObject *item = Py_BuildValue("(sl)", members[i].name, members[i].value);
        if (item == nullptr) {
            // Returning with the list partly filled is fine: its remaining slots are null, which
            // list deallocation tolerates.
            return -1;
        }
        // Takes over the reference to `item`, so it must not be released here.
        PyList_SET_ITEM(items.get(), static_cast<Py_ssize_t>(i), item);
    }
    Ref args = Ref::steal(Py_BuildValue("(sO)", name, items.get()));
    // The enum call would otherwise infer the module from the calling frame; `module` sets
    // __module__, which pickling by name depends on.
    Ref kwargs = Ref::steal(Py_BuildValue("{ss}", "module", module_name));
    if (!args || !kwargs) {
        return -1;
    }
    Ref created = Ref::steal(PyObject_Call(enum_class, args.get(), kwargs.get()));
    return created ? PyModule_AddObjectRef(module, name, created.get()) : -1;
}

}  // namespace vantorra::runtime
