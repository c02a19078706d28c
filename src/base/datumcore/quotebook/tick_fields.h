// What the two tick classes share: the getters of the level-one fields (a
// full tick's first 152 bytes are a lite tick's), the repr, and the
// instance-dict update of extra constructor keywords.
#pragma once

#include <Python.h>

#include <cstddef>

#include "abi/md_records.h"
#include "platform/datumcore/record_class_support.h"

namespace vantorra::quotebook {

// (bid + ask) * 0.5 and ask - bid of the level-one fields.
PyObject *get_mid_price(PyObject *self, void *) noexcept;
PyObject *get_spread(PyObject *self, void *) noexcept;

// `self.__dict__.update(extra)`; 0, or -1 with an exception.
int update_instance_dict(PyObject *self, PyObject *extra);

}  // namespace vantorra::quotebook

#define QUOTEBOOK_DOUBLE_FIELD(name, doc) \
    {#name, ::vantorra::datumcore::records::get_double_field, nullptr, doc, \
     ::vantorra::datumcore::records::field_at(offsetof(md_tick, name))}

// The properties both tick classes have, in one place.
#define LITE_TICK_PROPERTIES                                                                                 \
    QUOTEBOOK_DOUBLE_FIELD(last_price, "Last traded price."),                                                \
        QUOTEBOOK_DOUBLE_FIELD(bid_price, "Best bid price."),                                                \
        QUOTEBOOK_DOUBLE_FIELD(bid_volume, "Volume at the best bid."),                                       \
        QUOTEBOOK_DOUBLE_FIELD(ask_price, "Best ask price."),                                                \
        QUOTEBOOK_DOUBLE_FIELD(ask_volume, "Volume at the best ask."),                                       \
        QUOTEBOOK_DOUBLE_FIELD(open_price, "Opening price; NaN when not known."),                            \
        QUOTEBOOK_DOUBLE_FIELD(prev_close, "Previous close; NaN when not known."),                           \
        QUOTEBOOK_DOUBLE_FIELD(total_traded_volume, "Volume traded so far in the day."),                     \
        QUOTEBOOK_DOUBLE_FIELD(total_traded_notional, "Notional traded so far in the day."),                 \
        {"total_trade_count", ::vantorra::datumcore::records::get_uint64_field, nullptr,                     \
         "Trades so far in the day.",                                                                        \
         ::vantorra::datumcore::records::field_at(offsetof(md_tick, total_trade_count))},                    \
        {"mid_price", ::vantorra::quotebook::get_mid_price, nullptr, "(bid_price + ask_price) * 0.5", nullptr}, \
        {"spread", ::vantorra::quotebook::get_spread, nullptr, "ask_price - bid_price", nullptr}
