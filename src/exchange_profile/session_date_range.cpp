// SessionDateRange: a read-only sequence over a session_date_range_t run. Its
// dates are SessionDate views into the record, made once when the object gets
// the record and kept valid past the object's life by the record keeper.
#include "exchange_profile/session_date_range.h"

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_calendar.h"
#include "exchange_profile/session_date.h"
#include "exchange_profile/session_date_common.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/dispatch.h"
#include "runtime/exports.h"
#include "runtime/owned_record.h"
#include "runtime/pickling.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {

using runtime::Ref;
using runtime::Signature;

namespace {

// Presents the dates of one session_date_range_t block as a Python sequence. sdr_new fills the
// view slots with None; sdr_init or session_date_range_from_header then stores the record, and
// build_views makes the SessionDate views that point into it. Subscripting and iteration use the
// tuple of views, membership and index search the record itself, and to_list creates independent
// plain dates. Because views can outlive the range, the record is given up through the record
// keeper and not freed here directly.
SessionDateRangeObject *as_range(PyObject *object) { return reinterpret_cast<SessionDateRangeObject *>(object); }
PyObject *as_object(SessionDateRangeObject *object) { return reinterpret_cast<PyObject *>(object); }

// The dates follow the fixed part in the same block, so a run of 250 days takes the struct plus
// 250 entries. The record keeper gets this size along with the block's start when a view is
// attached.
size_t block_size(const session_date_range_t *record) {
    return sizeof(session_date_range_t) + record->n_days * sizeof(session_date_t);
}

// A SessionDate view on `entry` of the object's record, registered with the
// record keeper so that it outlives the range safely.
PyObject *make_view(SessionDateRangeObject *self, session_date_t *entry) {
    // Owner 0, because the entry lies inside the larger block and must not be freed by itself.
    PyObject *view = reinterpret_cast<PyObject *>(session_date_from_header(entry, 0));
    if (view == nullptr) {
        return nullptr;
    }
    // An owning range names its block and the size. A range that only borrows its record has no
    // block to register, so the keeper is given the entry alone.
    bool attached = self->owner ? record_keeper::attach_view(view, entry, self->header, block_size(self->header))
                                : record_keeper::attach_view(view, entry);
    // A view that could not be registered must not escape, since nothing would keep its entry
    // alive once the range is gone.
    if (!attached) {
        Py_DECREF(view);
        return PyErr_NoMemory();
    }
    return view;
}

int build_views(SessionDateRangeObject *self) {
    session_date_range_t *record = self->header;
    // Checked before the cast, because a larger unsigned count would turn into a negative tuple
    // size.
    if (record->n_days > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "SessionDateRange has too many dates");
        return -1;
    }
    auto n = static_cast<Py_ssize_t>(record->n_days);
    // Each step runs only if the one before it succeeded, so the first exception is kept. The
    // start and end views rest on fields of their own and exist even when the run has no days.
    Ref start = Ref::steal(make_view(self, &record->start_date));
    Ref end = start ? Ref::steal(make_view(self, &record->end_date)) : Ref();
    Ref dates = end ? Ref::steal(PyTuple_New(n)) : Ref();
    if (!dates) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *view = make_view(self, &record->dates[i]);
        if (view == nullptr) {
            // The tuple is freed here with some slots still null, which tuple deallocation
            // accepts; the views already made go with it.
            return -1;
        }
        // Hands the new reference to the tuple, so `view` is not released here.
        PyTuple_SET_ITEM(dates.get(), i, view);
    }
    // The slots are replaced only after every view exists, so a failure above leaves the object's
    // fields as they were.
    Py_SETREF(self->start_date, start.release());
    Py_SETREF(self->end_date, end.release());
    Py_SETREF(self->dates, dates.release());
    return 0;
}

// Gives up the record and its views: the record goes to the record keeper when
// this object owns it (freed now, or with the last view still held elsewhere).
void drop_record(SessionDateRangeObject *self) {
    // The record is handed over while the views still exist, so the keeper can hold the block for
    // any view that a caller has kept.
    record_keeper::release_record(self);
    // None and not null: the getters and sdr_iter use these slots without a null check.
    Py_SETREF(self->start_date, Py_NewRef(Py_None));
    Py_SETREF(self->end_date, Py_NewRef(Py_None));
    Py_SETREF(self->dates, Py_NewRef(Py_None));
}

PyObject *sdr_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    SessionDateRangeObject *self = as_range(object);
    // Every field is valid before __init__ runs, so a subclass that skips it still gets a usable
    // empty range: n_days is 0 and the dates are None. The constructor's arguments are ignored
    // here and judged in sdr_init.
    self->vtab = &kSessionDateRangeMethods;
    self->header = nullptr;
    self->owner = 0;
    self->start_date = Py_NewRef(Py_None);
    self->end_date = Py_NewRef(Py_None);
    self->dates = Py_NewRef(Py_None);
    return object;
}

int sdr_init(PyObject *object, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"start_date", "end_date", "no_alloc"};
    static const Signature signature{"__init__", names, 3, 2, 2};
    PyObject *values[3];
    if (runtime::parse_init_arguments(signature, args, kwargs, values) < 0) {
        return -1;
    }
    // values[2] is null when no_alloc is omitted, which counts as false; a truth test that raises
    // gives -1.
    int no_alloc = values[2] != nullptr ? PyObject_IsTrue(values[2]) : 0;
    if (no_alloc < 0) {
        return -1;
    }
    // None only stands in for a date that is not read.
    if (runtime::check_argument_type(values[0], &SessionDateType, no_alloc != 0, "start_date") < 0 ||
        runtime::check_argument_type(values[1], &SessionDateType, no_alloc != 0, "end_date") < 0) {
        return -1;
    }
    SessionDateRangeObject *self = as_range(object);
    // Comes after all argument checks, so a refused call leaves the existing record and views in
    // place.
    drop_record(self);  // a repeated __init__ gives up the previous record
    if (no_alloc) {
        return 0;
    }
    // The dates' records as they are: an unbound date has none, so no range.
    session_date_range_t *record = c_ex_profile_date_range(reinterpret_cast<SessionDateObject *>(values[0])->header,
                                                           reinterpret_cast<SessionDateObject *>(values[1])->header);
    // Whatever the cause of a null record, it is reported as MemoryError here, while
    // make_date_range reports it as a ValueError about the two dates.
    if (record == nullptr) {
        raise_allocation_failure(Py_TYPE(object));
        return -1;
    }
    self->header = record;
    self->owner = 1;
    // On failure the new record is given up as well, so the object goes back to the empty state
    // and does not keep a record without views.
    if (build_views(self) < 0) {
        drop_record(self);
        return -1;
    }
    return 0;
}

// Visits the three Python references only; the record is plain memory that the collector does not
// know.
int sdr_traverse(PyObject *object, visitproc visit, void *arg) noexcept {
    SessionDateRangeObject *self = as_range(object);
    Py_VISIT(self->start_date);
    Py_VISIT(self->end_date);
    Py_VISIT(self->dates);
    return 0;
}

// Stores None instead of null, because other code can still reach the object while a cycle is
// being broken. The record stays until sdr_dealloc.
int sdr_clear(PyObject *object) noexcept {
    SessionDateRangeObject *self = as_range(object);
    Py_SETREF(self->start_date, Py_NewRef(Py_None));
    Py_SETREF(self->end_date, Py_NewRef(Py_None));
    Py_SETREF(self->dates, Py_NewRef(Py_None));
    return 0;
}

void sdr_dealloc(PyObject *object) noexcept {
    // Untracked first, so that a collection started by the releases below does not traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(object);
    SessionDateRangeObject *self = as_range(object);
    // The record goes to the keeper before the views are dropped, in the same order as in
    // drop_record.
    record_keeper::release_record(self);
    Py_CLEAR(self->start_date);
    Py_CLEAR(self->end_date);
    Py_CLEAR(self->dates);
    Py_TYPE(object)->tp_free(object);
}

// -- Protocols ----------------------------------------------------------------

PyObject *sdr_repr(PyObject *object) noexcept {
    const session_date_range_t *record = as_range(object)->header;
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        return nullptr;
    }
    if (record == nullptr) {
        return PyUnicode_FromFormat("<%U>(n_days=0, start=None, end=None)", name.get());
    }
    // The count is formatted with a thousands separator: 1250 days appear as n_days=1,250.
    Ref n_days = Ref::steal(PyLong_FromUnsignedLongLong(record->n_days));
    Ref grouping = Ref::steal(PyUnicode_FromString(","));
    Ref count = n_days && grouping ? Ref::steal(PyObject_Format(n_days.get(), grouping.get())) : Ref();
    // Built as plain dates, so they print as YYYY-MM-DD. A record with an invalid bound makes repr
    // raise the date's ValueError.
    Ref start = count ? Ref::steal(make_pydate(record->start_date)) : Ref();
    Ref end = start ? Ref::steal(make_pydate(record->end_date)) : Ref();
    if (!end) {
        return nullptr;
    }
    return PyUnicode_FromFormat("<%U>(n_days=%U, start=%S, end=%S)", name.get(), count.get(), start.get(), end.get());
}

Py_ssize_t sdr_length(PyObject *object) noexcept {
    Ref n_days = Ref::steal(PyObject_GetAttr(object, g_names.n_days));  // a subclass's n_days counts
    if (!n_days) {
        return -1;
    }
    // A count too large for a Python length raises OverflowError instead of being clipped.
    Py_ssize_t length = PyNumber_AsSsize_t(n_days.get(), PyExc_OverflowError);
    // A subclass may return a negative n_days without raising. Any negative length tells the
    // interpreter that the call failed, so an exception has to be set to go with it.
    if (length < 0 && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_ValueError, "__len__() should return >= 0");  // the interpreter's own text
    }
    return length;
}

PyObject *sdr_subscript(PyObject *object, PyObject *key) noexcept {
    // A slice has no __index__, so it is refused here with TypeError; only single positions are
    // supported.
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    PyObject *dates = as_range(object)->dates;
    // Without a record `dates` is None, and the error then reads as if None itself had been
    // subscripted.
    if (!PyTuple_Check(dates)) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(dates)->tp_name);
        return nullptr;
    }
    // Negative positions count from the end: with 5 dates, -1 becomes 4. An index of -6 becomes
    // -1, still out of range, and the tuple lookup below raises IndexError for it.
    if (index < 0) {
        index += PyTuple_GET_SIZE(dates);
    }
    return Py_XNewRef(PyTuple_GetItem(dates, index));  // the tuple's own IndexError
}

// The iterator holds the tuple and not the range, so it goes on over the same views even if the
// range is initialised again. Without a record this raises TypeError, as None is not iterable.
PyObject *sdr_iter(PyObject *object) noexcept { return PyObject_GetIter(as_range(object)->dates); }

// The date of a membership or index query, read through the item's year, month
// and day attributes; TypeError "<prefix><type>" for an item that is no date.
int query_date(PyObject *item, const char *prefix, session_date_t *out) {
    // A datetime passes as well and counts by its date, so 2024-03-05 14:30 asks for 2024-03-05.
    if (!is_pydate(item)) {
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(item)));
        if (name) {
            PyErr_Format(PyExc_TypeError, "%s%U", prefix, name.get());
        }
        return -1;
    }
    // Read as attributes so that a subclass overriding year, month or day is taken at its word.
    // The chain stops at the first failure, with its exception still set.
    Ref year = Ref::steal(PyObject_GetAttrString(item, "year"));
    Ref month = year ? Ref::steal(PyObject_GetAttrString(item, "month")) : Ref();
    Ref day = month ? Ref::steal(PyObject_GetAttrString(item, "day")) : Ref();
    if (!day || runtime::to_uint16(year.get(), &out->year) < 0 || runtime::to_uint8(month.get(), &out->month) < 0 ||
        runtime::to_uint8(day.get(), &out->day) < 0) {
        return -1;
    }
    // The query carries no day type of its own; 0 keeps the field from being left unset when `out`
    // goes to the calendar routines.
    out->session_type = 0;
    return 0;
}

// Position of the query date in the run, or -1 when it is not there.
int64_t position_of(const session_date_range_t *record, const session_date_t *date) {
    int64_t i = c_ex_profile_calendar_lookup(date, record);
    // The lookup may land on an entry with a different date, so the entry is compared before its
    // position counts as a match. The sign is tested first, because a negative position must not
    // index the dates.
    if (i < 0 || c_ex_profile_date_compare(&record->dates[i], date) != 0) {
        return -1;
    }
    return i;
}

// An item that is no date raises TypeError instead of giving False, so `"x" in dates` is an error
// here, unlike with a list.
int sdr_contains(PyObject *object, PyObject *item) noexcept {
    session_date_t date;
    if (query_date(item, "Unsupported type for membership test: ", &date) < 0) {
        return -1;
    }
    return position_of(as_range(object)->header, &date) >= 0 ? 1 : 0;
}

PyObject *sdr_index(PyObject *object, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    static const char *const names[] = {"item"};
    PyObject *item;
    session_date_t date;
    if (parse_one("index", names, args, nargs, kwnames, &item) < 0 ||
        query_date(item, "Unsupported type for index lookup: ", &date) < 0) {
        return nullptr;
    }
    // Positions in the record match those in `dates`, as build_views fills the tuple in the same
    // order, so the result can be used to subscript the range.
    int64_t i = position_of(as_range(object)->header, &date);
    if (i < 0) {
        PyErr_Format(PyExc_ValueError, "%S not found in %R", item, object);
        return nullptr;
    }
    return PyLong_FromLongLong(i);
}

PyObject *sdr_to_list(PyObject *object, PyObject *) noexcept {
    // Dispatch is skipped because Python has already chosen this method. Looking for an override
    // again would send a subclass's super().to_list() back to the subclass without end.
    return session_date_range_to_list(as_range(object), 1);
}

// -- Properties --------------------------------------------------------------

PyObject *sdr_get_n_days(PyObject *object, void *) noexcept {
    const session_date_range_t *record = as_range(object)->header;
    // Without a record the count is 0, so len() works on an empty object although its dates are
    // None.
    return PyLong_FromUnsignedLongLong(record != nullptr ? record->n_days : 0);
}

PyObject *sdr_get_start_date(PyObject *object, void *) noexcept { return Py_NewRef(as_range(object)->start_date); }
PyObject *sdr_get_end_date(PyObject *object, void *) noexcept { return Py_NewRef(as_range(object)->end_date); }
PyObject *sdr_get_dates(PyObject *object, void *) noexcept { return Py_NewRef(as_range(object)->dates); }

// -- Tables -------------------------------------------------------------------

PyMethodDef kSessionDateRangeMethodDefs[] = {
    {"to_list", runtime::as_method(sdr_to_list), METH_NOARGS, "SessionDateRange.to_list(self) -> list"},
    {"index", runtime::as_method(sdr_index), METH_FASTCALL | METH_KEYWORDS, "SessionDateRange.index(self, item)"},
    runtime::kRefuseReduceInit,
    {nullptr, nullptr, 0, nullptr},
};

// No row has a setter, so assigning to these attributes raises AttributeError and the slots change
// only through the code above.
PyGetSetDef kSessionDateRangeProperties[] = {
    {"n_days", sdr_get_n_days, nullptr, nullptr, nullptr},
    {"start_date", sdr_get_start_date, nullptr, nullptr, nullptr},
    {"end_date", sdr_get_end_date, nullptr, nullptr, nullptr},
    {"dates", sdr_get_dates, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With sq_contains set, `in` searches the record and does not fall back to iterating over the
// views.
PySequenceMethods kSessionDateRangeSequenceMethods = {
    .sq_length = sdr_length,
    .sq_contains = sdr_contains,
};

// Subscripting sits in the mapping slot, so the key arrives unconverted and sdr_subscript handles
// negative positions itself.
PyMappingMethods kSessionDateRangeMappingMethods = {
    .mp_subscript = sdr_subscript,
};

}  // namespace

// Instances are tracked by the garbage collector, so the allocation, the traverse and clear
// functions and PyObject_GC_Del belong together; changing one alone would break the others.
PyTypeObject SessionDateRangeType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionDateRange",
    .tp_basicsize = sizeof(SessionDateRangeObject),
    .tp_dealloc = sdr_dealloc,
    .tp_repr = sdr_repr,
    .tp_as_sequence = &kSessionDateRangeSequenceMethods,
    .tp_as_mapping = &kSessionDateRangeMappingMethods,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDateRange(SessionDate start_date, SessionDate end_date, *, no_alloc=False)",
    .tp_traverse = sdr_traverse,
    .tp_clear = sdr_clear,
    .tp_iter = sdr_iter,
    .tp_methods = kSessionDateRangeMethodDefs,
    .tp_getset = kSessionDateRangeProperties,
    .tp_init = sdr_init,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = sdr_new,
    .tp_free = PyObject_GC_Del,
};

SessionDateRangeMethods kSessionDateRangeMethods = {
    .c_from_header = session_date_range_from_header,
    .to_list = session_date_range_to_list,
};

SessionDateRangeObject *session_date_range_from_header(session_date_range_t *header, int owner) noexcept {
    // Refused up front, since build_views reads the record without a check. This runs before the
    // ownership guard because there is nothing to free.
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDateRange has no record");
        return nullptr;
    }
    // The empty construction of this class itself, as SessionDateRange(None,
    // None, no_alloc=True) makes it.
    runtime::HeapRecord<session_date_range_t> owned(owner ? header : nullptr);
    // Called directly with null arguments, which sdr_new ignores; __init__ does not run. Using
    // this exact type means that the result is never a subclass instance.
    PyObject *object = sdr_new(&SessionDateRangeType, nullptr, nullptr);
    if (object == nullptr) {
        return nullptr;
    }
    // Nothing can fail between this release and the assignments below, so the record always has
    // one holder.
    owned.release();  // the object's now
    SessionDateRangeObject *self = as_range(object);
    self->header = header;
    self->owner = owner;
    if (build_views(self) < 0) {
        Py_DECREF(object);  // frees an owned record
        return nullptr;
    }
    return self;
}

PyObject *session_date_range_to_list(SessionDateRangeObject *self, int skip_dispatch) noexcept {
    // C callers pass 0 to let a subclass's to_list take over. A non-zero answer from call_override
    // is final, and its result may be null with an exception set.
    if (!skip_dispatch) {
        static constexpr runtime::OverrideResult kList{"list", [](PyObject *o) { return PyList_Check(o) != 0; }, true};
        PyObject *result;
        if (runtime::call_override(as_object(self), g_names.to_list, sdr_to_list, kList, &result) != 0) {
            return result;
        }
    }
    const session_date_range_t *record = self->header;
    if (record == nullptr) {
        return PyList_New(0);
    }
    // Tested before the cast, as in build_views, but a count too large for a list ends as
    // MemoryError here.
    if (record->n_days > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        return PyErr_NoMemory();
    }
    auto n = static_cast<Py_ssize_t>(record->n_days);
    Ref list = Ref::steal(PyList_New(n));
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Each item is a new datetime.date that does not refer to the record, so the list needs
        // nothing from the keeper. One invalid entry fails the whole call, and the partly filled
        // list is dropped.
        PyObject *date = make_pydate(record->dates[i]);
        if (date == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), i, date);
    }
    return list.release();
}

PyObject *make_date_range(const session_date_t *start, const session_date_t *end) {
    session_date_range_t *record = c_ex_profile_date_range(start, end);
    if (record == nullptr) {
        return raise_no_range(start, end);
    }
    // The new record is passed with owner 1, so from here session_date_range_from_header answers
    // for it, even when building the object fails. A null result passes through the cast with its
    // exception.
    return as_object(session_date_range_from_header(record, 1));
}

int ready_session_date_range(PyObject *module) {
    return runtime::ready_type(module, &SessionDateRangeType, &kSessionDateRangeMethods, "SessionDateRange");
}

}  // namespace vantorra::exchange_profile
