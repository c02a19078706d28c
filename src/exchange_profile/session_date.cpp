// SessionDate: a datetime.date subclass whose calendar arithmetic, ordinals,
// comparisons, hash and session type work on a session record, while what it
// inherits from datetime.date works on the date part.
#include "exchange_profile/session_date.h"

#include <cstdlib>

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/session_date_ex.h"
#include "exchange_profile/session_date_range.h"
#include "exchange_profile/session_init_arguments.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/dispatch.h"
#include "runtime/exports.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"
#include "runtime/texts.h"

namespace vantorra::exchange_profile {

using runtime::Ref;
using runtime::Signature;

namespace {

PyObject *g_fork_name = nullptr;

SessionDateObject *as_date(PyObject *object) { return reinterpret_cast<SessionDateObject *>(object); }
PyObject *as_object(SessionDateObject *object) { return reinterpret_cast<PyObject *>(object); }

// The object gives up its record: an owner hands it to the record keeper
// (freed now, or with the last view), a view drops its registration.
void release_record(SessionDateObject *self) {
    if (self->owner) {
        record_keeper::release_owner(self->header);
    } else {
        record_keeper::release_view(self);
    }
    self->header = nullptr;
    self->owner = 0;
}

// A new owning SessionDate `days` calendar days after (positive) or before
// (negative) `from`. Returns -1 from the routine as null with no exception set,
// so each caller reports it in its own words.
SessionDateObject *shifted(PyTypeObject *type, const session_date_t *from, int64_t days, int *routine_failed) {
    session_date_t *record = new_result_record(type);
    if (record == nullptr) {
        return nullptr;
    }
    // Negated as unsigned, so the most negative count cannot overflow.
    uint64_t magnitude = days > 0 ? static_cast<uint64_t>(days) : 0u - static_cast<uint64_t>(days);
    int code = days > 0 ? c_ex_profile_days_after(from, magnitude, record)
                        : c_ex_profile_days_before(from, magnitude, record);
    if (code != 0) {
        std::free(record);
        *routine_failed = 1;
        return nullptr;
    }
    return session_date_from_header(record, 1);
}

int check_date_argument(PyObject *value, const char *name) {
    return runtime::check_argument_type(value, g_datetime_api->DateType, false, name);
}

// -- Object lifecycle --------------------------------------------------------

PyObject *sd_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    PyObject *object = g_datetime_api->DateType->tp_new(type, args, kwargs);
    if (object == nullptr) {
        return nullptr;
    }
    SessionDateObject *self = as_date(object);
    self->vtab = &g_session_date_methods;
    self->header = nullptr;
    self->owner = 0;
    return object;
}

int sd_init(PyObject *object, PyObject *args, PyObject *kwargs) {
    static const char *const names[] = {"year", "month", "day"};
    static const Signature signature{"__init__", names, 3, 3, 3};
    PyObject *values[3];
    if (parse_init_arguments(signature, args, kwargs, values) < 0) {
        return -1;
    }
    uint16_t year;
    uint8_t month, day;
    if (runtime::to_uint16(values[0], &year) < 0 || runtime::to_uint8(values[1], &month) < 0 ||
        runtime::to_uint8(values[2], &day) < 0) {
        return -1;
    }
    session_date_t *header = c_ex_profile_session_date_new(year, month, day);
    if (header == nullptr) {
        raise_allocation_failure(Py_TYPE(object));
        return -1;
    }
    SessionDateObject *self = as_date(object);
    release_record(self);  // a repeated __init__ gives up the previous record
    self->header = header;
    self->owner = 1;
    return 0;
}

void sd_dealloc(PyObject *object) {
    PyObject_GC_UnTrack(object);
    release_record(as_date(object));
    Py_TYPE(object)->tp_free(object);
}

// No Python references of its own; the date part holds none either.
int sd_traverse(PyObject *, visitproc, void *) { return 0; }
int sd_clear(PyObject *) { return 0; }

// -- Protocols ----------------------------------------------------------------

PyObject *sd_repr(PyObject *object) {
    SessionDateObject *self = as_date(object);
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        return nullptr;
    }
    if (self->header == nullptr) {
        Ref iso = Ref::steal(PyObject_CallMethod(object, "isoformat", nullptr));
        return iso ? PyUnicode_FromFormat("<%U Unbound>(%S)", name.get(), iso.get()) : nullptr;
    }
    char text[16];
    format_date(self->header, text);
    return PyUnicode_FromFormat("<%U>(%s)", name.get(), text);
}

Py_hash_t sd_hash(PyObject *object) {
    SessionDateObject *self = as_date(object);
    if (self->header == nullptr) {
        return g_datetime_api->DateType->tp_hash(object);
    }
    return static_cast<Py_hash_t>(c_ex_profile_date_to_ordinal(self->header));
}

PyObject *sd_richcompare(PyObject *object, PyObject *other, int op) {
    session_date_t *own = session_date_bound_header(as_date(object));
    if (own == nullptr) {
        return nullptr;
    }
    if (is_session_date(other)) {
        session_date_t *theirs = session_date_bound_header(as_date(other));
        return theirs != nullptr ? compare_result(c_ex_profile_date_compare(own, theirs), op) : nullptr;
    }
    if (is_pydate(other)) {
        session_date_t theirs;
        read_date_fields(other, &theirs);
        return compare_result(c_ex_profile_date_compare(own, &theirs), op);
    }
    return raise_operand_type("Can not compare ", object, other);
}

// self - other.
PyObject *subtract(SessionDateObject *self, PyObject *other) {
    session_date_t *own = session_date_bound_header(self);
    if (own == nullptr) {
        return nullptr;
    }
    if (is_session_date(other)) {
        session_date_t *start = session_date_bound_header(as_date(other));
        return start != nullptr ? make_date_range(start, own) : nullptr;
    }
    if (is_pydate(other)) {
        session_date_t start;
        temporary_record(other, &start);
        return make_date_range(&start, own);
    }
    if (is_pytimedelta(other)) {
        int days = PyDateTime_DELTA_GET_DAYS(other);  // seconds and microseconds do not count
        if (days == 0) {
            return session_date_fork(self, 0);
        }
        int routine_failed = 0;
        SessionDateObject *result = shifted(Py_TYPE(self), own, -static_cast<int64_t>(days), &routine_failed);
        if (routine_failed) {
            return raise_out_of_range(as_object(self), "-", other);
        }
        return as_object(result);
    }
    return raise_operand_type("Can not subtract ", as_object(self), other);
}

// other - self, for an `other` that is not a SessionDate.
PyObject *reflected_subtract(SessionDateObject *self, PyObject *other) {
    session_date_t *own = session_date_bound_header(self);
    if (own == nullptr) {
        return nullptr;
    }
    if (is_session_date(other)) {
        session_date_t *end = session_date_bound_header(as_date(other));
        return end != nullptr ? make_date_range(own, end) : nullptr;
    }
    if (is_pydate(other)) {
        session_date_t end;
        temporary_record(other, &end);
        return make_date_range(own, &end);
    }
    return raise_operand_type("Can not subtract ", as_object(self), other);
}

PyObject *sd_subtract(PyObject *left, PyObject *right) {
    if (is_session_date(left)) {
        return subtract(as_date(left), right);
    }
    if (is_session_date(right)) {
        return reflected_subtract(as_date(right), left);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// -- Static and class methods ---------------------------------------------------

PyObject *sd_today(PyObject *cls, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
    static const Signature signature{"today", nullptr, 0, 0, 0};
    if (runtime::parse_arguments(signature, nullptr, nargs, kwnames, nullptr) < 0) {
        return nullptr;
    }
    Ref today = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(g_datetime_api->DateType), "today", nullptr));
    return today ? PyObject_CallMethod(cls, "from_pydate", "O", today.get()) : nullptr;
}

PyObject *sd_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"unix_ts"};
    PyObject *value;
    double unix_ts;
    if (parse_one("from_unix", names, args, nargs, kwnames, &value) < 0 || to_double(value, &unix_ts) < 0) {
        return nullptr;
    }
    session_date_t *header = new_result_record(reinterpret_cast<PyTypeObject *>(cls));
    if (header == nullptr) {
        return nullptr;
    }
    int code = c_ex_profile_session_date_from_unix(unix_ts, header);
    if (code != 0) {
        std::free(header);
        return raise_routine_failure("c_ex_profile_session_date_from_unix", code);
    }
    return as_object(session_date_from_header(header, 1));
}

PyObject *sd_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"ordinal"};
    PyObject *value;
    uint32_t ordinal;
    if (parse_one("from_ordinal", names, args, nargs, kwnames, &value) < 0 || runtime::to_uint32(value, &ordinal) < 0) {
        return nullptr;
    }
    session_date_t *header = new_result_record(reinterpret_cast<PyTypeObject *>(cls));
    if (header == nullptr) {
        return nullptr;
    }
    int code = c_ex_profile_date_from_ordinal(ordinal, header);  // the day type stays 0
    if (code != 0) {
        std::free(header);
        return raise_routine_failure("c_ex_profile_date_from_ordinal", code);
    }
    return as_object(session_date_from_header(header, 1));
}

PyObject *sd_from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"dt"};
    PyObject *value;
    if (parse_one("from_pydate", names, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    return as_object(session_date_from_pydate(reinterpret_cast<PyTypeObject *>(cls), value));
}

PyObject *sd_fromisocalendar(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"year", "week", "weekday"};
    static const Signature signature{"fromisocalendar", names, 3, 3, 3};
    PyObject *values[3];
    int year, week, weekday;
    if (runtime::parse_arguments(signature, args, nargs, kwnames, values) < 0 || to_int(values[0], &year) < 0 ||
        to_int(values[1], &week) < 0 || to_int(values[2], &weekday) < 0) {
        return nullptr;
    }
    Ref date = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(g_datetime_api->DateType),
                                              "fromisocalendar", "iii", year, week, weekday));
    return date ? PyObject_CallMethod(cls, "from_pydate", "O", date.get()) : nullptr;
}

PyObject *sd_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"date_str"};
    PyObject *text;
    if (parse_one("fromisoformat", names, args, nargs, kwnames, &text) < 0) {
        return nullptr;
    }
    if (text != Py_None && !PyUnicode_CheckExact(text)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kIncorrectType, "date_str", "str", Py_TYPE(text)->tp_name);
        return nullptr;
    }
    Ref date = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(g_datetime_api->DateType),
                                              "fromisoformat", "O", text));
    return date ? PyObject_CallMethod(cls, "from_pydate", "O", date.get()) : nullptr;
}

// -- Instance methods ---------------------------------------------------------------

PyObject *sd_override(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"dt"};
    PyObject *dt;
    if (parse_one("override", names, args, nargs, kwnames, &dt) < 0 || check_date_argument(dt, "dt") < 0) {
        return nullptr;
    }
    session_date_t *header = session_date_bound_header(as_date(object));
    if (header == nullptr) {
        return nullptr;
    }
    session_date_t fields;
    read_date_fields(dt, &fields);
    int code = c_ex_profile_session_date_init(header, fields.year, fields.month, fields.day);
    if (code != 0) {
        return raise_routine_failure("c_ex_profile_session_date_init", code);
    }
    return Py_NewRef(object);
}

PyObject *sd_to_pydate(PyObject *object, PyObject *) {
    session_date_t *header = session_date_bound_header(as_date(object));
    return header != nullptr ? make_pydate(*header) : nullptr;
}

PyObject *sd_to_ordinal(PyObject *object, PyObject *) {
    session_date_t *header = session_date_bound_header(as_date(object));
    return header != nullptr ? PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(header)) : nullptr;
}

PyObject *sd_add_days(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"days"};
    PyObject *value;
    if (parse_one("add_days", names, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    Py_ssize_t days = PyNumber_AsSsize_t(value, PyExc_OverflowError);
    if (days == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    SessionDateObject *self = as_date(object);
    session_date_t *header = session_date_bound_header(self);
    if (header == nullptr) {
        return nullptr;
    }
    if (days == 0) {
        return session_date_fork(self, 0);
    }
    int routine_failed = 0;
    SessionDateObject *result = shifted(Py_TYPE(object), header, days, &routine_failed);
    if (routine_failed) {
        return raise_routine_failure(days > 0 ? "c_ex_profile_days_after" : "c_ex_profile_days_before", -1);
    }
    return as_object(result);
}

PyObject *sd_is_valid(PyObject *object, PyObject *) {
    session_date_t *header = session_date_bound_header(as_date(object));
    return header != nullptr ? PyBool_FromLong(c_ex_profile_date_is_valid(header)) : nullptr;
}

PyObject *sd_is_weekend(PyObject *object, PyObject *) {
    session_date_t *header = session_date_bound_header(as_date(object));
    if (header == nullptr) {
        return nullptr;
    }
    uint32_t ordinal = c_ex_profile_date_to_ordinal(header);
    uint32_t weekday = (ordinal - 1) % 7;  // 0001-01-01 (ordinal 1) is a Monday
    return PyBool_FromLong(ordinal != 0 && weekday >= 5);
}

PyObject *sd_timestamp(PyObject *object, PyObject *) {
    session_date_t *header = session_date_bound_header(as_date(object));
    return header != nullptr ? PyFloat_FromDouble(c_ex_profile_session_date_to_unix(header)) : nullptr;
}

PyObject *sd_fork(PyObject *object, PyObject *) { return session_date_fork(as_date(object), 1); }

PyObject *sd_copy(PyObject *object, PyObject *) { return session_date_fork(as_date(object), 0); }

PyObject *sd_deepcopy(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"memo"};
    PyObject *memo;
    if (parse_one("__deepcopy__", names, args, nargs, kwnames, &memo) < 0) {
        return nullptr;
    }
    session_date_t *copy = new_result_record(Py_TYPE(object));
    if (copy == nullptr) {
        return nullptr;
    }
    session_date_t *header = session_date_bound_header(as_date(object));
    if (header == nullptr) {
        std::free(copy);
        return nullptr;
    }
    *copy = *header;
    return as_object(session_date_from_header(copy, 1));
}

PyObject *sd_reduce(PyObject *object, PyObject *) {
    Ref factory = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(object)), "from_pydate"));
    if (!factory) {
        return nullptr;
    }
    Ref date = Ref::steal(sd_to_pydate(object, nullptr));
    return date ? Py_BuildValue("(O(O))", factory.get(), date.get()) : nullptr;
}

// -- Properties --------------------------------------------------------------

PyObject *sd_get_year(PyObject *object, void *) {
    SessionDateObject *self = as_date(object);
    return PyLong_FromLong(self->header != nullptr ? self->header->year : PyDateTime_GET_YEAR(object));
}

PyObject *sd_get_month(PyObject *object, void *) {
    SessionDateObject *self = as_date(object);
    return PyLong_FromLong(self->header != nullptr ? self->header->month : PyDateTime_GET_MONTH(object));
}

PyObject *sd_get_day(PyObject *object, void *) {
    SessionDateObject *self = as_date(object);
    return PyLong_FromLong(self->header != nullptr ? self->header->day : PyDateTime_GET_DAY(object));
}

PyObject *sd_get_session_type(PyObject *object, void *) {
    session_date_t *header = session_date_bound_header(as_date(object));
    return header != nullptr ? enum_member("SessionType", header->session_type) : nullptr;
}

PyObject *sd_get_addr(PyObject *object, void *) {
    Ref address = Ref::steal(PyLong_FromVoidPtr(as_date(object)->header));
    Ref spec = Ref::steal(PyUnicode_FromString("#0x"));
    return address && spec ? PyObject_Format(address.get(), spec.get()) : nullptr;
}

// -- Tables -------------------------------------------------------------------

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef sd_methods[] = {
    {"is_leap_year", runtime::as_method(py_is_leap_year), kFast | METH_STATIC,
     "SessionDate.is_leap_year(uint16_t year) -> bool"},
    {"days_in_month", runtime::as_method(py_days_in_month), kFast | METH_STATIC,
     "SessionDate.days_in_month(uint16_t year, uint8_t month) -> int"},
    {"today", runtime::as_method(sd_today), kFast | METH_CLASS, "SessionDate.today(cls) -> SessionDate"},
    {"unix_to_ordinal", runtime::as_method(py_unix_to_ordinal), kFast | METH_CLASS,
     "SessionDate.unix_to_ordinal(cls, double unix_ts) -> uint32_t"},
    {"from_unix", runtime::as_method(sd_from_unix), kFast | METH_CLASS,
     "SessionDate.from_unix(cls, double unix_ts) -> SessionDate"},
    {"from_ordinal", runtime::as_method(sd_from_ordinal), kFast | METH_CLASS,
     "SessionDate.from_ordinal(cls, uint32_t ordinal) -> SessionDate"},
    {"from_pydate", runtime::as_method(sd_from_pydate), kFast | METH_CLASS,
     "SessionDate.from_pydate(cls, date dt) -> SessionDate"},
    {"fromisocalendar", runtime::as_method(sd_fromisocalendar), kFast | METH_CLASS,
     "SessionDate.fromisocalendar(cls, int year, int week, int weekday) -> SessionDate"},
    {"fromisoformat", runtime::as_method(sd_fromisoformat), kFast | METH_CLASS,
     "SessionDate.fromisoformat(cls, str date_str) -> SessionDate"},
    {"override", runtime::as_method(sd_override), kFast, "SessionDate.override(self, date dt) -> SessionDate"},
    {"to_pydate", sd_to_pydate, METH_NOARGS, "SessionDate.to_pydate(self) -> date"},
    {"to_ordinal", sd_to_ordinal, METH_NOARGS, "SessionDate.to_ordinal(self) -> uint32_t"},
    {"add_days", runtime::as_method(sd_add_days), kFast, "SessionDate.add_days(self, Py_ssize_t days) -> SessionDate"},
    {"is_valid", sd_is_valid, METH_NOARGS, "SessionDate.is_valid(self) -> bool"},
    {"is_weekend", sd_is_weekend, METH_NOARGS, "SessionDate.is_weekend(self) -> bool"},
    {"timestamp", sd_timestamp, METH_NOARGS, "SessionDate.timestamp(self) -> double"},
    {"fork", sd_fork, METH_NOARGS, "SessionDate.fork(self) -> SessionDate"},
    {"__copy__", sd_copy, METH_NOARGS, "SessionDate.__copy__(self) -> SessionDate"},
    {"__deepcopy__", runtime::as_method(sd_deepcopy), kFast, "SessionDate.__deepcopy__(self, memo) -> SessionDate"},
    {"__reduce__", sd_reduce, METH_NOARGS, "SessionDate.__reduce__(self)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef sd_getset[] = {
    {"year", sd_get_year, nullptr, nullptr, nullptr},
    {"month", sd_get_month, nullptr, nullptr, nullptr},
    {"day", sd_get_day, nullptr, nullptr, nullptr},
    {"session_type", sd_get_session_type, nullptr, nullptr, nullptr},
    {"addr", sd_get_addr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods sd_as_number = {
    .nb_subtract = sd_subtract,
};

}  // namespace

PyTypeObject SessionDateType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionDate",
    .tp_basicsize = sizeof(SessionDateObject),
    .tp_dealloc = sd_dealloc,
    .tp_repr = sd_repr,
    .tp_as_number = &sd_as_number,
    .tp_hash = sd_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDate(uint16_t year, uint8_t month, uint8_t day)",
    .tp_traverse = sd_traverse,
    .tp_clear = sd_clear,
    .tp_richcompare = sd_richcompare,
    .tp_methods = sd_methods,
    .tp_getset = sd_getset,
    .tp_init = sd_init,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = sd_new,
    .tp_free = PyObject_GC_Del,
};

SessionDateMethods g_session_date_methods = {
    .c_from_header = session_date_from_header,
    .c_sync = session_date_sync,
    .fork = session_date_fork,
};

SessionDateObject *session_date_from_header(session_date_t *header, int owner) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDate has no record");
        return nullptr;
    }
    // The standard date constructor alone: it validates the date part and runs
    // no initialiser.
    PyObject *object = g_datetime_api->Date_FromDate(header->year, header->month, header->day, &SessionDateType);
    if (object == nullptr) {
        if (owner) {
            std::free(header);
        }
        return nullptr;
    }
    SessionDateObject *self = as_date(object);
    self->vtab = &g_session_date_methods;
    self->header = header;
    self->owner = owner;
    return self;
}

session_date_t *session_date_sync(SessionDateObject *self) {
    PyObject *object = as_object(self);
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
    if (header == nullptr) {
        return raise_allocation_failure(Py_TYPE(object));
    }
    self->header = header;
    self->owner = 1;
    return header;
}

PyObject *session_date_fork(SessionDateObject *self, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref replacement = Ref::steal(runtime::find_override(as_object(self), g_fork_name, sd_fork));
        if (replacement) {
            Ref result = Ref::steal(PyObject_CallNoArgs(replacement.get()));
            if (result && result.get() != Py_None && !is_session_date(result.get())) {
                PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "SessionDate",
                             Py_TYPE(result.get())->tp_name);
                return nullptr;
            }
            return result.release();
        }
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    session_date_t *header = session_date_bound_header(self);
    if (header == nullptr) {
        return nullptr;
    }
    SessionDateObject *view = session_date_from_header(header, 0);
    if (view == nullptr) {
        return nullptr;
    }
    if (attach_date_view(as_object(view), header, self->owner) < 0) {
        Py_DECREF(view);
        return nullptr;
    }
    return as_object(view);
}

SessionDateObject *session_date_from_pydate(PyTypeObject *cls, PyObject *dt) {
    if (check_date_argument(dt, "dt") < 0) {
        return nullptr;
    }
    session_date_t fields;
    read_date_fields(dt, &fields);
    session_date_t *header = c_ex_profile_session_date_new(fields.year, fields.month, fields.day);
    if (header == nullptr) {
        return raise_allocation_failure(cls);
    }
    return session_date_from_header(header, 1);
}

int ready_session_date_classes(PyObject *module) {
    g_fork_name = PyUnicode_InternFromString("fork");
    if (g_fork_name == nullptr) {
        return -1;
    }
    SessionDateType.tp_base = g_datetime_api->DateType;
    if (runtime::ready_type(module, &SessionDateType, &g_session_date_methods, "SessionDate") < 0 ||
        ready_session_date_ex(module) < 0 || ready_session_date_range(module) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::exchange_profile
