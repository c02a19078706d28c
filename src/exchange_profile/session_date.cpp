// SessionDate: a datetime.date subclass whose calendar arithmetic, ordinals,
// comparisons, hash and session type work on a session record, while what it
// inherits from datetime.date works on the date part.
#include "exchange_profile/session_date.h"

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/session_date_ex.h"
#include "exchange_profile/session_date_range.h"
#include "exchange_profile/session_date_shared.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/owned_record.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {

using runtime::Ref;
using runtime::Signature;

namespace {

SessionDateObject *as_date(PyObject *object) { return reinterpret_cast<SessionDateObject *>(object); }
PyObject *as_object(SessionDateObject *object) { return reinterpret_cast<PyObject *>(object); }

struct SessionDateTraits {
    using Object = SessionDateObject;
    static constexpr const char kName[] = "SessionDate";
    static constexpr SessionDateMethods *c_methods = &kSessionDateMethods;
    static constexpr bool kZeroDaysIsView = true;  // add_days(0) is fork()
    static constexpr bool kTracked = true;
    static constexpr auto from_header = session_date_from_header;

    static bool check(PyObject *object) { return is_session_date(object); }

    // Every operation on the record binds an unbound object first.
    static int record(SessionDateObject *self, session_date_t **out) {
        *out = session_date_bound_header(self);
        return *out != nullptr ? 0 : -1;
    }
    // Gives the same record as `record`, handed back directly instead of through an out-parameter.
    // Null means binding failed and an exception is set.
    static session_date_t *required_record(SessionDateObject *self) { return session_date_bound_header(self); }

    // An unbound object shows its date part.
    static PyObject *repr_without_record(PyObject *object) {
        // Each step runs only if the one before it succeeded, so a failure leaves its own
        // exception in place and returns null. An unbound object dated 5 March 2024 reads
        // `<SessionDate Unbound>(2024-03-05)`, and a subclass shows its own name.
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
        Ref iso = name ? Ref::steal(PyObject_CallMethod(object, "isoformat", nullptr)) : Ref();
        return iso ? PyUnicode_FromFormat("<%U Unbound>(%S)", name.get(), iso.get()) : nullptr;
    }

    // The properties show the record, or an unbound object's date part
    // without binding it.
    static int shown_date(SessionDateObject *self, session_date_t *out) {
        // Reading the fields cannot fail, so the result is 0 whether or not there is a record.
        read_date_fields(as_object(self), out);
        return 0;
    }

    // Every factory makes the exact class.
    static PyObject *adopt(PyTypeObject *, session_date_t *record) {
        // Passing 1 as owner hands the record over for good: `session_date_from_header` frees it
        // if the object cannot be made, so the caller must not free it again.
        return as_object(session_date_from_header(record, 1));
    }
    static PyObject *from_pydate(PyTypeObject *cls, PyObject *dt) {
        return as_object(session_date_from_pydate(cls, dt));
    }

    // A signed machine word.
    static int day_count(PyObject *value, int64_t *days) {
        // Integers and objects with `__index__` are accepted. Naming OverflowError makes a count
        // beyond Py_ssize_t raise instead of being clipped to the nearest limit. Since -1 is both
        // a real count and the error mark, only a pending exception tells them apart: a plain -1
        // gets through and is stored.
        Py_ssize_t count = PyNumber_AsSsize_t(value, PyExc_OverflowError);
        if (count == -1 && PyErr_Occurred()) {
            return -1;
        }
        *days = count;
        return 0;
    }
};

using Shared = SessionDateShared<SessionDateTraits>;

// -- Object lifecycle --------------------------------------------------------

PyObject *sd_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    // datetime.date's own constructor checks the arguments and fills the date part, which nothing
    // in this file changes afterwards. Later changes, such as `override`, go to the record alone.
    PyObject *object = g_datetime_api->DateType->tp_new(type, args, kwargs);
    if (object == nullptr) {
        return nullptr;
    }
    // The object starts unbound, with no record and no ownership. Normally `sd_init` attaches a
    // record straight after; if `__init__` never runs, the first operation that needs a record
    // makes one through `session_date_sync`.
    Shared::init_fields(object, nullptr, 0);
    return object;
}

// Builds the record that goes with the date part made by `sd_new`. A second `__init__` replaces
// the record only: an object created for 2 January and initialised again with 3 January has a
// record for the 3rd and a date part still on the 2nd.
int sd_init(PyObject *object, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"year", "month", "day"};
    static const Signature signature{"__init__", names, 3, 3, 3};
    PyObject *values[3];
    if (runtime::parse_init_arguments(signature, args, kwargs, values) < 0) {
        return -1;
    }
    uint16_t year;
    uint8_t month, day;
    // Conversions run left to right and stop at the first failure, before a record has been
    // allocated, so there is nothing to free on this path.
    if (runtime::to_uint16(values[0], &year) < 0 || runtime::to_uint8(values[1], &month) < 0 ||
        runtime::to_uint8(values[2], &day) < 0) {
        return -1;
    }
    session_date_t *header = c_ex_profile_session_date_new(year, month, day);
    // The new record is allocated before the old one is given up. If allocation fails, the object
    // keeps the record it had.
    if (header == nullptr) {
        raise_allocation_failure(Py_TYPE(object));
        return -1;
    }
    SessionDateObject *self = as_date(object);
    record_keeper::release_record(self);  // a repeated __init__ gives up the previous record
    self->header = header;
    // Marks the record as this object's own, since it was allocated just above and nobody else
    // holds it.
    self->owner = 1;
    return 0;
}

// No Python references of its own; the date part holds none either.
int sd_traverse(PyObject *, visitproc, void *) noexcept { return 0; }
int sd_clear(PyObject *) noexcept { return 0; }

// -- Protocols ----------------------------------------------------------------

Py_hash_t sd_hash(PyObject *object) noexcept {
    // Hashing does not bind. An unbound object gets datetime.date's hash of its date part, while a
    // bound one uses the ordinal of its record.
    SessionDateObject *self = as_date(object);
    if (self->header == nullptr) {
        return g_datetime_api->DateType->tp_hash(object);
    }
    return static_cast<Py_hash_t>(c_ex_profile_date_to_ordinal(self->header));
}

// -- Instance methods ---------------------------------------------------------------

PyObject *sd_override(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"dt"};
    PyObject *dt;
    if (parse_one("override", names, args, nargs, kwnames, &dt) < 0 || check_date_argument(dt, "dt") < 0) {
        return nullptr;
    }
    // An unbound object is bound here first, because the new date is written into an existing
    // record. The record keeps its address, so whatever else points to it sees the new date too.
    // The date part stays as it was.
    session_date_t *header = session_date_bound_header(as_date(object));
    if (header == nullptr) {
        return nullptr;
    }
    session_date_t fields;
    // The new date is copied into a local before the record is written, so the values passed on do
    // not depend on the record being changed.
    read_date_fields(dt, &fields);
    int code = c_ex_profile_session_date_init(header, fields.year, fields.month, fields.day);
    if (code != 0) {
        return raise_routine_failure("c_ex_profile_session_date_init", code);
    }
    // Returns the object itself with a new reference, not a copy, so calls can be chained.
    return Py_NewRef(object);
}

// -- Properties --------------------------------------------------------------

PyObject *sd_get_addr(PyObject *object, void *) noexcept {
    // Reading the address does not bind the object, so an unbound one gives `0x0`. In the format,
    // `#` adds the prefix and `x` picks lower-case hex; an address of 255 would read `0xff`.
    Ref address = Ref::steal(PyLong_FromVoidPtr(as_date(object)->header));
    Ref spec = Ref::steal(PyUnicode_FromString("#0x"));
    return address && spec ? PyObject_Format(address.get(), spec.get()) : nullptr;
}

// -- Tables -------------------------------------------------------------------

PyMethodDef kSessionDateMethodDefs[] = {
    VANTORRA_SESSION_DATE_CLASS_METHOD_ROWS("SessionDate", " -> SessionDate", Shared),
    {"override", runtime::as_method(sd_override), kFastWithKeywords,
     "SessionDate.override(self, date dt) -> SessionDate"},
    VANTORRA_SESSION_DATE_RECORD_METHOD_ROWS("SessionDate", Shared),
    {"timestamp", runtime::as_method(Shared::timestamp), METH_NOARGS, "SessionDate.timestamp(self) -> double"},
    {"fork", runtime::as_method(Shared::fork_method), METH_NOARGS, "SessionDate.fork(self) -> SessionDate"},
    VANTORRA_SESSION_DATE_COPY_METHOD_ROWS("SessionDate", Shared),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kSessionDateProperties[] = {
    VANTORRA_SESSION_DATE_GETSET_ROWS(Shared),
    {"addr", sd_get_addr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Subtraction is the one number slot set here. PyType_Ready fills slots left null from the base
// type, datetime.date.
PyNumberMethods kSessionDateNumberMethods = {
    .nb_subtract = Shared::nb_subtract,
};

}  // namespace

// The base is not set here, because datetime's type is known only once its C API has been loaded;
// `ready_session_date_classes` fills it in. Comparison and hash are both given, as Python inherits
// that pair only when neither is set. The collector flag, PyType_GenericAlloc and PyObject_GC_Del
// belong together: memory allocated with a collector header must be freed by the matching call.
PyTypeObject SessionDateType = {
    VANTORRA_SESSION_DATE_TYPE_HEAD("SessionDate", Shared),
    .tp_as_number = &kSessionDateNumberMethods,
    .tp_hash = sd_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDate(uint16_t year, uint8_t month, uint8_t day)",
    .tp_traverse = sd_traverse,
    .tp_clear = sd_clear,
    .tp_richcompare = Shared::richcompare,
    .tp_methods = kSessionDateMethodDefs,
    .tp_getset = kSessionDateProperties,
    .tp_init = sd_init,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = sd_new,
    .tp_free = PyObject_GC_Del,
};

SessionDateMethods kSessionDateMethods = {
    .c_from_header = session_date_from_header,
    .c_sync = session_date_sync,
    .fork = Shared::fork,
};

// Wraps a record in an object of the exact class. With a nonzero owner the function takes the
// record on every path, failures included; with 0 it never frees it. A null record raises
// ValueError.
SessionDateObject *session_date_from_header(session_date_t *header, int owner) noexcept {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDate has no record");
        return nullptr;
    }
    // Holds an owned record until the object exists, so that the early return below frees it. For
    // a borrowed record the guard is empty.
    runtime::HeapRecord<session_date_t> owned(owner ? header : nullptr);
    // The standard date constructor alone: it validates the date part and runs
    // no initialiser.
    PyObject *object = g_datetime_api->Date_FromDate(header->year, header->month, header->day, &SessionDateType);
    if (object == nullptr) {
        return nullptr;
    }
    owned.release();  // the object's now
    return Shared::init_fields(object, header, owner);
}

// Copies the date part into the record, creating the record if there is none. The direction
// matters on a bound object: if the date part is 2 January and `override` moved the record to the
// 5th, a sync puts the record back on the 2nd. `session_date_bound_header` therefore calls this
// only when there is no record.
session_date_t *session_date_sync(SessionDateObject *self) noexcept {
    PyObject *object = as_object(self);
    // The casts lose nothing, since datetime.date keeps years within 1 to 9999 and months and days
    // well below 256.
    auto year = static_cast<uint16_t>(PyDateTime_GET_YEAR(object));
    auto month = static_cast<uint8_t>(PyDateTime_GET_MONTH(object));
    auto day = static_cast<uint8_t>(PyDateTime_GET_DAY(object));
    if (self->header != nullptr) {
        self->header->year = year;
        self->header->month = month;
        self->header->day = day;
        return self->header;
    }
    session_date_t *header = c_ex_profile_session_date_new(year, month, day);
    // On failure neither field has been touched, so the object stays unbound and a later call can
    // try again.
    if (header == nullptr) {
        return raise_allocation_failure(Py_TYPE(object));
    }
    self->header = header;
    self->owner = 1;
    return header;
}

SessionDateObject *session_date_from_pydate(PyTypeObject *cls, PyObject *dt) {
    if (check_date_argument(dt, "dt") < 0) {
        return nullptr;
    }
    session_date_t fields;
    // For a SessionDate with a record, the new object copies the record's date, not the date part.
    // The two objects do not share a record.
    read_date_fields(dt, &fields);
    session_date_t *header = c_ex_profile_session_date_new(fields.year, fields.month, fields.day);
    if (header == nullptr) {
        return raise_allocation_failure(cls);
    }
    return session_date_from_header(header, 1);
}

int ready_session_date_classes(PyObject *module) {
    // Must come before the type is readied, because PyType_Ready takes inherited slots and the
    // method resolution order from the base. The chain below stops at the first class that fails,
    // leaving its exception set.
    SessionDateType.tp_base = g_datetime_api->DateType;
    if (Shared::ready(module, &SessionDateType) < 0 || ready_session_date_ex(module) < 0 ||
        ready_session_date_range(module) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::exchange_profile
