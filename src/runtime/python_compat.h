// Names that differ between the Python versions the modules build against
// (3.11 to 3.13), and the cast of fast-call functions into method tables.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000
typedef _PyCFunctionFast PyCFunctionFast;
typedef _PyCFunctionFastWithKeywords PyCFunctionFastWithKeywords;
#endif

namespace vantorra::runtime {

// PyMethodDef stores every function as PyCFunction; the flags say which kind.
inline PyCFunction as_method(PyCFunctionFast function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}
inline PyCFunction as_method(PyCFunctionFastWithKeywords function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace vantorra::runtime
