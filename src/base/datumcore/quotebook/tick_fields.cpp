// The level-one getters, the repr and the extra-keyword update of the tick classes.
#include "base/datumcore/quotebook/tick_fields.h"


#include "base/datumcore/quotebook/quotebook_state.h"
#include "platform/datumcore/record_of.h"
#include "runtime/ref.h"

namespace vantorra::quotebook {

using runtime::Ref;

// Derives prices from a tick's record, prints a tick and merges extra keywords into its instance
// dict. The two price getters read the record directly through its lite layout, which also fits a
// full tick, and return null when there is no record. The repr goes through Python attributes
// instead, so a subclass that overrides one changes the printed text.
PyObject *get_mid_price(PyObject *self, void *) noexcept {
    const md_variant *record = datumcore::record_of(self);
    return record != nullptr ? PyFloat_FromDouble((record->tick_lite.bid_price + record->tick_lite.ask_price) * 0.5)
                             : nullptr;
}

// Not clamped: a bid of 10.5 over an ask of 10.25 gives -0.25, and a NaN on either side gives NaN.
PyObject *get_spread(PyObject *self, void *) noexcept {
    const md_variant *record = datumcore::record_of(self);
    return record != nullptr ? PyFloat_FromDouble(record->tick_lite.ask_price - record->tick_lite.bid_price)
                             : nullptr;
}

// Keys already in the dict are overwritten. A failed attribute lookup skips the update and gives
// -1 as well.
int update_instance_dict(PyObject *self, PyObject *extra) {
    Ref dict = Ref::steal(PyObject_GetAttrString(self, "__dict__"));
    Ref done = dict ? Ref::steal(PyObject_CallMethod(dict.get(), "update", "O", extra)) : Ref();
    return done ? 0 : -1;
}

PyObject *tick_repr(PyObject *self) noexcept {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) {
        return nullptr;
    }
    // Checked before any attribute is read, so an object without a record can still be printed.
    if (reinterpret_cast<MarketDataObject *>(self)->header == nullptr) {
        return PyUnicode_FromFormat("<%U>(Uninitialized)", name.get());
    }
    // Each step runs only if the one before it succeeded, so the first failure leaves all later
    // Refs empty with its exception still set. Testing `ask_text` alone therefore covers the whole
    // chain.
    Ref time = Ref::steal(PyObject_GetAttrString(self, "market_time"));
    Ref stamp = time ? Ref::steal(PyObject_CallMethod(time.get(), "strftime", "s", "%Y-%m-%d %H:%M:%S")) : Ref();
    Ref ticker = stamp ? Ref::steal(PyObject_GetAttrString(self, "ticker")) : Ref();
    Ref bid = ticker ? Ref::steal(PyObject_GetAttrString(self, "bid_price")) : Ref();
    Ref ask = bid ? Ref::steal(PyObject_GetAttrString(self, "ask_price")) : Ref();
    Ref empty = ask ? Ref::steal(PyUnicode_FromString("")) : Ref();
    Ref bid_text = empty ? Ref::steal(PyObject_Format(bid.get(), empty.get())) : Ref();
    Ref ask_text = bid_text ? Ref::steal(PyObject_Format(ask.get(), empty.get())) : Ref();
    if (!ask_text) {
        return nullptr;
    }
    return PyUnicode_FromFormat("<%U>([%S] %S, bid=%U, ask=%U)", name.get(), stamp.get(), ticker.get(),
                                bid_text.get(), ask_text.get());
}

}  // namespace vantorra::quotebook
