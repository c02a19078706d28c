// CallAuction and SessionBreak: views of a profile's auction and break
// records. Each property read makes a fresh view; nothing here owns memory.
#include "exchange_profile/call_auction_break.h"

#include "exchange_profile/session_time.h"
#include "runtime/arguments.h"
#include "runtime/exports.h"
#include "runtime/pickling.h"
#include "runtime/ref.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::Ref;

// Exposes auction and break records to Python as read-only views, each holding a bare pointer to a
// record kept elsewhere. The from_header functions make a view by calling the tp_new function
// directly and then setting the pointer, which avoids the __init__ that refuses Python callers.
// Every property first fetches the record through auction_record or break_record, which raise
// ValueError when the pointer is NULL. Since a view does not own its record, the record has to
// outlive the view and the views of times and ranges taken from it.
CallAuctionObject *as_auction(PyObject *self) { return reinterpret_cast<CallAuctionObject *>(self); }
SessionBreakObject *as_break(PyObject *self) { return reinterpret_cast<SessionBreakObject *>(self); }

// tp_new takes any arguments, so __init__'s own argument errors are the ones shown.
PyObject *auction_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    // Succeeds even for a direct CallAuction.__new__(CallAuction) from Python, which leaves a view
    // without a record.
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        as_auction(self)->methods = &kCallAuctionMethods;
        // Stays NULL until call_auction_from_header sets it, and the properties test for exactly
        // that.
        as_auction(self)->header = nullptr;
    }
    return self;
}

PyObject *break_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        as_break(self)->methods = &kSessionBreakMethods;
        // As with auctions, NULL marks a view that session_break_from_header has not filled in.
        as_break(self)->header = nullptr;
    }
    return self;
}

// Guards every auction property. NULL comes back with ValueError set, so callers just return NULL
// in turn.
call_auction_t *auction_record(PyObject *self) {
    call_auction_t *record = as_auction(self)->header;
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, "CallAuction has no record");
    }
    return record;
}

// The same guard for breaks; it covers the plain number properties as well as the time views.
session_break_t *break_record(PyObject *self) {
    session_break_t *record = as_break(self)->header;
    if (record == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionBreak has no record");
    }
    return record;
}

// Properties over a record field; `Field` picks the field from the record.
template <typename Field>
PyObject *auction_time(PyObject *self, Field field) {
    call_auction_t *record = auction_record(self);
    // field returns a reference, so the address taken lies inside the record and the time view
    // reads the record's own memory, not a copy.
    return record != nullptr ? session_time_from_header(&field(*record), 0) : nullptr;
}

// For fields that are pointers to a range, unlike the times, which are embedded in the record. A
// NULL range is a normal state and reads as None, while a missing record is an error.
template <typename Field>
PyObject *auction_range(PyObject *self, Field field) {
    call_auction_t *record = auction_record(self);
    if (record == nullptr) {
        return nullptr;
    }
    session_time_range_t *range = field(*record);
    return range != nullptr ? session_time_range_from_header(range, 0) : Py_NewRef(Py_None);
}

PyObject *get_auction_start(PyObject *self, void *) noexcept {
    // The explicit session_time_t & return type is needed: a lambda without it would return a
    // copy, which has no address within the record.
    return auction_time(self, [](call_auction_t &r) -> session_time_t & { return r.auction_start; });
}
PyObject *get_auction_end(PyObject *self, void *) noexcept {
    return auction_time(self, [](call_auction_t &r) -> session_time_t & { return r.auction_end; });
}
PyObject *get_uncross(PyObject *self, void *) noexcept {
    return auction_time(self, [](call_auction_t &r) -> session_time_t & { return r.uncross; });
}
PyObject *get_active(PyObject *self, void *) noexcept {
    // No reference type is needed here, since copying the pointer still leads to the same range.
    return auction_range(self, [](call_auction_t &r) { return r.active; });
}
PyObject *get_no_cancel(PyObject *self, void *) noexcept {
    return auction_range(self, [](call_auction_t &r) { return r.no_cancel; });
}
PyObject *get_frozen(PyObject *self, void *) noexcept {
    return auction_range(self, [](call_auction_t &r) { return r.frozen; });
}

PyObject *get_break_start(PyObject *self, void *) noexcept {
    session_break_t *record = break_record(self);
    // Points into the break record itself, so this view too depends on the record staying alive.
    return record != nullptr ? session_time_from_header(&record->break_start, 0) : nullptr;
}
PyObject *get_break_end(PyObject *self, void *) noexcept {
    session_break_t *record = break_record(self);
    return record != nullptr ? session_time_from_header(&record->break_end, 0) : nullptr;
}
PyObject *get_break_start_ts(PyObject *self, void *) noexcept {
    const session_break_t *record = break_record(self);
    // The number is copied into a new Python float, which stays valid after the record is gone,
    // unlike the time views.
    return record != nullptr ? PyFloat_FromDouble(record->break_start_ts) : nullptr;
}
PyObject *get_break_end_ts(PyObject *self, void *) noexcept {
    const session_break_t *record = break_record(self);
    return record != nullptr ? PyFloat_FromDouble(record->break_end_ts) : nullptr;
}
PyObject *get_break_length_seconds(PyObject *self, void *) noexcept {
    const session_break_t *record = break_record(self);
    return record != nullptr ? PyFloat_FromDouble(record->break_length_seconds) : nullptr;
}
PyObject *get_next_break(PyObject *self, void *) noexcept {
    const session_break_t *record = break_record(self);
    if (record == nullptr) {
        return nullptr;
    }
    // Breaks form a linked list, and the last one has a NULL next_break, which reads as None.
    // Python code can walk it with b = b.next_break until b is None; each step wraps the next
    // record without copying it.
    return record->next_break != nullptr ? session_break_from_header(record->next_break) : Py_NewRef(Py_None);
}

PyMethodDef kCallAuctionMethodDefs[] = {
    runtime::kRefuseReduceHeader,
    runtime::kRefuseSetstateHeader,
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kSessionBreakMethodDefs[] = {
    runtime::kRefuseReduceHeader,
    runtime::kRefuseSetstateHeader,
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, so assigning to an auction property from Python raises AttributeError.
PyGetSetDef kCallAuctionProperties[] = {
    {"auction_start", get_auction_start, nullptr, nullptr, nullptr},
    {"auction_end", get_auction_end, nullptr, nullptr, nullptr},
    {"uncross", get_uncross, nullptr, nullptr, nullptr},
    {"active", get_active, nullptr, nullptr, nullptr},
    {"no_cancel", get_no_cancel, nullptr, nullptr, nullptr},
    {"frozen", get_frozen, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Read-only in the same way; the times come as views, the three numeric fields as floats.
PyGetSetDef kSessionBreakProperties[] = {
    {"break_start", get_break_start, nullptr, nullptr, nullptr},
    {"break_end", get_break_end, nullptr, nullptr, nullptr},
    {"break_start_ts", get_break_start_ts, nullptr, nullptr, nullptr},
    {"break_end_ts", get_break_end_ts, nullptr, nullptr, nullptr},
    {"break_length_seconds", get_break_length_seconds, nullptr, nullptr, nullptr},
    {"next_break", get_next_break, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The shared tp_init of both classes, which returns -1 on every path. The signature admits no
// arguments, so CallAuction(1) fails in the argument check, while CallAuction() gets as far as
// NotImplementedError.
int refuse_python_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    static const runtime::Signature signature{"__init__", nullptr, 0, 0, 0};
    if (runtime::parse_init_arguments(signature, args, kwargs, nullptr) < 0) {
        return -1;
    }
    // Uses the name of the object's actual type, so a subclass is reported under its own name. If
    // the name cannot be made, that failure's exception is the one left set.
    Ref name = Ref::steal(type_name_of(self));
    if (name) {
        PyErr_Format(PyExc_NotImplementedError, "%U should not be initialized from python interface.", name.get());
    }
    return -1;
}

// Lets C code make views through the method table. The lambda only casts the generic PyObject
// pointer, so a NULL from a failed allocation passes through unchanged.
CallAuctionMethods kCallAuctionMethods = {
    .c_from_header = [](call_auction_t *header) noexcept {
        return reinterpret_cast<CallAuctionObject *>(call_auction_from_header(header));
    },
};

SessionBreakMethods kSessionBreakMethods = {
    .c_from_header = [](session_break_t *header) noexcept {
        return reinterpret_cast<SessionBreakObject *>(session_break_from_header(header));
    },
};

// There is no dealloc slot for the record: freeing a view releases the Python object and leaves
// the record alone.
PyTypeObject CallAuctionType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.CallAuction",
    .tp_basicsize = sizeof(CallAuctionObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "CallAuction()",
    .tp_methods = kCallAuctionMethodDefs,
    .tp_getset = kCallAuctionProperties,
    .tp_init = refuse_python_init,
    .tp_new = auction_new,
};

// Uses the same tp_init as CallAuctionType, so breaks cannot be constructed from Python either; a
// subclass inherits the refusal unless it defines its own __init__.
PyTypeObject SessionBreakType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.exchange_profile.venuecal.SessionBreak",
    .tp_basicsize = sizeof(SessionBreakObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "SessionBreak()",
    .tp_methods = kSessionBreakMethodDefs,
    .tp_getset = kSessionBreakProperties,
    .tp_init = refuse_python_init,
    .tp_new = break_new,
};

PyObject *call_auction_from_header(call_auction_t *header) noexcept {
    // Calling the type object here would run refuse_python_init and fail. The result is always a
    // plain CallAuction, never a subclass.
    PyObject *self = auction_new(&CallAuctionType, nullptr, nullptr);
    if (self != nullptr) {
        as_auction(self)->header = header;
    }
    return self;
}

PyObject *session_break_from_header(session_break_t *header) noexcept {
    PyObject *self = break_new(&SessionBreakType, nullptr, nullptr);
    if (self != nullptr) {
        // The pointer is stored unchecked. A NULL header still gives a view, whose properties then
        // raise ValueError, so callers with an optional record test it first, as get_next_break
        // does.
        as_break(self)->header = header;
    }
    return self;
}

int ready_auction_break_classes(PyObject *module) {
    // CallAuction is readied first; if SessionBreak then fails, -1 is returned without undoing the
    // first, and the caller has to treat the module as not loaded.
    if (runtime::ready_type(module, &CallAuctionType, &kCallAuctionMethods, "CallAuction") < 0 ||
        runtime::ready_type(module, &SessionBreakType, &kSessionBreakMethods, "SessionBreak") < 0) {
        return -1;
    }
    return 0;
}

}  // namespace vantorra::exchange_profile
