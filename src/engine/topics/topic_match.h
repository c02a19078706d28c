// Part-by-part matching of two event-bus topics. The result is a chain of
// match nodes, one per compared pair of parts up to the first pair that did
// not match, each node an allocator-protocol block requested through the
// first topic's header. No Python here: a pattern part is handed to the
// caller's search function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "abi/evt_topics.h"

extern "C" {

struct evt_topic_match {
    int32_t matched;        // 1 when the pair matched
    int32_t reserved;       // zero
    const evt_topic_part *part_a;  // the first topic's part, or NULL
    const evt_topic_part *part_b;  // the second topic's part, or NULL
    const char *literal;    // the text that matched (the exact side's); NULL for a pattern match
    uint64_t literal_len;
    evt_topic_match *next;  // NULL after the last node
};

}  // extern "C"

static_assert(offsetof(evt_topic_match, matched) == 0);
static_assert(offsetof(evt_topic_match, part_a) == 8);
static_assert(offsetof(evt_topic_match, part_b) == 16);
static_assert(offsetof(evt_topic_match, literal) == 24);
static_assert(offsetof(evt_topic_match, literal_len) == 32);
static_assert(offsetof(evt_topic_match, next) == 40);
static_assert(sizeof(evt_topic_match) == 48);

namespace vantorra::topics {

// Whether `regex` finds something in `literal`; both are valid UTF-8 and
// NUL-terminated. Any failure counts as no match (false).
using PatternSearch = bool (*)(const char *regex, size_t regex_len, const char *literal, size_t literal_len) noexcept;

// The match chain of `a` against `b`, or NULL: either topic NULL, both without
// parts and with different keys, or a node that could not be allocated (the
// nodes made so far are released). `a` must be an allocator-protocol block;
// anything else ends the process. Without `search` no pattern part matches.
evt_topic_match *topic_match(const evt_topic *a, const evt_topic *b, PatternSearch search) noexcept;

// Releases every node of the chain; NULL does nothing.
void match_chain_release(evt_topic_match *chain) noexcept;

struct MatchChainRelease {
    void operator()(evt_topic_match *chain) const noexcept { match_chain_release(chain); }
};
// A chain released when it goes out of scope.
using MatchChain = std::unique_ptr<evt_topic_match, MatchChainRelease>;

// Strict UTF-8 as Python decodes it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(const char *text, size_t len) noexcept;

}  // namespace vantorra::topics
