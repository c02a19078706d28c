// The code SessionDate and SessionDateEx share, written once over a traits
// class that each of them supplies in its own file: its object layout, how an
// operation reaches its record, how it makes objects, and its texts.
//
// Traits members:
//   Object                     the object layout (`vtab`, `header`, `owner`)
//   kName                      the class name, as texts name it
//   c_methods                  the class's C method table
//   kTracked                   objects are tracked by the cyclic collector
//   kZeroDaysIsView            add_days(0) gives a view rather than a copy
//   check(object)              whether `object` is of the class or a subclass
//   record(self, &out)         the record an operation reads: 0, or -1 with the
//                              exception set (a SessionDateEx's may be null)
//   required_record(self)      a record that must be there; null with the
//                              exception set
//   shown_date(self, &out)     the year, month and day the properties show;
//                              0, or -1 with the exception set
//   repr_without_record(self)  the repr of an object that has no record
//   from_header(header, owner) the C method table's c_from_header
//   adopt(cls, record)         a new object of `cls` that owns `record`; the
//                              record is freed when that fails
//   from_pydate(cls, dt)       from_pydate after its argument parsing
//   day_count(value, &days)    add_days' conversion of its argument
#pragma once

#include <Python.h>
#include <datetime.h>

#include <cstdint>

#include "abi/session_date_objects.h"
#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/session_date_range.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/exports.h"
#include "runtime/owned_record.h"
#include "runtime/python_compat.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {

// The method-table flags of a METH_FASTCALL function that takes keywords.
inline constexpr int kFastWithKeywords = METH_FASTCALL | METH_KEYWORDS;

template <class Traits>
struct SessionDateShared {
    using Object = typename Traits::Object;

    static Object *as_self(PyObject *object) { return reinterpret_cast<Object *>(object); }
    static PyObject *as_object(Object *self) { return reinterpret_cast<PyObject *>(self); }
    static PyTypeObject *as_type(PyObject *cls) { return reinterpret_cast<PyTypeObject *>(cls); }

    // Readies the type and binds it in the module as Traits::kName.
    static int ready(PyObject *module, PyTypeObject *type) {
        return runtime::ready_type(module, type, Traits::c_methods, Traits::kName);
    }

    // Sets a just-allocated object's own fields: the class's C method table
    // and the record (none while `header` is null).
    static Object *init_fields(PyObject *object, session_date_t *header, int owner) {
        Object *self = as_self(object);
        self->vtab = Traits::c_methods;
        self->header = header;
        self->owner = owner;
        return self;
    }

    static void dealloc(PyObject *object) noexcept {
        if constexpr (Traits::kTracked) {
            PyObject_GC_UnTrack(object);
        }
        record_keeper::release_record(as_self(object));
        Py_TYPE(object)->tp_free(object);
    }

    // The C method table's fork: a subclass's replacement when there is one,
    // else a new view on the same record.
    static PyObject *fork(Object *self, int skip_dispatch) noexcept {
        if (!skip_dispatch) {
            static constexpr runtime::OverrideResult kForkResult{Traits::kName, Traits::check, true};
            PyObject *result;
            if (runtime::call_override(as_object(self), g_names.fork, fork_method, kForkResult, &result) != 0) {
                return result;
            }
        }
        session_date_t *header;
        if (Traits::record(self, &header) < 0) {
            return nullptr;
        }
        Object *view = Traits::from_header(header, 0);
        if (view == nullptr) {
            return nullptr;
        }
        if (attach_date_view(as_object(view), header, self->owner) < 0) {
            Py_DECREF(view);
            return nullptr;
        }
        return as_object(view);
    }

    // A new owning object `days` calendar days after (positive) or before
    // (negative) `from`, of the exact class; the MemoryError text names the
    // class of `self`. When the routine fails: null with no exception set and
    // the routine's name in *failed_routine, so each caller reports it in its
    // own words.
    static PyObject *shifted(PyObject *self, const session_date_t *from, int64_t days, const char **failed_routine) {
        runtime::HeapRecord<session_date_t> record = new_result_record(Py_TYPE(self));
        if (!record) {
            return nullptr;
        }
        if (step_days(from, days, record.get()) != 0) {
            *failed_routine = step_routine(days);
            return nullptr;
        }
        return as_object(Traits::from_header(record.release(), 1));
    }

    // -- Protocols ----------------------------------------------------------------

    // "<" + type(self).__name__ + ">(YYYY-MM-DD)" of the record.
    static PyObject *repr(PyObject *object) noexcept {
        const session_date_t *header = as_self(object)->header;
        if (header == nullptr) {
            return Traits::repr_without_record(object);
        }
        runtime::Ref name = runtime::Ref::steal(PyType_GetName(Py_TYPE(object)));
        if (!name) {
            return nullptr;
        }
        char text[16];
        format_date(header, text);
        return PyUnicode_FromFormat("<%U>(%s)", name.get(), text);
    }

    static PyObject *richcompare(PyObject *object, PyObject *other, int op) noexcept {
        session_date_t *own;
        if (Traits::record(as_self(object), &own) < 0) {
            return nullptr;
        }
        if (Traits::check(other)) {
            session_date_t *theirs;
            return Traits::record(as_self(other), &theirs) < 0
                       ? nullptr
                       : compare_result(c_ex_profile_date_compare(own, theirs), op);
        }
        if (is_pydate(other)) {
            session_date_t theirs;
            read_date_fields(other, &theirs);
            return compare_result(c_ex_profile_date_compare(own, &theirs), op);
        }
        return raise_operand_type("Can not compare ", object, other);
    }

    // The number table's subtraction: self - other when the left operand is
    // of the class, else other - self when the right one is.
    static PyObject *nb_subtract(PyObject *left, PyObject *right) noexcept {
        if (Traits::check(left)) {
            return subtract(left, right, false);
        }
        if (Traits::check(right)) {
            return subtract(right, left, true);
        }
        Py_RETURN_NOTIMPLEMENTED;
    }

    // -- Class methods --------------------------------------------------------------

    static PyObject *from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
        static const char *const names[] = {"unix_ts"};
        PyObject *value;
        double unix_ts;
        if (parse_one("from_unix", names, args, nargs, kwnames, &value) < 0 || to_double(value, &unix_ts) < 0) {
            return nullptr;
        }
        return adopt_filled(cls, "c_ex_profile_session_date_from_unix", [unix_ts](session_date_t *record) {
            return c_ex_profile_session_date_from_unix(unix_ts, record);
        });
    }

    static PyObject *from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
        static const char *const names[] = {"ordinal"};
        PyObject *value;
        uint32_t ordinal;
        if (parse_one("from_ordinal", names, args, nargs, kwnames, &value) < 0 ||
            runtime::to_uint32(value, &ordinal) < 0) {
            return nullptr;
        }
        // The routine sets the date only: the day type stays 0.
        return adopt_filled(cls, "c_ex_profile_date_from_ordinal", [ordinal](session_date_t *record) {
            return c_ex_profile_date_from_ordinal(ordinal, record);
        });
    }

    static PyObject *from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
        static const char *const names[] = {"dt"};
        PyObject *dt;
        if (parse_one("from_pydate", names, args, nargs, kwnames, &dt) < 0) {
            return nullptr;
        }
        return Traits::from_pydate(as_type(cls), dt);
    }

    // -- Instance methods ---------------------------------------------------------------

    static PyObject *to_pydate(PyObject *object, PyObject *) noexcept {
        session_date_t *header = Traits::required_record(as_self(object));
        return header != nullptr ? make_pydate(*header) : nullptr;
    }

    static PyObject *to_ordinal(PyObject *object, PyObject *) noexcept {
        session_date_t *header;
        if (Traits::record(as_self(object), &header) < 0) {
            return nullptr;
        }
        return PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(header));
    }

    static PyObject *add_days(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
        static const char *const names[] = {"days"};
        PyObject *value;
        int64_t days;
        if (parse_one("add_days", names, args, nargs, kwnames, &value) < 0 || Traits::day_count(value, &days) < 0) {
            return nullptr;
        }
        session_date_t *header;
        if (Traits::record(as_self(object), &header) < 0) {
            return nullptr;
        }
        if (days == 0 && Traits::kZeroDaysIsView) {
            return fork(as_self(object), 0);
        }
        const char *failed = nullptr;
        PyObject *result = shifted(object, header, days, &failed);
        return failed != nullptr ? raise_routine_failure(failed, -1) : result;
    }

    static PyObject *is_valid(PyObject *object, PyObject *) noexcept {
        session_date_t *header;
        if (Traits::record(as_self(object), &header) < 0) {
            return nullptr;
        }
        return PyBool_FromLong(c_ex_profile_date_is_valid(header));
    }

    static PyObject *is_weekend(PyObject *object, PyObject *) noexcept {
        session_date_t *header;
        if (Traits::record(as_self(object), &header) < 0) {
            return nullptr;
        }
        uint32_t ordinal = c_ex_profile_date_to_ordinal(header);
        uint32_t weekday = (ordinal - 1) % 7;  // 0001-01-01 (ordinal 1) is a Monday
        return PyBool_FromLong(ordinal != 0 && weekday >= 5);
    }

    static PyObject *timestamp(PyObject *object, PyObject *) noexcept {
        session_date_t *header;
        if (Traits::record(as_self(object), &header) < 0) {
            return nullptr;
        }
        return PyFloat_FromDouble(c_ex_profile_session_date_to_unix(header));
    }

    // fork() and __copy__(): the C entry without and with dispatch.
    static PyObject *fork_method(PyObject *object, PyObject *) noexcept { return fork(as_self(object), 1); }
    static PyObject *copy(PyObject *object, PyObject *) noexcept { return fork(as_self(object), 0); }

    static PyObject *deepcopy(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
        static const char *const names[] = {"memo"};
        PyObject *memo;
        if (parse_one("__deepcopy__", names, args, nargs, kwnames, &memo) < 0) {
            return nullptr;
        }
        session_date_t *header = Traits::required_record(as_self(object));
        if (header == nullptr) {
            return nullptr;
        }
        runtime::HeapRecord<session_date_t> copy = new_result_record(Py_TYPE(object));
        if (!copy) {
            return nullptr;
        }
        *copy = *header;
        return as_object(Traits::from_header(copy.release(), 1));
    }

    // (cls.from_pydate, (self.to_pydate(),)).
    static PyObject *reduce(PyObject *object, PyObject *) noexcept {
        runtime::Ref factory =
            runtime::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(object)), "from_pydate"));
        if (!factory) {
            return nullptr;
        }
        runtime::Ref date = runtime::Ref::steal(to_pydate(object, nullptr));
        return date ? Py_BuildValue("(O(O))", factory.get(), date.get()) : nullptr;
    }

    // -- Properties --------------------------------------------------------------

    static PyObject *get_year(PyObject *object, void *) noexcept {
        session_date_t shown;
        return Traits::shown_date(as_self(object), &shown) < 0 ? nullptr : PyLong_FromLong(shown.year);
    }

    static PyObject *get_month(PyObject *object, void *) noexcept {
        session_date_t shown;
        return Traits::shown_date(as_self(object), &shown) < 0 ? nullptr : PyLong_FromLong(shown.month);
    }

    static PyObject *get_day(PyObject *object, void *) noexcept {
        session_date_t shown;
        return Traits::shown_date(as_self(object), &shown) < 0 ? nullptr : PyLong_FromLong(shown.day);
    }

    static PyObject *get_session_type(PyObject *object, void *) noexcept {
        session_date_t *header = Traits::required_record(as_self(object));
        return header != nullptr ? enum_member("SessionType", header->session_type) : nullptr;
    }

private:
    // A new object of `cls` owning a zero-filled record that `fill` fills; a
    // non-zero code from `fill` frees the record and raises RuntimeError
    // "<routine> failed with err code: <code>".
    template <class Fill>
    static PyObject *adopt_filled(PyObject *cls, const char *routine, Fill fill) {
        runtime::HeapRecord<session_date_t> record = new_result_record(as_type(cls));
        if (!record) {
            return nullptr;
        }
        int code = fill(record.get());
        if (code != 0) {
            return raise_routine_failure(routine, code);
        }
        return Traits::adopt(as_type(cls), record.release());
    }

    // self - other, or other - self when `reflected` (an `other` not of the
    // class): a date range that the right-hand operand starts and the
    // left-hand one ends; self - timedelta steps back.
    static PyObject *subtract(PyObject *self, PyObject *other, bool reflected) {
        session_date_t *own;
        if (Traits::record(as_self(self), &own) < 0) {
            return nullptr;
        }
        session_date_t plain;  // the record a plain-date operand brings
        session_date_t *theirs = &plain;
        if (Traits::check(other)) {
            if (Traits::record(as_self(other), &theirs) < 0) {
                return nullptr;
            }
        } else if (is_pydate(other)) {
            temporary_record(other, &plain);
        } else if (!reflected && is_pytimedelta(other)) {
            int days = PyDateTime_DELTA_GET_DAYS(other);  // seconds and microseconds do not count
            if (days == 0) {
                return fork(as_self(self), 0);
            }
            const char *failed = nullptr;
            PyObject *result = shifted(self, own, -static_cast<int64_t>(days), &failed);
            return failed != nullptr ? raise_out_of_range(self, "-", other) : result;
        } else {
            return raise_operand_type("Can not subtract ", self, other);
        }
        return reflected ? make_date_range(own, theirs) : make_date_range(theirs, own);
    }
};

}  // namespace vantorra::exchange_profile

// The opening slots of both classes' type objects, through tp_repr: what the
// shared code and the class name settle.
#define VANTORRA_SESSION_DATE_TYPE_HEAD(NAME, Shared)                                                                  \
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0) /* the macro supplies the trailing comma */                           \
    .tp_name = "vantorra.exchange_profile.venuecal." NAME,                                                             \
    .tp_basicsize = sizeof(Shared::Object),                                                                            \
    .tp_dealloc = Shared::dealloc,                                                                                     \
    .tp_repr = Shared::repr

// Method-table rows both classes list, with the docstrings "<CLASS>.<signature>".
// `Shared` is the class's SessionDateShared. In the class-method rows MADE ends
// the factories' docstrings: the class they say they return, or nothing.
#define VANTORRA_SESSION_DATE_CLASS_METHOD_ROWS(CLASS, MADE, Shared)                                                   \
    {"is_leap_year", runtime::as_method(py_is_leap_year), kFastWithKeywords | METH_STATIC,                             \
     CLASS ".is_leap_year(uint16_t year) -> bool"},                                                                    \
    {"days_in_month", runtime::as_method(py_days_in_month), kFastWithKeywords | METH_STATIC,                           \
     CLASS ".days_in_month(uint16_t year, uint8_t month) -> int"},                                                     \
    {"today", runtime::as_method(py_today), kFastWithKeywords | METH_CLASS, CLASS ".today(cls)" MADE},                 \
    {"unix_to_ordinal", runtime::as_method(py_unix_to_ordinal), kFastWithKeywords | METH_CLASS,                        \
     CLASS ".unix_to_ordinal(cls, double unix_ts) -> uint32_t"},                                                       \
    {"from_unix", runtime::as_method(Shared::from_unix), kFastWithKeywords | METH_CLASS,                               \
     CLASS ".from_unix(cls, double unix_ts)" MADE},                                                                    \
    {"from_ordinal", runtime::as_method(Shared::from_ordinal), kFastWithKeywords | METH_CLASS,                         \
     CLASS ".from_ordinal(cls, uint32_t ordinal)" MADE},                                                               \
    {"from_pydate", runtime::as_method(Shared::from_pydate), kFastWithKeywords | METH_CLASS,                           \
     CLASS ".from_pydate(cls, date dt)" MADE},                                                                         \
    {"fromisocalendar", runtime::as_method(py_fromisocalendar), kFastWithKeywords | METH_CLASS,                        \
     CLASS ".fromisocalendar(cls, int year, int week, int weekday)" MADE},                                             \
    {"fromisoformat", runtime::as_method(py_fromisoformat), kFastWithKeywords | METH_CLASS,                            \
     CLASS ".fromisoformat(cls, str date_str)" MADE}

#define VANTORRA_SESSION_DATE_RECORD_METHOD_ROWS(CLASS, Shared)                                                        \
    {"to_pydate", runtime::as_method(Shared::to_pydate), METH_NOARGS, CLASS ".to_pydate(self) -> date"},               \
    {"to_ordinal", runtime::as_method(Shared::to_ordinal), METH_NOARGS, CLASS ".to_ordinal(self) -> uint32_t"},        \
    {"add_days", runtime::as_method(Shared::add_days), kFastWithKeywords,                                              \
     CLASS ".add_days(self, Py_ssize_t days) -> " CLASS},                                                              \
    {"is_valid", runtime::as_method(Shared::is_valid), METH_NOARGS, CLASS ".is_valid(self) -> bool"},                  \
    {"is_weekend", runtime::as_method(Shared::is_weekend), METH_NOARGS, CLASS ".is_weekend(self) -> bool"}

#define VANTORRA_SESSION_DATE_COPY_METHOD_ROWS(CLASS, Shared)                                                          \
    {"__copy__", runtime::as_method(Shared::copy), METH_NOARGS, CLASS ".__copy__(self) -> " CLASS},                    \
    {"__deepcopy__", runtime::as_method(Shared::deepcopy), kFastWithKeywords,                                          \
     CLASS ".__deepcopy__(self, memo) -> " CLASS},                                                                     \
    {"__reduce__", runtime::as_method(Shared::reduce), METH_NOARGS, CLASS ".__reduce__(self)"}

// The getset rows both classes list: year, month, day and session_type.
#define VANTORRA_SESSION_DATE_GETSET_ROWS(Shared)                                                                      \
    {"year", Shared::get_year, nullptr, nullptr, nullptr},                                                             \
    {"month", Shared::get_month, nullptr, nullptr, nullptr},                                                           \
    {"day", Shared::get_day, nullptr, nullptr, nullptr},                                                               \
    {"session_type", Shared::get_session_type, nullptr, nullptr, nullptr}
