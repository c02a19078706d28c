// SessionTimeRange: a start and an end time with the trading seconds between
// them, over a session_time_range_t record, with the two times as views.
#include <cstdlib>
#include <cstring>

#include "exchange_profile/record_keeper.h"
#include "exchange_profile/session_time.h"
#include "exchange_profile/venuecal_state.h"
#include "runtime/arguments.h"
#include "runtime/owned_record.h"
#include "runtime/pickling.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;

constexpr const char kNoRecord[] = "SessionTimeRange has no record";

// The cast checks nothing. Callers pass the self of a SessionTimeRange slot or an object that
// range_new has just made.
SessionTimeRangeObject *as_range(PyObject *self) { return reinterpret_cast<SessionTimeRangeObject *>(self); }

// Drops the views and the object's hold on its record.
void release_range(SessionTimeRangeObject *self) {
    // None takes the place of each view, not null, because the getters call Py_NewRef on these
    // fields without a test. The views go first, then the record. A view that Python code still
    // holds keeps the block alive through the record keeper.
    Py_SETREF(self->start_time, Py_NewRef(Py_None));
    Py_SETREF(self->end_time, Py_NewRef(Py_None));
    record_keeper::release_record(self);
}

// One view of a half of the record. An owning range registers its block so
// the view keeps it alive after the range is gone.
PyObject *make_view(SessionTimeRangeObject *self, session_time_t *half) {
    // Owner 0, because the half lies inside the range's block and must not be freed on its own.
    Ref view = Ref::steal(session_time_from_header(half, 0));
    if (!view) {
        return nullptr;
    }
    // Only an owning range registers here. For a range that is itself a view, the block's owner
    // has that duty. If registration fails, the new view is dropped with its Ref.
    if (self->owner && !record_keeper::attach_view(view.get(), half, self->header, sizeof(session_time_range_t))) {
        return PyErr_NoMemory();
    }
    return view.release();
}

// Needs header and owner set beforehand, since make_view reads both. If the second view fails, the
// first stays in place and is dropped later by release_range, so callers need no cleanup of their
// own.
int make_views(SessionTimeRangeObject *self) {
    PyObject *start = make_view(self, &self->header->start_time);
    if (start == nullptr) {
        return -1;
    }
    Py_SETREF(self->start_time, start);
    PyObject *end = make_view(self, &self->header->end_time);
    if (end == nullptr) {
        return -1;
    }
    Py_SETREF(self->end_time, end);
    return 0;
}

// Leaves a valid object without a record: both times are None, and repr and elapsed_seconds raise
// ValueError. The C factories below call this directly with the base type, so __init__ does not
// run for them.
PyObject *range_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    SessionTimeRangeObject *range = as_range(self);
    range->methods = &kSessionTimeRangeMethods;
    range->header = nullptr;
    range->owner = 0;
    range->start_time = Py_NewRef(Py_None);
    range->end_time = Py_NewRef(Py_None);
    return self;
}

// Copies both records into a new block owned by self.
int fill_from(PyObject *self, PyObject *start, PyObject *end) {
    // The end is looked at only when the start has a record, so the first ValueError is the one
    // reported. A null end_record therefore covers both failures.
    const session_time_t *start_record = session_time_record(start);
    const session_time_t *end_record = start_record != nullptr ? session_time_record(end) : nullptr;
    if (end_record == nullptr) {
        return -1;
    }
    // The raw pointer has no owner until it is stored in range->header below. Keep steps that can
    // fail out of that stretch, or the block leaks.
    session_time_range_t *record = runtime::new_heap_record<session_time_range_t>().release();
    if (record == nullptr) {
        Ref name = Ref::steal(type_name_of(self));
        if (name) {
            PyErr_Format(PyExc_MemoryError, "Failed to allocate memory for %U", name.get());
        }
        return -1;
    }
    std::memcpy(&record->start_time, start_record, sizeof(session_time_t));
    std::memcpy(&record->end_time, end_record, sizeof(session_time_t));
    // Taken from the two stored values and not from the clock fields: a start at 3600 and an end
    // at 9000 give 5400. It is computed once, so the range keeps the figure it was made with.
    record->elapsed_seconds = end_record->elapsed_seconds - start_record->elapsed_seconds;
    SessionTimeRangeObject *range = as_range(self);
    // Header and owner must be set before make_views. If that call fails, the record already
    // belongs to self and goes with it.
    range->header = record;
    range->owner = 1;
    return make_views(range);
}

int range_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    static const char *const names[] = {"start_time", "end_time", "no_alloc"};
    static const runtime::Signature signature{"__init__", names, 3, 2, 2};
    PyObject *values[3];
    if (runtime::parse_init_arguments(signature, args, kwargs, values) < 0) {
        return -1;
    }
    // PyObject_IsTrue gives -1 with an exception set when the truth test raises, so the sign is
    // tested before the value is used as a flag. An omitted no_alloc arrives as null and counts as
    // false.
    int no_alloc = values[2] != nullptr ? PyObject_IsTrue(values[2]) : 0;
    if (no_alloc < 0 ||
        runtime::check_argument_type(values[0], &SessionTimeType, no_alloc != 0, "start_time") < 0 ||
        runtime::check_argument_type(values[1], &SessionTimeType, no_alloc != 0, "end_time") < 0) {
        return -1;
    }
    // This follows the argument checks, so a bad call leaves the old contents untouched. Passing
    // the range's own start_time or end_time works too: the caller's arguments hold those views,
    // and the views hold the old block until fill_from has copied it.
    release_range(as_range(self));  // __init__ called again on a live object
    // With no_alloc the times stay None and no record is made.
    if (no_alloc) {
        return 0;
    }
    return fill_from(self, values[0], values[1]);
}

// Reports the two object references only. The record is plain memory that the collector does not
// know.
int range_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    Py_VISIT(as_range(self)->start_time);
    Py_VISIT(as_range(self)->end_time);
    return 0;
}

// Breaks cycles by swapping in None, so the getters still have an object to return if they are
// called during collection. The record stays until range_dealloc.
int range_clear(PyObject *self) noexcept {
    Py_SETREF(as_range(self)->start_time, Py_NewRef(Py_None));
    Py_SETREF(as_range(self)->end_time, Py_NewRef(Py_None));
    return 0;
}

void range_dealloc(PyObject *self) noexcept {
    // Untracking comes first so that the collector cannot visit the object while its fields are
    // being torn down.
    PyObject_GC_UnTrack(self);
    SessionTimeRangeObject *range = as_range(self);
    release_range(range);
    // release_range left a reference to None in each field, and these two lines give it back.
    Py_CLEAR(range->start_time);
    Py_CLEAR(range->end_time);
    Py_TYPE(self)->tp_free(self);
}

// str(view.to_pytime()), with to_pytime looked up on the view.
PyObject *clock_text(PyObject *view) {
    Ref time = Ref::steal(PyObject_CallMethodNoArgs(view, g_names.to_pytime));
    return time ? PyObject_Str(time.get()) : nullptr;
}

// Each step runs only if the one before it succeeded, so a null travels down the chain and the
// single test of name catches them all. The elapsed time is formatted with a thousands separator
// and three decimals: 5400 becomes 5,400.000.
PyObject *range_repr(PyObject *self) noexcept {
    const SessionTimeRangeObject *range = as_range(self);
    if (range->header == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNoRecord);
        return nullptr;
    }
    Ref elapsed = Ref::steal(PyFloat_FromDouble(range->header->elapsed_seconds));
    Ref format = Ref::steal(PyUnicode_FromString(",.3f"));
    if (!elapsed || !format) {
        return nullptr;
    }
    Ref elapsed_text = Ref::steal(PyObject_Format(elapsed.get(), format.get()));
    Ref start_text = Ref::steal(elapsed_text ? clock_text(range->start_time) : nullptr);
    Ref end_text = Ref::steal(start_text ? clock_text(range->end_time) : nullptr);
    Ref name = Ref::steal(end_text ? type_name_of(self) : nullptr);
    if (!name) {
        return nullptr;
    }
    return PyUnicode_FromFormat("<%U>(elapsed_seconds=%U, start=%U, end=%U)", name.get(), elapsed_text.get(),
                                start_text.get(), end_text.get());
}

PyObject *get_elapsed_seconds(PyObject *self, void *) noexcept {
    const session_time_range_t *record = as_range(self)->header;
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, kNoRecord);
        return nullptr;
    }
    return PyFloat_FromDouble(record->elapsed_seconds);
}

// Returns the stored view itself, so repeated reads give the same object, or None when the range
// has no record.
PyObject *get_start_time(PyObject *self, void *) noexcept { return Py_NewRef(as_range(self)->start_time); }
PyObject *get_end_time(PyObject *self, void *) noexcept { return Py_NewRef(as_range(self)->end_time); }

PyMethodDef kSessionTimeRangeMethodDefs[] = {
    runtime::kRefuseReduceInit,
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make these attributes read-only from Python.
PyGetSetDef kSessionTimeRangeProperties[] = {
    {"elapsed_seconds", get_elapsed_seconds, nullptr, nullptr, nullptr},
    {"start_time", get_start_time, nullptr, nullptr, nullptr},
    {"end_time", get_end_time, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The lambda only adapts the return type from PyObject * to the object type the table declares.
SessionTimeRangeMethods kSessionTimeRangeMethods = {
    .c_from_header = [](session_time_range_t *header, int owner) noexcept {
        return reinterpret_cast<SessionTimeRangeObject *>(session_time_range_from_header(header, owner));
    },
};

// tp_alloc and tp_free are not set here. PyType_Ready fills them in, so it must run before
// range_new or range_dealloc can. Py_TPFLAGS_HAVE_GC obliges the type to supply tp_traverse.
PyTypeObject SessionTimeRangeType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionTimeRange",
    .tp_basicsize = sizeof(SessionTimeRangeObject),
    .tp_dealloc = range_dealloc,
    .tp_repr = range_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionTimeRange(start_time, end_time, *, no_alloc=False)",
    .tp_traverse = range_traverse,
    .tp_clear = range_clear,
    .tp_methods = kSessionTimeRangeMethodDefs,
    .tp_getset = kSessionTimeRangeProperties,
    .tp_init = range_init,
    .tp_new = range_new,
};

PyObject *session_time_range_from_header(session_time_range_t *header, int owner) noexcept {
    Ref self = Ref::steal(range_new(&SessionTimeRangeType, nullptr, nullptr));
    // A null header is not an error: the caller gets an empty range, as with no_alloc.
    if (!self || header == nullptr) {
        return self.release();
    }
    SessionTimeRangeObject *range = as_range(self.get());
    range->header = header;
    range->owner = owner;
    // A range that does not own the record attaches itself to the block here, before its halves
    // are made. An owning range skips this and registers the block through its first view in
    // make_view.
    if (!owner && !record_keeper::attach_view(range, header)) {
        return PyErr_NoMemory();
    }
    // On failure the object goes, releasing the record when it owns it.
    return make_views(range) < 0 ? nullptr : self.release();
}

// Skips the type checks of __init__, so the caller must pass two SessionTime objects. Both records
// are copied, and the result does not depend on the arguments afterwards.
PyObject *session_time_range_make(PyObject *start, PyObject *end) {
    Ref self = Ref::steal(range_new(&SessionTimeRangeType, nullptr, nullptr));
    if (!self || fill_from(self.get(), start, end) < 0) {
        return nullptr;
    }
    return self.release();
}

}  // namespace vantorra::exchange_profile
