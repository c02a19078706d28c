// TradeInstruction: an order (record type 51) and the fill reports it
// collects in `trades`. TradeInstruction(ticker, timestamp, side, volume,
// limit_price=NaN, multiplier=1.0, order_id=None): a NaN limit makes a market
// order; an int id is stored as an unsigned 64-bit id, a str as text, and
// no id gives a fresh random 128-bit one.
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/datumcore/orderkit_classes.h"
#include "platform/datumcore/record_class_support.h"
#include "runtime/arguments.h"
#include "runtime/ref.h"

namespace vantorra::datumcore::orderkit {

TradeInstructionMethods kTradeInstructionMethods = {};

namespace {

using runtime::Ref;
using records::field_at;

// An unchecked cast: pass only objects whose type is TradeInstruction or derives from it, as the
// slots and getters below do.
TradeInstructionObject *as_instruction(PyObject *self) { return reinterpret_cast<TradeInstructionObject *>(self); }

// Gives a new object that owns its record (or NULL) its empty `trades`; NULL,
// the object and its record released, if that fails.
PyObject *with_trades(PyObject *self) {
    if (self != nullptr && (as_instruction(self)->trades = PyDict_New()) == nullptr) {
        // Releasing the object at this point works because trade_instruction_dealloc accepts a
        // NULL `trades`.
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

int random_id(long_md_id *id) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues where it stopped:
    // after 10 bytes it asks for 6 more at offset 10. A call interrupted by a signal is repeated;
    // any other error becomes an OSError. The type is set only once all 16 bytes are there, and
    // c_get_long_id then reads them as an unsigned 128-bit integer.
    size_t filled = 0;
    while (filled < 16) {
        const ssize_t got = getrandom(id->data + filled, 16 - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            PyErr_SetFromErrno(PyExc_OSError);
            return -1;
        }
        filled += static_cast<size_t>(got);
    }
    id->id_type = MD_ID_UINT128;
    return 0;
}

// Text is limited to one byte less than the data field, so at least one zero byte follows it.
// c_get_long_id finds the end of the text by that zero. The limit counts UTF-8 bytes and not
// characters, so non-ASCII text reaches it sooner.
int text_id(PyObject *text, long_md_id *id) {
    Py_ssize_t length;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &length);
    if (utf8 == nullptr) {
        return -1;
    }
    if (static_cast<size_t>(length) >= MD_ID_DATA_SIZE) {
        PyErr_Format(PyExc_ValueError, "order_id text takes %zd bytes in UTF-8; at most %zu fit", length,
                     MD_ID_DATA_SIZE - 1);
        return -1;
    }
    // A NUL inside would cut the text short when read back: "ab\0cd" has length 5 but strlen gives
    // 2, and the identifier would come back as "ab".
    if (std::strlen(utf8) != static_cast<size_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "order_id text must not contain NUL characters");
        return -1;
    }
    std::memcpy(id->data, utf8, static_cast<size_t>(length));  // the rest is already zero
    id->id_type = MD_ID_TEXT;
    return 0;
}

// An order_id argument into a zeroed identifier.
int order_id_argument(PyObject *value, long_md_id *id) {
    if (value == nullptr || value == Py_None) {
        return random_id(id);
    }
    if (PyLong_Check(value)) {
        // The number is stored in the machine's own byte order, the way c_get_long_id reads it: 7
        // fills the first eight bytes and comes back as 7. A value to_uint64 rejects ends the call
        // with its exception.
        uint64_t number;
        if (runtime::to_uint64(value, &number) < 0) {
            return -1;
        }
        std::memcpy(id->data, &number, sizeof number);
        id->id_type = MD_ID_UINT64;
        return 0;
    }
    // The type is kept with the data, so the text "7" and the number 7 are different identifiers
    // and come back as a str and an int.
    if (PyUnicode_Check(value)) {
        return text_id(value, id);
    }
    PyErr_Format(PyExc_TypeError, "order_id must be an int, a str or None, not %.200s", Py_TYPE(value)->tp_name);
    return -1;
}

PyObject *trade_instruction_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) noexcept {
    // These names, the letters of the format and the output pointers must stay in the same order.
    // The four before the bar are required; the three after it keep the defaults set below when
    // left out.
    static const char *const names[] = {"ticker",      "timestamp",  "side",     "volume",
                                        "limit_price", "multiplier", "order_id", nullptr};
    const char *ticker;
    double timestamp;
    PyObject *side_object;
    double volume;
    double limit_price = NAN;
    double multiplier = 1.0;
    PyObject *order_id = nullptr;
    uint32_t side;
    // The side is converted only if parsing succeeded, because side_object has no value before
    // that.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sdOd|ddO:TradeInstruction", const_cast<char **>(names), &ticker,
                                     &timestamp, &side_object, &volume, &limit_price, &multiplier, &order_id) ||
        records::side_argument(side_object, &side) < 0) {
        return nullptr;
    }
    // The identifier is settled before the record is allocated, so a bad order_id leaves no record
    // to release. It starts zeroed because text_id writes only the text and counts on zeros after
    // it.
    long_md_id id = {};
    if (order_id_argument(order_id, &id) < 0) {
        return nullptr;
    }
    records::RecordBlock record = records::make_record(DTYPE_INSTRUCTION, ticker, timestamp);
    if (!record) {
        return nullptr;
    }
    md_instruction &order = record->instruction;
    order.limit_price = limit_price;
    order.volume = volume;
    order.side = side;
    order.order_id = id;
    // The field named reserved0 carries the order type, which Python reads back as order_type_int.
    order.reserved0 = kOrderTypeLaunch;
    order.multiplier = multiplier;
    order.order_state = kOrderStatePending;
    order.placed_ts = order.canceled_ts = order.filled_ts = NAN;  // not yet
    // The record moves into the new object here; until then the RecordBlock holds it. with_trades
    // also takes a NULL from own_record and passes it on.
    return with_trades(records::own_record(type, &kTradeInstructionMethods, std::move(record)));
}

// `trades` is an ordinary dict that Python code can fill, so it may be part of a reference cycle
// and must be shown to the collector. MarketData's traverse covers the rest of the object.
int trade_instruction_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    Py_VISIT(as_instruction(self)->trades);
    return records::g_base.market_data_type->tp_traverse(self, visit, arg);
}

// Leaves `trades` NULL on an object that may still be reachable for a moment, which is why
// get_trades can make a new dict.
int trade_instruction_clear(PyObject *self) noexcept {
    Py_CLEAR(as_instruction(self)->trades);
    return records::g_base.market_data_type->tp_clear(self);
}

// MarketData's release does the rest: the owned record, the dict, the memory.
void trade_instruction_dealloc(PyObject *self) noexcept {
    // Untracking comes first: dropping `trades` can run other code, and the collector must not
    // visit an object that is half taken apart. The dict has to go before MarketData's release,
    // which frees the memory holding the pointer.
    PyObject_GC_UnTrack(self);
    Py_CLEAR(as_instruction(self)->trades);
    records::g_base.market_data_type->tp_dealloc(self);
}

PyObject *get_trades(PyObject *self, void *) noexcept {
    // A reference to the field itself, so a dict made here is stored in the object. The caller
    // gets that same dict and not a copy, so entries added from Python stay with the instruction.
    PyObject *&trades = as_instruction(self)->trades;
    if (trades == nullptr && (trades = PyDict_New()) == nullptr) {  // emptied by the collector
        return nullptr;
    }
    return Py_NewRef(trades);
}

int set_order_state(PyObject *self, PyObject *value, void *) noexcept {
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "order_state cannot be deleted");
        return -1;
    }
    // The value is converted before the record is looked up, so a failure of either leaves the
    // state unchanged. Any number to_uint32 accepts is stored; it is not compared with the known
    // state codes.
    uint32_t state;
    if (runtime::to_uint32(value, &state) < 0) {
        return -1;
    }
    md_variant *record = records::record_of(self);
    if (record == nullptr) {
        return -1;
    }
    record->instruction.order_state = state;
    return 0;
}

PyObject *trade_instruction_str(PyObject *self) noexcept {
    md_variant *record = records::record_of(self);
    if (record == nullptr) {
        return nullptr;
    }
    const md_instruction &order = record->instruction;
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) {
        return nullptr;
    }
    // Each step returns as soon as it fails, with the exception already set, and the Refs release
    // whatever was made before it.
    Ref side = Ref::steal(records::side_value(order.side));
    Ref side_name = side ? Ref::steal(PyObject_GetAttrString(side.get(), "name")) : Ref();
    if (!side_name) {
        return nullptr;
    }
    // PyUnicode_FromFormat has no conversion for floating-point numbers, so the volume and the
    // limit are made into Python objects first. A volume of 100 prints as 100.0, and a NaN limit
    // prints as the word market.
    Ref volume = Ref::steal(PyFloat_FromDouble(order.volume));
    if (!volume) {
        return nullptr;
    }
    Ref limit = std::isnan(order.limit_price) ? Ref::steal(PyUnicode_FromString("market"))
                                              : Ref::steal(PyFloat_FromDouble(order.limit_price));
    if (!limit) {
        return nullptr;
    }
    // The const_cast is needed because the function takes a non-const pointer; c_get_long_id only
    // reads the identifier.
    Ref id = Ref::steal(records::g_base.get_long_id(const_cast<long_md_id *>(&order.order_id)));
    if (!id) {
        return nullptr;
    }
    return PyUnicode_FromFormat("<%U %s %S %R @ %S id=%S state=%u>", name.get(),
                                order.meta.ticker != nullptr ? order.meta.ticker : "None", side_name.get(),
                                volume.get(), limit.get(), id.get(), static_cast<unsigned>(order.order_state));
}

// Packs a field's offset into the closure slot of a property, so one getter for each C type can
// serve many fields.
#define INSTRUCTION_FIELD(field) field_at(offsetof(md_instruction, field))

// order_state_int and order_state read the same field, and only the second has a setter. Apart
// from it the table has no setters, though the dict that `trades` returns can itself be changed.
PyGetSetDef kTradeInstructionProperties[] = {
    {"order_id", records::get_long_id_field, nullptr, "The order's identifier.", INSTRUCTION_FIELD(order_id)},
    {"limit_price", records::get_double_field, nullptr, "Limit price; NaN for a market order.",
     INSTRUCTION_FIELD(limit_price)},
    {"volume", records::get_double_field, nullptr, "Volume to trade.", INSTRUCTION_FIELD(volume)},
    {"side", records::get_side_field, nullptr, "Side, a TransactionSide.", INSTRUCTION_FIELD(side)},
    {"multiplier", records::get_double_field, nullptr, "Contract multiplier.", INSTRUCTION_FIELD(multiplier)},
    {"order_type_int", records::get_uint32_field, nullptr, "10: an order to launch; 1: a cancel.",
     INSTRUCTION_FIELD(reserved0)},
    {"order_state_int", records::get_uint32_field, nullptr, "The order's state code.",
     INSTRUCTION_FIELD(order_state)},
    {"order_state", records::get_uint32_field, set_order_state, "The order's state code, settable.",
     INSTRUCTION_FIELD(order_state)},
    {"filled_volume", records::get_double_field, nullptr, "Volume filled so far.", INSTRUCTION_FIELD(filled_volume)},
    {"filled_notional", records::get_double_field, nullptr, "Notional filled so far.",
     INSTRUCTION_FIELD(filled_notional)},
    {"fee", records::get_double_field, nullptr, "Fees so far.", INSTRUCTION_FIELD(fee)},
    {"placed_ts", records::get_double_field, nullptr, "When launched; NaN before.", INSTRUCTION_FIELD(placed_ts)},
    {"canceled_ts", records::get_double_field, nullptr, "When canceled; NaN before.",
     INSTRUCTION_FIELD(canceled_ts)},
    {"filled_ts", records::get_double_field, nullptr, "When filled; NaN before.", INSTRUCTION_FIELD(filled_ts)},
    {"trades", get_trades, nullptr, "The fill reports: {trade id: TradeReport}.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef INSTRUCTION_FIELD

}  // namespace

int finish_trade_instruction() {
    // Set on an instance, it lands in the instance dict; 0 until then.
    Ref zero = Ref::steal(PyLong_FromLong(0));
    // Writes into the type's own dict, which exists only after PyType_Ready, so this must run
    // later than that.
    if (!zero || PyDict_SetItemString(TradeInstructionType.tp_dict, "transaction_count_at_placement", zero.get()) < 0) {
        return -1;
    }
    // Needed after a direct change to tp_dict: it drops cached attribute lookups, which could
    // otherwise miss the new entry.
    PyType_Modified(&TradeInstructionType);
    return 0;
}

PyObject *instruction_from_header(md_variant *record, int owner) noexcept {
    // The dict before the object: a hook that fails leaves the record to its
    // caller, so nothing may fail once an object holds it.
    Ref trades = Ref::steal(PyDict_New());
    if (!trades) {
        return nullptr;
    }
    // If wrapping fails, the Ref releases the unused dict and the record is still the caller's. On
    // success release() hands the dict's reference to the object.
    PyObject *self = records::wrap_record(&TradeInstructionType, &kTradeInstructionMethods, record, owner);
    if (self != nullptr) {
        as_instruction(self)->trades = trades.release();
    }
    return self;
}

// The larger object size makes room for `trades`, and the release, traverse and clear slots exist
// to handle it. Py_TPFLAGS_HAVE_GC must be given explicitly, because a type that defines its own
// traverse and clear does not inherit that flag.
PyTypeObject TradeInstructionType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro supplies the trailing comma
    .tp_name = "vantorra.base.datumcore.orderkit.TradeInstruction",
    .tp_basicsize = sizeof(TradeInstructionObject),
    .tp_dealloc = trade_instruction_dealloc,
    .tp_str = trade_instruction_str,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TradeInstruction(ticker, timestamp, side, volume, limit_price=nan, multiplier=1.0, order_id=None)",
    .tp_traverse = trade_instruction_traverse,
    .tp_clear = trade_instruction_clear,
    .tp_getset = kTradeInstructionProperties,
    .tp_new = trade_instruction_new,
};

}  // namespace vantorra::datumcore::orderkit
