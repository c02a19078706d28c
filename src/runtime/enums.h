// Python enum classes made from C tables of members.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vantorra::runtime {

struct EnumMember {
    const char *name;
    long value;
};

// <enum_class>(name, [(member, value), ...], module=module_name), bound as the
// module attribute `name`. enum_class is e.g. enum.IntEnum or enum.IntFlag.
int bind_enum(PyObject *module, PyObject *enum_class, const char *name, const char *module_name,
              const EnumMember *members, size_t count);

template <size_t N>
int bind_enum(PyObject *module, PyObject *enum_class, const char *name, const char *module_name,
              const EnumMember (&members)[N]) {
    return bind_enum(module, enum_class, name, module_name, members, N);
}

}  // namespace vantorra::runtime
