// The event-bus stand-in's topic records: dotted topic text split into parts,
// and the one allocator-protocol block that holds a topic record with its
// parts and every text they point at. Plain C++, no Python.
//
// Part syntax, one part per "."-separated segment:
//   text            exact part
//   {name}          any part; its text is the field name
//   {name:a|b|c}    range part: one of the options ("{name:}" has none)
//   {name:~regex}   pattern part: text the expression finds something in
#pragma once

#include <string_view>
#include <vector>

#include "abi/allocator_protocol.h"
#include "abi/evt_topics.h"

namespace orvane {

struct PartText {
    evt_topic_part_kind kind;
    std::string_view text;    // exact: the text; the other kinds: the field name
    std::string_view detail;  // range: the options joined by "|"; pattern: the expression
    std::string_view source;  // the segment as the topic's key shows it
};

// Splits `text` into part texts pointing into it. nullptr on success, else
// the reason it is not a topic (a static text). May throw std::bad_alloc.
const char *parse_topic_text(std::string_view text, std::vector<PartText> &parts);

// Whether `value` can fill a field as one exact part: nullptr, or the reason
// it cannot (empty, or holding a NUL the key could not carry).
const char *check_field_value(std::string_view value);

// The part texts of an existing topic's parts, pointing into its block.
// May throw std::bad_alloc.
void describe_topic(const evt_topic *topic, std::vector<PartText> &parts);

// A topic record made from `parts` (at least one) in one block requested
// through `descriptor` (NULL: the C heap); its key is the part sources joined
// by ".". NULL when no memory can be had. Release it with c_ap_free.
evt_topic *build_topic(const std::vector<PartText> &parts, allocator_protocol *descriptor);

}  // namespace orvane
