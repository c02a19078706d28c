// The C form of an event-bus topic: the topic record behind a Topic object and
// its parts, as the topic matcher and the engine binding read them. Each topic
// record is the payload of one allocator-protocol block.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum evt_topic_part_kind : int32_t {
    EVT_PART_EXACT = 0,    // literal text
    EVT_PART_ANY = 1,      // any one part; `text` is the field name
    EVT_PART_RANGE = 2,    // one of `n_options` fixed texts
    EVT_PART_PATTERN = 3,  // text a regular expression finds something in
};

struct evt_topic_part {
    evt_topic_part_kind kind;
    int32_t reserved;  // zero
    evt_topic_part *next;  // NULL after the last part
    union {
        const char *text;             // exact, any: NUL-terminated; pattern: the expression
        const char *const *options;   // range: the option texts, each NUL-terminated
    };
    union {
        uint64_t len;                 // exact, any: the length of `text`
        const uint64_t *option_lens;  // range: the option lengths
    };
    uint64_t n_options;               // range only
};

// Where a part's own text lies in the topic's key (the themelet's own field).
struct evt_topic_segment {
    const char *text;  // not NUL-terminated
    uint64_t len;
};

struct evt_topic {
    evt_topic_part *parts;         // first part; NULL for a topic without parts
    uint64_t n_parts;              // the themelet's own field
    evt_topic_segment *segments;   // the themelet's own field: one per part
    const char *key;               // NUL-terminated topic text
    uint64_t key_len;
    int32_t is_exact;              // non-zero when every part is exact
    int32_t reserved;
};

}  // extern "C"

static_assert(offsetof(evt_topic_part, kind) == 0);
static_assert(offsetof(evt_topic_part, next) == 8);
static_assert(offsetof(evt_topic_part, text) == 16 && offsetof(evt_topic_part, options) == 16);
static_assert(offsetof(evt_topic_part, len) == 24 && offsetof(evt_topic_part, option_lens) == 24);
static_assert(offsetof(evt_topic_part, n_options) == 32);
static_assert(sizeof(evt_topic_part) == 40);
static_assert(sizeof(evt_topic_segment) == 16);
static_assert(offsetof(evt_topic, parts) == 0);
static_assert(offsetof(evt_topic, key) == 24);
static_assert(offsetof(evt_topic, key_len) == 32);
static_assert(offsetof(evt_topic, is_exact) == 40);
static_assert(sizeof(evt_topic) == 48);
