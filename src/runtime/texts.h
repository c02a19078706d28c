// Fixed message texts that callers and tests match byte for byte. Each text
// is written here once.
#pragma once

namespace vantorra::runtime::texts {

// Module start-up.
inline constexpr const char kInterpreterChange[] =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";
inline constexpr const char kReinitialisation[] =
    "Module '%s' has already been imported. Re-initialisation is not supported.";
inline constexpr const char kVersionMismatch[] =
    "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d";
inline constexpr const char kDoesNotMatch[] = "does not match";
inline constexpr const char kTracebackPrefix[] = "init ";

// Imports between modules.
inline constexpr const char kSizeChanged[] =
    "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C header, got %zd from PyObject";
inline constexpr const char kNotAType[] = "%.200s.%.200s is not a type object";
inline constexpr const char kInvalidMethodTable[] = "invalid vtable found for imported type";
inline constexpr const char kMissingExport[] = "%.200s does not export expected C %.8s %.200s";
inline constexpr const char kWrongSignature[] =
    "C %.8s %.200s.%.200s has wrong signature (expected %.500s, got %.500s)";
inline constexpr const char kCannotImportName[] = "cannot import name %S";

// Arguments.
inline constexpr const char kPositionalCount[] = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
inline constexpr const char kUnexpectedKeyword[] = "%s() got an unexpected keyword argument '%U'";
inline constexpr const char kMultipleValues[] = "%s() got multiple values for keyword argument '%U'";
inline constexpr const char kKeywordsMustBeStrings[] = "%.200s() keywords must be strings";
inline constexpr const char kNeedsKeywordOnly[] = "%s() needs keyword-only argument %U";
inline constexpr const char kIncorrectType[] = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
inline constexpr const char kBuiltinSubclassNote[] =
    "subclasses of built-in types are refused here: pass an instance of the built-in type itself";
inline constexpr const char kExpectedType[] = "Expected %.42s, got %.200s";
inline constexpr const char kValueTooLarge[] = "value too large to convert to %.200s";
inline constexpr const char kNegativeValue[] = "can't convert negative value to %.200s";

// Record objects: the class name, for an object made without a record.
inline constexpr const char kNoRecord[] = "%U has no record";

// Pickling of objects that wrap C state.
inline constexpr const char kNoDefaultReduce[] = "no default __reduce__ due to non-trivial __cinit__";
inline constexpr const char kHeaderNotPicklable[] =
    "self.header cannot be converted to a Python object for pickling";

}  // namespace vantorra::runtime::texts
