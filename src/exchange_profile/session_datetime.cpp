// SessionDateTime: one session_datetime_t (a timestamp resolved under the
// active profile) with its time and date parts as live views, re-pointed in
// place by update().
#include "exchange_profile/session_datetime.h"

#include <cstdlib>
#include <cstring>

#include "abi/session_date_objects.h"
#include "abi/session_time_objects.h"
#include "exchange_profile/call_auction_break.h"
#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date_ex.h"
#include "exchange_profile/session_time.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/exports.h"
#include "runtime/owned_record.h"
#include "runtime/pickling.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;

constexpr const char kNoRecord[] = "SessionDateTime has no record";
constexpr const char kFromUnixFailed[] = "c_ex_profile_session_datetime_from_unix failed with err code: %d";
constexpr const char kUpdateFailed[] = "c_ex_profile_session_datetime_update failed with err code: %d";
constexpr uint32_t kNanosecondsPerMicrosecond = 1000;

SessionDateTimeObject *as_datetime(PyObject *object) { return reinterpret_cast<SessionDateTimeObject *>(object); }

// The record, or null with ValueError for an object made by calling the class.
session_datetime_t *required_header(PyObject *object) {
    session_datetime_t *header = as_datetime(object)->header;
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNoRecord);
    }
    return header;
}

PyObject *sdt_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    SessionDateTimeObject *self = as_datetime(object);
    self->methods = &kSessionDateTimeMethods;
    self->header = nullptr;
    self->owner = 0;
    self->time = Py_NewRef(Py_None);
    self->date = Py_NewRef(Py_None);
    return object;
}

// Registers `view`, just made over `part` of self's record, with the record
// keeper: an owner registers its whole block, a view lets the keeper find the
// block that holds the record (records owned outside stay unregistered).
bool attach_part(SessionDateTimeObject *self, PyObject *view, const void *part) {
    return self->owner ? record_keeper::attach_view(view, part, self->header, sizeof(session_datetime_t))
                       : record_keeper::attach_view(view, part);
}

// `view` (a new reference over `part` of self's record, or null) attached to
// the record and stored in `*slot`; -1 with an exception on failure, when the
// slot stays empty. Views are made on first access, which keeps from_unix
// free of two object allocations and their keeper entries.
int store_view(SessionDateTimeObject *self, PyObject **slot, PyObject *view, const void *part) {
    if (view == nullptr) {
        return -1;
    }
    if (!attach_part(self, view, part)) {
        Py_DECREF(view);
        PyErr_NoMemory();
        return -1;
    }
    *slot = view;
    return 0;
}

int sdt_traverse(PyObject *object, visitproc visit, void *arg) noexcept {
    Py_VISIT(as_datetime(object)->time);
    Py_VISIT(as_datetime(object)->date);
    return 0;
}

int sdt_clear(PyObject *object) noexcept {
    Py_XSETREF(as_datetime(object)->time, Py_NewRef(Py_None));
    Py_XSETREF(as_datetime(object)->date, Py_NewRef(Py_None));
    return 0;
}

void sdt_dealloc(PyObject *object) noexcept {
    PyObject_GC_UnTrack(object);
    SessionDateTimeObject *self = as_datetime(object);
    record_keeper::release_record(self);
    Py_CLEAR(self->time);
    Py_CLEAR(self->date);
    Py_TYPE(object)->tp_free(object);
}

// A double argument as a C double parameter converts it (float() rules).
int double_argument(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    double *out) {
    PyObject *value;
    if (nargs == 1 && kwnames == nullptr) {
        value = args[0];
    } else {
        static const char *const names[] = {"unix_ts"};
        const runtime::Signature signature{function, names, 1, 1, 1};
        if (runtime::parse_arguments(signature, args, nargs, kwnames, &value) < 0) {
            return -1;
        }
    }
    return runtime::to_double(value, out);
}

// A zeroed record, or none with MemoryError "Failed to allocate buffer for
// <str(cls)>".
runtime::HeapRecord<session_datetime_t> new_record(PyObject *cls) {
    runtime::HeapRecord<session_datetime_t> record = runtime::new_heap_record<session_datetime_t>();
    if (!record) {
        PyErr_Format(PyExc_MemoryError, "Failed to allocate buffer for %S", cls);
    }
    return record;
}

// A new SessionDateTime over `header` (not null) with its view slots empty,
// not yet known to the record keeper. Owner 1 hands the record over, also when
// this fails. Null with an exception on failure.
SessionDateTimeObject *wrap_record(session_datetime_t *header, int32_t owner) {
    runtime::HeapRecord<session_datetime_t> owned(owner ? header : nullptr);
    // Every field is set below, so the object need not be zeroed first.
    SessionDateTimeObject *self = PyObject_GC_New(SessionDateTimeObject, &SessionDateTimeType);
    if (self == nullptr) {
        return nullptr;
    }
    owned.release();  // the object's now
    self->methods = &kSessionDateTimeMethods;
    self->header = header;
    self->owner = owner;
    self->time = nullptr;
    self->date = nullptr;
    PyObject_GC_Track(self);
    return self;
}

// -- Class methods ------------------------------------------------------------

PyObject *sdt_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    double unix_ts;
    if (double_argument("from_unix", args, nargs, kwnames, &unix_ts) < 0) {
        return nullptr;
    }
    runtime::HeapRecord<session_datetime_t> record = new_record(cls);
    if (!record) {
        return nullptr;
    }
    int code = c_ex_profile_session_datetime_from_unix(unix_ts, record.get());
    if (code != 0) {
        PyErr_Format(PyExc_RuntimeError, kFromUnixFailed, code);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(wrap_record(record.release(), 1));
}

// cls.method(argument) of one of the module's classes, checked to be `type`.
PyObject *call_factory(PyTypeObject *type, const char *method, PyObject *argument) {
    if (argument == nullptr) {
        return nullptr;
    }
    PyObject *result = PyObject_CallMethod(reinterpret_cast<PyObject *>(type), method, "O", argument);
    if (result != nullptr && !PyObject_TypeCheck(result, type)) {
        PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", type->tp_name, Py_TYPE(result)->tp_name);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject *sdt_from_pydatetime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"t"};
    static const runtime::Signature signature{"from_pydatetime", names, 1, 1, 1};
    PyObject *t;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, &t) < 0 ||
        runtime::check_argument_type(t, g_datetime_api->DateTimeType, true, "t") < 0) {
        return nullptr;
    }
    // Both parts are read before the record exists, so a failure (None has no
    // time()) leaves nothing to free. The wall-clock fields count; tzinfo does not.
    Ref wall_time = Ref::steal(PyObject_CallMethod(t, "time", nullptr));
    Ref time_part = Ref::steal(call_factory(&SessionTimeType, "from_pytime", wall_time.get()));
    if (!time_part) {
        return nullptr;
    }
    Ref wall_date = Ref::steal(PyObject_CallMethod(t, "date", nullptr));
    Ref date_part = Ref::steal(call_factory(&SessionDateExType, "from_pydate", wall_date.get()));
    if (!date_part) {
        return nullptr;
    }
    const session_time_t *time = reinterpret_cast<SessionTimeObject *>(time_part.get())->header;
    const session_date_t *date = reinterpret_cast<SessionDateExObject *>(date_part.get())->header;
    if (time == nullptr || date == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNoRecord);
        return nullptr;
    }
    runtime::HeapRecord<session_datetime_t> record = new_record(cls);
    if (!record) {
        return nullptr;
    }
    std::memcpy(&record->time, time, sizeof(session_time_t));
    std::memcpy(&record->date, date, sizeof(session_date_t));
    return reinterpret_cast<PyObject *>(wrap_record(record.release(), 1));  // timestamp, ts and ordinal stay 0
}

// -- Instance methods ---------------------------------------------------------

// The time zone of the object in PROFILE, or None while PROFILE is not a
// profile yet. Borrowed reference.
PyObject *profile_time_zone() {
    PyObject *profile = as_object(PROFILE);
    if (profile == nullptr || profile == Py_None || PROFILE->time_zone == nullptr) {
        return Py_None;
    }
    return PROFILE->time_zone;
}

PyObject *sdt_to_pydatetime(PyObject *object, PyObject *) noexcept {
    const session_datetime_t *record = required_header(object);
    if (record == nullptr) {
        return nullptr;
    }
    const session_date_t &date = record->date;
    const session_time_t &time = record->time;
    return g_datetime_api->DateTime_FromDateAndTime(
        date.year, date.month, date.day, time.hour, time.minute, time.second,
        static_cast<int>(time.nanosecond / kNanosecondsPerMicrosecond), profile_time_zone(),
        g_datetime_api->DateTimeType);
}

// The fork holds the record through the keeper like a view, so an owner whose
// views were never asked for registers its block now.
PyObject *sdt_fork(PyObject *object, PyObject *) noexcept {
    session_datetime_t *record = required_header(object);
    if (record == nullptr) {
        return nullptr;
    }
    SessionDateTimeObject *fork = wrap_record(record, 0);
    if (fork == nullptr) {
        return nullptr;
    }
    if (!attach_part(as_datetime(object), reinterpret_cast<PyObject *>(fork), record)) {
        Py_DECREF(fork);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(fork);
}

PyObject *sdt_update(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    double unix_ts;
    if (double_argument("update", args, nargs, kwnames, &unix_ts) < 0) {
        return nullptr;
    }
    // A record-less object fails like any other refused timestamp.
    int code = c_ex_profile_session_datetime_update(as_datetime(object)->header, unix_ts);
    if (code != 0) {
        PyErr_Format(PyExc_RuntimeError, kUpdateFailed, code);
        return nullptr;
    }
    return Py_NewRef(object);
}

// -- Protocols ----------------------------------------------------------------

PyObject *sdt_repr(PyObject *object) noexcept {
    const session_datetime_t *record = required_header(object);
    if (record == nullptr) {
        return nullptr;
    }
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        return nullptr;
    }
    const session_date_t &date = record->date;
    const session_time_t &time = record->time;
    // "YYYY-MM-DD HH:MM:SS.ffffff": at most 5 + 4 * 4 + 7 + 1 characters for
    // 16-bit year and 8-bit clock fields.
    char text[40];
    int length = PyOS_snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{date.year},
                               unsigned{date.month}, unsigned{date.day}, unsigned{time.hour},
                               unsigned{time.minute}, unsigned{time.second});
    if (time.nanosecond != 0 && length > 0) {
        PyOS_snprintf(text + length, sizeof text - length, ".%06u", time.nanosecond / kNanosecondsPerMicrosecond);
    }
    return PyUnicode_FromFormat("<%U>(%s)", name.get(), text);
}

PyObject *sdt_get_timestamp(PyObject *object, void *) noexcept {
    const session_datetime_t *record = required_header(object);
    return record != nullptr ? PyFloat_FromDouble(record->timestamp) : nullptr;
}

PyObject *sdt_get_ts(PyObject *object, void *) noexcept {
    const session_datetime_t *record = required_header(object);
    return record != nullptr ? PyFloat_FromDouble(record->ts) : nullptr;
}

PyObject *sdt_get_ordinal(PyObject *object, void *) noexcept {
    const session_datetime_t *record = required_header(object);
    return record != nullptr ? PyLong_FromUnsignedLong(record->ordinal) : nullptr;
}

// An empty slot means "not made yet" (only objects with a record have one).
PyObject *sdt_get_time(PyObject *object, void *) noexcept {
    SessionDateTimeObject *self = as_datetime(object);
    if (self->time == nullptr) {
        PyObject *view = session_time_from_header(&self->header->time, 0);
        if (store_view(self, &self->time, view, &self->header->time) < 0) {
            return nullptr;
        }
    }
    return Py_NewRef(self->time);
}

PyObject *sdt_get_date(PyObject *object, void *) noexcept {
    SessionDateTimeObject *self = as_datetime(object);
    if (self->date == nullptr) {
        PyObject *view = reinterpret_cast<PyObject *>(session_date_ex_from_header(&self->header->date, 0));
        if (store_view(self, &self->date, view, &self->header->date) < 0) {
            return nullptr;
        }
    }
    return Py_NewRef(self->date);
}

// -- Tables -------------------------------------------------------------------

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kSessionDateTimeMethodDefs[] = {
    {"from_unix", runtime::as_method(sdt_from_unix), kFast | METH_CLASS,
     "SessionDateTime.from_unix(cls, double unix_ts)"},
    {"from_pydatetime", runtime::as_method(sdt_from_pydatetime), kFast | METH_CLASS,
     "SessionDateTime.from_pydatetime(cls, datetime t)"},
    {"to_pydatetime", runtime::as_method(sdt_to_pydatetime), METH_NOARGS, "SessionDateTime.to_pydatetime(self)"},
    {"fork", runtime::as_method(sdt_fork), METH_NOARGS, "SessionDateTime.fork(self)"},
    {"update", runtime::as_method(sdt_update), kFast, "SessionDateTime.update(self, double unix_ts)"},
    runtime::kRefuseReduceHeader,
    runtime::kRefuseSetstateHeader,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kSessionDateTimeProperties[] = {
    {"timestamp", sdt_get_timestamp, nullptr, nullptr, nullptr},
    {"ts", sdt_get_ts, nullptr, nullptr, nullptr},
    {"ordinal", sdt_get_ordinal, nullptr, nullptr, nullptr},
    {"time", sdt_get_time, nullptr, nullptr, nullptr},
    {"date", sdt_get_date, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

SessionDateTimeMethods kSessionDateTimeMethods = {
    .c_from_header = [](session_datetime_t *header, int32_t owner) noexcept {
        return reinterpret_cast<SessionDateTimeObject *>(session_datetime_from_header(header, owner));
    },
};

// Calling the class makes an object without a record; the arguments are not
// looked at (object.__init__ lets them through because tp_new is replaced).
PyTypeObject SessionDateTimeType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionDateTime",
    .tp_basicsize = sizeof(SessionDateTimeObject),
    .tp_dealloc = sdt_dealloc,
    .tp_repr = sdt_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = sdt_traverse,
    .tp_clear = sdt_clear,
    .tp_methods = kSessionDateTimeMethodDefs,
    .tp_getset = kSessionDateTimeProperties,
    .tp_new = sdt_new,
};

PyObject *session_datetime_from_header(session_datetime_t *header, int32_t owner) noexcept {
    if (header == nullptr) {
        return sdt_new(&SessionDateTimeType, nullptr, nullptr);
    }
    SessionDateTimeObject *self = wrap_record(header, owner);
    if (self != nullptr && !owner && !record_keeper::attach_view(self, header)) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(self);
}

int ready_session_datetime_class(PyObject *module) {
    return runtime::ready_type(module, &SessionDateTimeType, &kSessionDateTimeMethods, "SessionDateTime");
}

}  // namespace vantorra::exchange_profile
