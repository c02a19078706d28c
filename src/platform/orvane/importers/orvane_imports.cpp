// The event-bus library's import tables.
#include "platform/orvane/importers/orvane_imports.h"

#include <cstddef>

#include "abi/capsule_texts.h"
#include "abi/evt_engine.h"
#include "abi/orvane_objects.h"
#include "runtime/imports.h"

namespace vantorra::orvane_imports {
namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

// Module names as the import looks them up; the tables below share them, so a renamed module is
// changed in one place.
constexpr const char kThemelet[] = "orvane.capi.themelet";
constexpr const char kSignalet[] = "orvane.capi.signalet";
constexpr const char kRuncore[] = "orvane.capi.runcore";
constexpr const char kHookmesh[] = "orvane.capi.hookmesh";

// Classes and capsules bound only so that their absence fails the import.
PyTypeObject *g_bound_types[10] = {};
// Slots are numbered across the tables of this file: 0 to 3 for the orvane variables, 4 and 5 for
// hookmesh's, 6 to 9 for the functions. A new entry needs a free number and a longer array.
void *g_bound_capsules[10] = {};

// `slot` must be below 10 and used by one entry: two entries with the same number would share one
// address for their results.
constexpr TypeImport bound(const char *module, const char *name, Py_ssize_t size, size_t slot) {
    return {module, name, size, SizeCheck::Warn, false, &g_bound_types[slot], nullptr};
}

// Differs from bound() in the destination: the class goes to the caller's field, so that it can be
// used after the import.
constexpr TypeImport kept(const char *module, const char *name, Py_ssize_t size, PyTypeObject **out) {
    return {module, name, size, SizeCheck::Warn, false, out, nullptr};
}

// `declaration` is the text the capsule is checked against, so it has to match the exporter's text
// for the same variable.
constexpr CapsuleImport variable(const char *module, const char *name, const char *declaration, size_t slot) {
    return {module, name, declaration, CapsuleKind::Variable, &g_bound_capsules[slot]};
}

constexpr CapsuleImport function(const char *module, const char *name, const char *declaration, size_t slot) {
    return {module, name, declaration, CapsuleKind::Function, &g_bound_capsules[slot]};
}

}  // namespace

// Classes with a known C layout take their size from sizeof; the others give it as a number, which
// must follow the exporting module. Type slots 0 to 7 are used here.
int import_orvane_classes(OrvaneClasses &out) {
    const TypeImport imports[] = {
        bound(kThemelet, "TopicPart", 40, 0),
        bound(kThemelet, "TopicPartExact", 40, 1),
        bound(kThemelet, "TopicPartAny", 40, 2),
        bound(kThemelet, "TopicPartRange", 40, 3),
        bound(kThemelet, "TopicPartPattern", 40, 4),
        bound(kThemelet, "TopicMatchResult", 40, 5),
        kept(kThemelet, "Topic", sizeof(TopicObject), &out.topic),
        bound(kSignalet, "MessagePayload", 40, 6),
        kept(kSignalet, "EventHook", sizeof(EventHookObject), &out.event_hook),
        bound(kSignalet, "EventHookEx", 96, 7),
        kept(kRuncore, "Orvane", sizeof(OrvaneObject), &out.orvane),
        kept(kRuncore, "OrvaneEx", sizeof(OrvaneExObject), &out.orvane_ex),
    };
    return runtime::import_types(imports);
}

// Takes type slots 8 and 9, after those of import_orvane_classes. This OrvaneEx, of 80 bytes, is
// hookmesh's own class and not the runcore one that OrvaneClasses keeps.
int import_hookmesh_classes() {
    const TypeImport imports[] = {
        bound(kHookmesh, "EventHookMap", 96, 8),
        bound(kHookmesh, "OrvaneEx", 80, 9),
    };
    return runtime::import_types(imports);
}

int import_orvane_variables() {
    const CapsuleImport imports[] = {
        variable(kThemelet, "TOPIC_ALLOCATOR", abi::kAllocatorProtocolVariable, 0),
        variable(kSignalet, "EMPTY_ARGS", abi::kObjectVariable, 1),
        variable(kSignalet, "EMPTY_KWARGS", abi::kObjectVariable, 2),
        variable(kSignalet, "TOPIC_FIELD_NAME", abi::kObjectVariable, 3),
    };
    return runtime::import_capsules(imports);
}

// C_ORVANE and ORVANE have different declaration texts because one holds a C engine pointer and
// the other a Python object.
int import_hookmesh_variables() {
    const CapsuleImport imports[] = {
        variable(kHookmesh, "C_ORVANE", abi::kEngineVariable, 4),
        variable(kHookmesh, "ORVANE", abi::kObjectVariable, 5),
    };
    return runtime::import_capsules(imports);
}

// The two hook calls share one declaration text, so enter and exit must keep the same signature.
int import_orvane_functions() {
    const CapsuleImport imports[] = {
        function(kThemelet, "get_internal_map", abi::kGetInternalMapFunction, 6),
        function(kThemelet, "get_internal_topic", abi::kGetInternalTopicFunction, 7),
        function(kSignalet, "c_hook_enter", abi::kHookCallFunction, 8),
        function(kSignalet, "c_hook_exit", abi::kHookCallFunction, 9),
    };
    return runtime::import_capsules(imports);
}

}  // namespace vantorra::orvane_imports
