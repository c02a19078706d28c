// venuecal: the session-calendar module. Loading checks the profile library,
// publishes the capsule table, creates the enums and module functions, and
// binds the process-wide profile objects.
#include <Python.h>
#include <datetime.h>

#include <cstddef>

#include "abi/capsule_texts.h"
#include "exchange_profile/exchange_profile_binding.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date.h"
#include "exchange_profile/session_datetime.h"
#include "exchange_profile/session_time.h"
#include "exchange_profile/venuecal_functions.h"
#include "exchange_profile/venuecal_state.h"
#include "platform/venuecore/venuecore.h"
#include "runtime/enums.h"
#include "runtime/exports.h"
#include "runtime/imports.h"
#include "runtime/module_lifecycle.h"
#include "runtime/names.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {

// These are null only until exec_venuecal first runs. It puts None in the profile variables before
// their addresses are published, then replaces it with the real objects.
ExchangeProfileObject *PROFILE = nullptr;
ExchangeProfileObject *PROFILE_DEFAULT = nullptr;
ExchangeProfileObject *PROFILE_CN = nullptr;
PyDateTime_CAPI *g_datetime_api = nullptr;
PyObject *g_module = nullptr;
VenuecalNames g_names = {};

PyObject *enum_member(const char *enum_name, long value) {
    PyObject *enum_class = PyDict_GetItemString(PyModule_GetDict(g_module), enum_name);  // borrowed
    // PyDict_GetItemString returns null for an absent name without raising, so the NameError is
    // set here. That is also the result on a fresh module if this is called before bind_enums.
    if (enum_class == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", enum_name);
        return nullptr;
    }
    runtime::Ref number = runtime::Ref::steal(PyLong_FromLong(value));
    // Calling an enum class with a number looks up the existing member and does not create one.
    return number ? PyObject_CallOneArg(enum_class, number.get()) : nullptr;
}

namespace {

using runtime::Ref;

constexpr const char kModuleName[] = "vantorra.exchange_profile.venuecal";
constexpr const char kPackageName[] = "vantorra.exchange_profile";
constexpr const char kProfileLibraryNotReady[] = "exchange_profile globals not promoted — build issue";

using runtime::EnumMember;

// The strings become the member names Python code uses, so changing a spelling here breaks
// callers. The values come from the library's constants, which keeps members equal to the numbers
// stored in records.
constexpr EnumMember kSessionTypeMembers[] = {
    {"NON_TRADING", SESSION_TYPE_NON_TRADING}, {"NORMINAL", SESSION_TYPE_NORMINAL},
    {"SUSPENDED", SESSION_TYPE_SUSPENDED},     {"HALF_DAY", SESSION_TYPE_HALF_DAY},
    {"CIRCUIT_BREAK", SESSION_TYPE_CIRCUIT_BREAK},
};
constexpr EnumMember kSessionPhaseMembers[] = {
    {"UNKNOWN", SESSION_PHASE_UNKNOWN},     {"PREOPEN", SESSION_PHASE_PREOPEN},
    {"OPEN_AUCTION", SESSION_PHASE_OPEN_AUCTION}, {"CONTINUOUS", SESSION_PHASE_CONTINUOUS},
    {"BREAK", SESSION_PHASE_BREAK},         {"SUSPENDED", SESSION_PHASE_SUSPENDED},
    {"CLOSE_AUCTION", SESSION_PHASE_CLOSE_AUCTION}, {"CLOSED", SESSION_PHASE_CLOSED},
};
constexpr EnumMember kAuctionPhaseMembers[] = {
    {"ACTIVE", AUCTION_PHASE_ACTIVE},       {"NO_CANCEL", AUCTION_PHASE_NO_CANCEL},
    {"FROZEN", AUCTION_PHASE_FROZEN},       {"UNCROSSING", AUCTION_PHASE_UNCROSSING},
    {"DONE", AUCTION_PHASE_DONE},
};

// Reads the enum module from this module's namespace instead of importing it, so exec_venuecal
// must bind "enum" there first. The classes derive from IntEnum, so members compare equal to plain
// integers.
int bind_enums(PyObject *module) {
    PyObject *enum_module = PyDict_GetItemString(PyModule_GetDict(module), "enum");  // borrowed
    if (enum_module == nullptr) {
        PyErr_SetString(PyExc_ImportError, "enum");
        return -1;
    }
    Ref int_enum = Ref::steal(PyObject_GetAttrString(enum_module, "IntEnum"));
    if (!int_enum) {
        return -1;
    }
    using runtime::bind_enum;
    if (bind_enum(module, int_enum.get(), "SessionType", kModuleName, kSessionTypeMembers) < 0 ||
        bind_enum(module, int_enum.get(), "SessionPhase", kModuleName, kSessionPhaseMembers) < 0 ||
        bind_enum(module, int_enum.get(), "AuctionPhase", kModuleName, kAuctionPhaseMembers) < 0) {
        return -1;
    }
    return 0;
}

// Exports the addresses of the variables, not their current objects. This can therefore run while
// they still hold None, and importers see later changes. The last argument of each call is the
// declaration text that an importer's expectation is checked against.
int publish_capsule_table(PyObject *module) {
    using runtime::export_function;
    using runtime::export_variable;
    if (export_variable(module, "PROFILE", &PROFILE, abi::kExchangeProfileVariable) < 0 ||
        export_variable(module, "PROFILE_CN", &PROFILE_CN, abi::kExchangeProfileVariable) < 0 ||
        export_variable(module, "PROFILE_DEFAULT", &PROFILE_DEFAULT, abi::kExchangeProfileVariable) < 0 ||
        export_function(module, "unix_to_datetime", &unix_to_datetime, abi::kUnixToDatetimeFunction) < 0 ||
        export_function(module, "local_utc_offset_seconds", &local_utc_offset,
                        abi::kLocalUtcOffsetFunction) < 0 ||
        export_function(module, "c_ex_profile_unix_to_datetime", &c_ex_profile_session_datetime_from_unix,
                        abi::kSessionDatetimeFromUnixFunction) < 0) {
        return -1;
    }
    return 0;
}

// Fills g_names; a module loaded again keeps the table it has. 0, or -1 with
// the exception set.
int intern_names() {
    // The name list expands to one entry per field, such as {&g_names.bounds, "bounds"}. A name
    // added to the list gets its field and its entry together.
    const runtime::NameSlot entries[] = {
#define VANTORRA_VENUECAL_NAME_ENTRY(field, text) {&g_names.field, text},
        VANTORRA_VENUECAL_NAMES(VANTORRA_VENUECAL_NAME_ENTRY)
#undef VANTORRA_VENUECAL_NAME_ENTRY
    };
    if (runtime::intern_names(entries) < 0) {
        return -1;
    }
    // The tuples are made of interned names, so they must follow intern_names. The null test keeps
    // an existing tuple when the module is loaded again.
    if (g_names.seconds_keywords == nullptr &&
        (g_names.seconds_keywords = PyTuple_Pack(1, g_names.seconds)) == nullptr) {
        return -1;
    }
    // Keyword values in a vectorcall are matched to this tuple by position, so callers must pass
    // the offset first and then the name.
    if (g_names.timezone_keywords == nullptr &&
        (g_names.timezone_keywords = PyTuple_Pack(2, g_names.offset, g_names.name)) == nullptr) {
        return -1;
    }
    return 0;
}

// Takes its own reference to value; the caller keeps the one it has. The new object is stored
// before the old one is released, so code run by that release finds a valid variable. The old
// pointer may be null on the first load.
void set_profile_variable(ExchangeProfileObject *&variable, PyObject *value) {
    PyObject *old = as_object(variable);
    variable = reinterpret_cast<ExchangeProfileObject *>(Py_NewRef(value));
    Py_XDECREF(old);
}

// Runs the load steps in order of need: shared state and names, capsule table, classes, enums and
// functions, then the profile objects. The first failure returns -1 with the exception set, and
// the later steps do not run.
int exec_venuecal(PyObject *module) noexcept {
    Py_XSETREF(g_module, Py_NewRef(module));
    set_profile_variable(PROFILE, Py_None);
    set_profile_variable(PROFILE_DEFAULT, Py_None);
    set_profile_variable(PROFILE_CN, Py_None);

    // Names come before the classes, whose methods look attributes up through g_names.
    if (intern_names() < 0 || publish_capsule_table(module) < 0) {
        return -1;
    }

    // Classes, in this order. datetime.date is the base of the session-date
    // classes; the datetime C API also brings time, datetime, timedelta and tzinfo.
    // CLASSES: session times
    if (ready_session_time_classes(module) < 0) {
        return -1;
    }
    // Must precede the session-date classes, which derive from datetime.date. unix_to_datetime
    // also calls through this pointer.
    g_datetime_api = reinterpret_cast<PyDateTime_CAPI *>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (g_datetime_api == nullptr) {
        return -1;
    }
    // CLASSES: session dates
    if (ready_session_date_classes(module) < 0) {
        return -1;
    }
    // CLASSES: session date-times
    if (ready_session_datetime_class(module) < 0) {
        return -1;
    }
    // CLASSES: auctions, breaks and profiles
    if (ready_profile_classes(module) < 0) {
        return -1;
    }

    // Bound as a module attribute because bind_enums looks for it there.
    Ref enum_module = Ref::steal(PyImport_ImportModule("enum"));
    if (!enum_module || PyModule_AddObjectRef(module, "enum", enum_module.get()) < 0) {
        return -1;
    }
    if (runtime::bind_from(module, "datetime", "timezone") < 0 ||
        runtime::bind_from(module, kPackageName, "LOGGER") < 0) {
        return -1;
    }

    // Must succeed before the profile objects below are made over the library's profiles. The
    // nonzero status is turned into an ImportError here, so loading stops.
    if (c_ex_profile_promote_globals() != 0) {
        PyErr_SetString(PyExc_ImportError, kProfileLibraryNotReady);
        return -1;
    }

    // bind_enums relies on the "enum" attribute set above.
    if (bind_enums(module) < 0 || PyModule_AddFunctions(module, kModuleFunctions) < 0) {
        return -1;
    }

    // PROFILE OBJECTS: PROFILE follows the active profile through its
    // listener; PROFILE_DEFAULT and PROFILE_CN view the library's two profiles.
    Ref bound = Ref::steal(exchange_profile_new_bound_instance());
    if (!bound) {
        return -1;
    }
    // The variable and the module attribute each hold a reference of their own, beside the one
    // bound drops on return. Assigning venuecal.PROFILE from Python therefore changes only the
    // attribute; C code and importers of the capsule table still see this variable.
    set_profile_variable(PROFILE, bound.get());
    if (PyModule_AddObjectRef(module, "PROFILE", as_object(PROFILE)) < 0) {
        return -1;
    }
    // Passes the address of the library's own profile, so the object is a view of it and not a
    // copy.
    Ref default_profile = Ref::steal(exchange_profile_from_header(&EX_PROFILE_DEFAULT));
    if (!default_profile) {
        return -1;
    }
    set_profile_variable(PROFILE_DEFAULT, default_profile.get());
    if (PyModule_AddObjectRef(module, "PROFILE_DEFAULT", as_object(PROFILE_DEFAULT)) < 0) {
        return -1;
    }
    Ref cn_profile = Ref::steal(exchange_profile_from_header(&EX_PROFILE_CN));
    if (!cn_profile) {
        return -1;
    }
    set_profile_variable(PROFILE_CN, cn_profile.get());
    c_ex_profile_cn_get_calendar();  // the library keeps the calendar; the result is not needed
    if (PyModule_AddObjectRef(module, "PROFILE_CN", as_object(PROFILE_CN)) < 0) {
        return -1;
    }
    return 0;
}

runtime::ModuleDefinition g_definition = runtime::make_module_definition(
    "venuecal", kModuleName, "Trading sessions, session dates and exchange profiles.", exec_venuecal);

}  // namespace
}  // namespace vantorra::exchange_profile

// The import system finds this function by name: PyInit_ followed by the last part of the dotted
// module name. Renaming the module means changing both.
PyMODINIT_FUNC PyInit_venuecal(void) { return vantorra::runtime::init_module<vantorra::exchange_profile::g_definition>(); }
