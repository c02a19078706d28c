// SessionDateEx: a standalone date-like class around one session_date_t, with
// whole-day timedelta arithmetic on the record and datetime.date's formatting
// delegated to a plain date built on demand.
#include "exchange_profile/session_date_ex.h"

#include <cstdlib>

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/session_init_arguments.h"
#include "exchange_profile/session_date_range.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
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

SessionDateExObject *as_ex(PyObject *object) { return reinterpret_cast<SessionDateExObject *>(object); }
PyObject *as_object(SessionDateExObject *object) { return reinterpret_cast<PyObject *>(object); }
PyTypeObject *as_type(PyObject *cls) { return reinterpret_cast<PyTypeObject *>(cls); }

// The record of an object, or null with ValueError for one made with no_alloc.
session_date_t *required_header(PyObject *object) {
    session_date_t *header = as_ex(object)->header;
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDateEx has no record");
    }
    return header;
}

void release_record(SessionDateExObject *self) {
    if (self->owner) {
        record_keeper::release_owner(self->header);
    } else {
        record_keeper::release_view(self);
    }
    self->header = nullptr;
    self->owner = 0;
}

// The class's allocation done in C: an object of `type` with a new record of
// the date, or with none when `no_alloc`.
PyObject *make_object(PyTypeObject *type, uint16_t year, uint8_t month, uint8_t day, bool no_alloc) {
    PyObject *object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    SessionDateExObject *self = as_ex(object);
    self->vtab = &g_session_date_ex_methods;
    self->header = nullptr;
    self->owner = 0;
    if (!no_alloc) {
        self->header = c_ex_profile_session_date_new(year, month, day);
        if (self->header == nullptr) {
            Py_DECREF(object);
            return raise_allocation_failure(type);
        }
        self->owner = 1;
    }
    return object;
}

PyObject *sde_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *const names[] = {"year", "month", "day", "no_alloc"};
    static const Signature signature{"__new__", names, 4, 3, 3};
    PyObject *values[4];
    if (parse_init_arguments(signature, args, kwargs, values) < 0) {
        return nullptr;
    }
    uint16_t year;
    uint8_t month, day;
    if (runtime::to_uint16(values[0], &year) < 0 || runtime::to_uint8(values[1], &month) < 0 ||
        runtime::to_uint8(values[2], &day) < 0) {
        return nullptr;
    }
    int no_alloc = values[3] != nullptr ? PyObject_IsTrue(values[3]) : 0;
    if (no_alloc < 0) {
        return nullptr;
    }
    return make_object(type, year, month, day, no_alloc != 0);
}

// The allocation of `cls` as its own __new__ would do it: in C when the class
// keeps this type's allocation, else through the replacement.
PyObject *allocate(PyTypeObject *cls, uint16_t year, uint8_t month, uint8_t day, bool no_alloc) {
    if (cls->tp_new == sde_new) {
        return make_object(cls, year, month, day, no_alloc);
    }
    Ref allocation = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(cls), "__new__"));
    Ref args = Ref::steal(Py_BuildValue("(OIII)", cls, unsigned{year}, unsigned{month}, unsigned{day}));
    Ref kwargs = Ref::steal(no_alloc ? Py_BuildValue("{sO}", "no_alloc", Py_True) : nullptr);
    if (!allocation || !args || (no_alloc && !kwargs)) {
        return nullptr;
    }
    return PyObject_Call(allocation.get(), args.get(), kwargs.get());
}

// An empty object of `cls` that takes over `record` as its owner; the record is
// freed when that fails.
PyObject *adopt_record(PyTypeObject *cls, session_date_t *record) {
    Ref object = Ref::steal(allocate(cls, 0, 0, 0, true));
    if (object && !is_session_date_ex(object.get())) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "SessionDateEx", Py_TYPE(object.get())->tp_name);
        object = Ref();
    }
    if (!object) {
        std::free(record);
        return nullptr;
    }
    SessionDateExObject *self = as_ex(object.get());
    release_record(self);
    self->header = record;
    self->owner = 1;
    return object.release();
}

void sde_dealloc(PyObject *object) {
    release_record(as_ex(object));
    Py_TYPE(object)->tp_free(object);
}

// The new owning object `days` calendar days after (positive) or before
// (negative) `from`; null with no exception when the routine fails, so each
// caller reports that in its own words.
PyObject *shifted(PyObject *self, const session_date_t *from, int64_t days, const char **failed_routine) {
    session_date_t *record = new_result_record(Py_TYPE(self));
    if (record == nullptr) {
        return nullptr;
    }
    // Negated as unsigned, so the most negative count cannot overflow.
    uint64_t magnitude = days > 0 ? static_cast<uint64_t>(days) : 0u - static_cast<uint64_t>(days);
    int code = days > 0 ? c_ex_profile_days_after(from, magnitude, record)
                        : c_ex_profile_days_before(from, magnitude, record);
    if (code != 0) {
        std::free(record);
        *failed_routine = days > 0 ? "c_ex_profile_days_after" : "c_ex_profile_days_before";
        return nullptr;
    }
    return as_object(session_date_ex_from_header(record, 1));
}

// -- Protocols ----------------------------------------------------------------

PyObject *sde_repr(PyObject *object) {
    session_date_t *header = required_header(object);
    if (header == nullptr) {
        return nullptr;
    }
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        return nullptr;
    }
    char text[16];
    format_date(header, text);
    return PyUnicode_FromFormat("<%U>(%s)", name.get(), text);
}

Py_hash_t sde_hash(PyObject *object) { return c_ex_profile_date_to_ordinal(as_ex(object)->header); }

PyObject *sde_richcompare(PyObject *object, PyObject *other, int op) {
    const session_date_t *own = as_ex(object)->header;
    if (is_session_date_ex(other)) {
        return compare_result(c_ex_profile_date_compare(own, as_ex(other)->header), op);
    }
    if (is_pydate(other)) {
        session_date_t theirs;
        read_date_fields(other, &theirs);
        return compare_result(c_ex_profile_date_compare(own, &theirs), op);
    }
    return raise_operand_type("Can not compare ", object, other);
}

int check_timedelta(PyObject *object, PyObject *other) {
    if (is_pytimedelta(other)) {
        return 0;
    }
    Ref own = Ref::steal(PyType_GetName(Py_TYPE(object)));
    Ref theirs = Ref::steal(PyType_GetName(Py_TYPE(other)));
    if (own && theirs) {
        PyErr_Format(PyExc_TypeError, "Can only add timedelta to %U, not %U", own.get(), theirs.get());
    }
    return -1;
}

PyObject *sde_add(PyObject *left, PyObject *right) {
    if (!is_session_date_ex(left)) {
        Py_RETURN_NOTIMPLEMENTED;  // timedelta + SessionDateEx is not offered
    }
    if (check_timedelta(left, right) < 0) {
        return nullptr;
    }
    int days = PyDateTime_DELTA_GET_DAYS(right);  // seconds and microseconds do not count
    if (days == 0) {
        return session_date_ex_fork(as_ex(left), 0);
    }
    const char *failed = nullptr;
    PyObject *result = shifted(left, as_ex(left)->header, days, &failed);
    return failed != nullptr ? raise_out_of_range(left, "+", right) : result;
}

PyObject *sde_inplace_add(PyObject *object, PyObject *delta) {
    if (check_timedelta(object, delta) < 0) {
        return nullptr;
    }
    int days = PyDateTime_DELTA_GET_DAYS(delta);
    if (days == 0) {
        return session_date_ex_fork(as_ex(object), 0);
    }
    session_date_t *header = as_ex(object)->header;
    if (header == nullptr) {
        return raise_out_of_range(object, "+", delta);
    }
    // Stepped on a copy first, so a failure leaves the shared record unchanged;
    // the copy keeps the old day type where the routine writes the date only.
    session_date_t moved = *header;
    uint64_t magnitude = days > 0 ? static_cast<uint64_t>(days) : 0u - static_cast<uint64_t>(int64_t{days});
    int code = days > 0 ? c_ex_profile_days_after(header, magnitude, &moved)
                        : c_ex_profile_days_before(header, magnitude, &moved);
    if (code != 0) {
        return raise_out_of_range(object, "+", delta);
    }
    *header = moved;
    return Py_NewRef(object);
}

// self - other.
PyObject *subtract(PyObject *self, PyObject *other) {
    const session_date_t *own = as_ex(self)->header;
    if (is_session_date_ex(other)) {
        return make_date_range(as_ex(other)->header, own);
    }
    if (is_pydate(other)) {
        session_date_t start;
        temporary_record(other, &start);
        return make_date_range(&start, own);
    }
    if (is_pytimedelta(other)) {
        int days = PyDateTime_DELTA_GET_DAYS(other);
        if (days == 0) {
            return session_date_ex_fork(as_ex(self), 0);
        }
        const char *failed = nullptr;
        PyObject *result = shifted(self, own, -static_cast<int64_t>(days), &failed);
        return failed != nullptr ? raise_out_of_range(self, "-", other) : result;
    }
    return raise_operand_type("Can not subtract ", self, other);
}

// other - self, for an `other` that is not a SessionDateEx.
PyObject *reflected_subtract(PyObject *self, PyObject *other) {
    const session_date_t *own = as_ex(self)->header;
    if (is_session_date_ex(other)) {
        return make_date_range(own, as_ex(other)->header);
    }
    if (is_pydate(other)) {
        session_date_t end;
        temporary_record(other, &end);
        return make_date_range(own, &end);
    }
    return raise_operand_type("Can not subtract ", self, other);
}

PyObject *sde_subtract(PyObject *left, PyObject *right) {
    if (is_session_date_ex(left)) {
        return subtract(left, right);
    }
    if (is_session_date_ex(right)) {
        return reflected_subtract(right, left);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// -- Class methods --------------------------------------------------------------

PyObject *call_from_pydate(PyObject *cls, PyObject *date) {
    return date != nullptr ? PyObject_CallMethod(cls, "from_pydate", "O", date) : nullptr;
}

PyObject *sde_today(PyObject *cls, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
    static const Signature signature{"today", nullptr, 0, 0, 0};
    if (runtime::parse_arguments(signature, nullptr, nargs, kwnames, nullptr) < 0) {
        return nullptr;
    }
    Ref today = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(g_datetime_api->DateType), "today", nullptr));
    return call_from_pydate(cls, today.get());
}

PyObject *sde_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"unix_ts"};
    PyObject *value;
    double unix_ts;
    if (parse_one("from_unix", names, args, nargs, kwnames, &value) < 0 || to_double(value, &unix_ts) < 0) {
        return nullptr;
    }
    session_date_t *record = new_result_record(as_type(cls));
    if (record == nullptr) {
        return nullptr;
    }
    int code = c_ex_profile_session_date_from_unix(unix_ts, record);
    if (code != 0) {
        std::free(record);
        return raise_routine_failure("c_ex_profile_session_date_from_unix", code);
    }
    return adopt_record(as_type(cls), record);
}

PyObject *sde_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"ordinal"};
    PyObject *value;
    uint32_t ordinal;
    if (parse_one("from_ordinal", names, args, nargs, kwnames, &value) < 0 || runtime::to_uint32(value, &ordinal) < 0) {
        return nullptr;
    }
    session_date_t *record = new_result_record(as_type(cls));
    if (record == nullptr) {
        return nullptr;
    }
    int code = c_ex_profile_date_from_ordinal(ordinal, record);  // the day type stays 0
    if (code != 0) {
        std::free(record);
        return raise_routine_failure("c_ex_profile_date_from_ordinal", code);
    }
    return adopt_record(as_type(cls), record);
}

PyObject *sde_from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"dt"};
    PyObject *dt;
    if (parse_one("from_pydate", names, args, nargs, kwnames, &dt) < 0 ||
        runtime::check_argument_type(dt, g_datetime_api->DateType, false, "dt") < 0) {
        return nullptr;
    }
    session_date_t fields;
    read_date_fields(dt, &fields);
    return allocate(as_type(cls), fields.year, fields.month, fields.day, false);
}

PyObject *sde_fromisocalendar(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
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
    return call_from_pydate(cls, date.get());
}

PyObject *sde_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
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
    return call_from_pydate(cls, date.get());
}

// -- Instance methods ---------------------------------------------------------------

PyObject *sde_to_pydate(PyObject *object, PyObject *) {
    session_date_t *header = required_header(object);
    return header != nullptr ? make_pydate(*header) : nullptr;
}

PyObject *sde_to_ordinal(PyObject *object, PyObject *) {
    return PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(as_ex(object)->header));
}

PyObject *sde_add_days(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"days"};
    PyObject *value;
    if (parse_one("add_days", names, args, nargs, kwnames, &value) < 0) {
        return nullptr;
    }
    Ref number = Ref::steal(PyNumber_Index(value));
    if (!number) {
        return nullptr;
    }
    long long days = PyLong_AsLongLong(number.get());
    if (days == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    // 0 steps back by zero days: an owning copy, unlike a zero-day timedelta.
    const char *failed = nullptr;
    PyObject *result = shifted(object, as_ex(object)->header, days, &failed);
    return failed != nullptr ? raise_routine_failure(failed, -1) : result;
}

PyObject *sde_is_valid(PyObject *object, PyObject *) {
    return PyBool_FromLong(c_ex_profile_date_is_valid(as_ex(object)->header));
}

PyObject *sde_is_weekend(PyObject *object, PyObject *) {
    uint32_t ordinal = c_ex_profile_date_to_ordinal(as_ex(object)->header);
    uint32_t weekday = (ordinal - 1) % 7;  // 0001-01-01 (ordinal 1) is a Monday
    return PyBool_FromLong(ordinal != 0 && weekday >= 5);
}

PyObject *sde_timestamp(PyObject *object, PyObject *) {
    return PyFloat_FromDouble(c_ex_profile_session_date_to_unix(as_ex(object)->header));
}

PyObject *sde_fork(PyObject *object, PyObject *) { return session_date_ex_fork(as_ex(object), 1); }

PyObject *sde_copy(PyObject *object, PyObject *) { return session_date_ex_fork(as_ex(object), 0); }

// Calls `method` of the plain date of `object` with `args` and `kwargs`.
PyObject *delegate(PyObject *object, const char *method, PyObject *args, PyObject *kwargs) {
    Ref date = Ref::steal(sde_to_pydate(object, nullptr));
    if (!date) {
        return nullptr;
    }
    Ref bound = Ref::steal(PyObject_GetAttrString(date.get(), method));
    if (!bound) {
        return nullptr;
    }
    return args != nullptr ? PyObject_Call(bound.get(), args, kwargs) : PyObject_CallNoArgs(bound.get());
}

PyObject *sde_ctime(PyObject *object, PyObject *) { return delegate(object, "ctime", nullptr, nullptr); }
PyObject *sde_isocalendar(PyObject *object, PyObject *) { return delegate(object, "isocalendar", nullptr, nullptr); }
PyObject *sde_weekday(PyObject *object, PyObject *) { return delegate(object, "weekday", nullptr, nullptr); }

PyObject *sde_isoformat(PyObject *object, PyObject *args, PyObject *kwargs) {
    return delegate(object, "isoformat", args, kwargs);
}

PyObject *sde_strftime(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"format"};
    PyObject *format;
    if (parse_one("strftime", names, args, nargs, kwnames, &format) < 0) {
        return nullptr;
    }
    Ref packed = Ref::steal(PyTuple_Pack(1, format));
    return packed ? delegate(object, "strftime", packed.get(), nullptr) : nullptr;
}

PyObject *sde_format(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"format_spec"};
    PyObject *spec;
    if (parse_one("__format__", names, args, nargs, kwnames, &spec) < 0) {
        return nullptr;
    }
    if (spec != Py_None && !PyUnicode_CheckExact(spec)) {
        PyErr_Format(PyExc_TypeError, runtime::texts::kIncorrectType, "format_spec", "str", Py_TYPE(spec)->tp_name);
        return nullptr;
    }
    Ref packed = Ref::steal(PyTuple_Pack(1, spec));
    return packed ? delegate(object, "__format__", packed.get(), nullptr) : nullptr;
}

PyObject *sde_deepcopy(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"memo"};
    PyObject *memo;
    if (parse_one("__deepcopy__", names, args, nargs, kwnames, &memo) < 0) {
        return nullptr;
    }
    session_date_t *header = required_header(object);
    if (header == nullptr) {
        return nullptr;
    }
    session_date_t *copy = new_result_record(Py_TYPE(object));
    if (copy == nullptr) {
        return nullptr;
    }
    *copy = *header;
    return as_object(session_date_ex_from_header(copy, 1));
}

PyObject *sde_reduce(PyObject *object, PyObject *) {
    Ref date = Ref::steal(sde_to_pydate(object, nullptr));
    if (!date) {
        return nullptr;
    }
    Ref factory = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(object)), "from_pydate"));
    return factory ? Py_BuildValue("(O(O))", factory.get(), date.get()) : nullptr;
}

// -- Properties --------------------------------------------------------------

PyObject *sde_get_year(PyObject *object, void *) {
    session_date_t *header = required_header(object);
    return header != nullptr ? PyLong_FromLong(header->year) : nullptr;
}

PyObject *sde_get_month(PyObject *object, void *) {
    session_date_t *header = required_header(object);
    return header != nullptr ? PyLong_FromLong(header->month) : nullptr;
}

PyObject *sde_get_day(PyObject *object, void *) {
    session_date_t *header = required_header(object);
    return header != nullptr ? PyLong_FromLong(header->day) : nullptr;
}

PyObject *sde_get_session_type(PyObject *object, void *) {
    session_date_t *header = required_header(object);
    return header != nullptr ? enum_member("SessionType", header->session_type) : nullptr;
}

// -- Tables -------------------------------------------------------------------

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef sde_methods[] = {
    {"is_leap_year", runtime::as_method(py_is_leap_year), kFast | METH_STATIC,
     "SessionDateEx.is_leap_year(uint16_t year) -> bool"},
    {"days_in_month", runtime::as_method(py_days_in_month), kFast | METH_STATIC,
     "SessionDateEx.days_in_month(uint16_t year, uint8_t month) -> int"},
    {"today", runtime::as_method(sde_today), kFast | METH_CLASS, "SessionDateEx.today(cls)"},
    {"unix_to_ordinal", runtime::as_method(py_unix_to_ordinal), kFast | METH_CLASS,
     "SessionDateEx.unix_to_ordinal(cls, double unix_ts) -> uint32_t"},
    {"from_unix", runtime::as_method(sde_from_unix), kFast | METH_CLASS,
     "SessionDateEx.from_unix(cls, double unix_ts)"},
    {"from_ordinal", runtime::as_method(sde_from_ordinal), kFast | METH_CLASS,
     "SessionDateEx.from_ordinal(cls, uint32_t ordinal)"},
    {"from_pydate", runtime::as_method(sde_from_pydate), kFast | METH_CLASS,
     "SessionDateEx.from_pydate(cls, date dt)"},
    {"fromisocalendar", runtime::as_method(sde_fromisocalendar), kFast | METH_CLASS,
     "SessionDateEx.fromisocalendar(cls, int year, int week, int weekday)"},
    {"fromisoformat", runtime::as_method(sde_fromisoformat), kFast | METH_CLASS,
     "SessionDateEx.fromisoformat(cls, str date_str)"},
    {"to_pydate", sde_to_pydate, METH_NOARGS, "SessionDateEx.to_pydate(self) -> date"},
    {"to_ordinal", sde_to_ordinal, METH_NOARGS, "SessionDateEx.to_ordinal(self) -> uint32_t"},
    {"add_days", runtime::as_method(sde_add_days), kFast,
     "SessionDateEx.add_days(self, Py_ssize_t days) -> SessionDateEx"},
    {"is_valid", sde_is_valid, METH_NOARGS, "SessionDateEx.is_valid(self) -> bool"},
    {"is_weekend", sde_is_weekend, METH_NOARGS, "SessionDateEx.is_weekend(self) -> bool"},
    {"fork", sde_fork, METH_NOARGS, "SessionDateEx.fork(self) -> SessionDateEx"},
    {"timestamp", sde_timestamp, METH_NOARGS, "SessionDateEx.timestamp(self) -> double"},
    {"ctime", sde_ctime, METH_NOARGS, "SessionDateEx.ctime(self)"},
    {"isocalendar", sde_isocalendar, METH_NOARGS, "SessionDateEx.isocalendar(self)"},
    {"weekday", sde_weekday, METH_NOARGS, "SessionDateEx.weekday(self)"},
    {"isoformat", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sde_isoformat)),
     METH_VARARGS | METH_KEYWORDS, "SessionDateEx.isoformat(self, *args, **kwargs)"},
    {"strftime", runtime::as_method(sde_strftime), kFast, "SessionDateEx.strftime(self, format)"},
    {"__format__", runtime::as_method(sde_format), kFast, "SessionDateEx.__format__(self, str format_spec)"},
    {"__copy__", sde_copy, METH_NOARGS, "SessionDateEx.__copy__(self) -> SessionDateEx"},
    {"__deepcopy__", runtime::as_method(sde_deepcopy), kFast, "SessionDateEx.__deepcopy__(self, memo) -> SessionDateEx"},
    {"__reduce__", sde_reduce, METH_NOARGS, "SessionDateEx.__reduce__(self)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef sde_getset[] = {
    {"year", sde_get_year, nullptr, nullptr, nullptr},
    {"month", sde_get_month, nullptr, nullptr, nullptr},
    {"day", sde_get_day, nullptr, nullptr, nullptr},
    {"session_type", sde_get_session_type, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods sde_as_number = {
    .nb_add = sde_add,
    .nb_subtract = sde_subtract,
    .nb_inplace_add = sde_inplace_add,
};

}  // namespace

PyTypeObject SessionDateExType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionDateEx",
    .tp_basicsize = sizeof(SessionDateExObject),
    .tp_dealloc = sde_dealloc,
    .tp_repr = sde_repr,
    .tp_as_number = &sde_as_number,
    .tp_hash = sde_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_richcompare = sde_richcompare,
    .tp_methods = sde_methods,
    .tp_getset = sde_getset,
    .tp_new = sde_new,
};

SessionDateExMethods g_session_date_ex_methods = {
    .c_from_header = session_date_ex_from_header,
    .fork = session_date_ex_fork,
};

SessionDateExObject *session_date_ex_from_header(session_date_t *header, int32_t owner) {
    PyObject *object = make_object(&SessionDateExType, 0, 0, 0, true);
    if (object == nullptr) {
        if (owner) {
            std::free(header);
        }
        return nullptr;
    }
    SessionDateExObject *self = as_ex(object);
    self->header = header;
    self->owner = owner;
    return self;
}

PyObject *session_date_ex_fork(SessionDateExObject *self, int skip_dispatch) {
    if (!skip_dispatch) {
        Ref replacement = Ref::steal(runtime::find_override(as_object(self), g_fork_name, sde_fork));
        if (replacement) {
            Ref result = Ref::steal(PyObject_CallNoArgs(replacement.get()));
            if (result && result.get() != Py_None && !is_session_date_ex(result.get())) {
                PyErr_Format(PyExc_TypeError, runtime::texts::kExpectedType, "SessionDateEx",
                             Py_TYPE(result.get())->tp_name);
                return nullptr;
            }
            return result.release();
        }
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    SessionDateExObject *view = session_date_ex_from_header(self->header, 0);
    if (view == nullptr) {
        return nullptr;
    }
    if (attach_date_view(as_object(view), self->header, self->owner) < 0) {
        Py_DECREF(view);
        return nullptr;
    }
    return as_object(view);
}

int ready_session_date_ex(PyObject *module) {
    g_fork_name = PyUnicode_InternFromString("fork");
    if (g_fork_name == nullptr) {
        return -1;
    }
    return runtime::ready_type(module, &SessionDateExType, &g_session_date_ex_methods, "SessionDateEx");
}

}  // namespace vantorra::exchange_profile
