// Part-by-part topic matching.
#include "engine/topics/topic_match.h"

#include <cstring>

#include "allocator_protocol/allocator_protocol.h"

namespace vantorra::topics {
namespace {

// Compares two topics part by part and records each compared pair in a linked chain, ending at the
// first pair that fails. topic_match picks the exact side of a pair as the literal and lets
// part_accepts test the other side against it, handing patterns to the caller's search function.
// ChainBuilder owns the nodes until release, so an early return frees them, after which the caller
// frees the chain with match_chain_release. Text is compared by length and bytes, and two empty
// texts are equal even when a pointer is NULL.
bool same_bytes(const char *a, size_t a_len, const char *b, size_t b_len) {
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

// Whether the literal side's text satisfies the wildcard (or exact) part.
bool part_accepts(const evt_topic_part &part, const char *literal, size_t literal_len, PatternSearch search) {
    switch (part.kind) {
        case EVT_PART_EXACT: return same_bytes(part.text, part.len, literal, literal_len);
        case EVT_PART_ANY: return true;
        case EVT_PART_RANGE:
            // One equal option is enough, and a range without options accepts nothing.
            for (uint64_t k = 0; k < part.n_options; ++k) {
                if (same_bytes(part.options[k], part.option_lens[k], literal, literal_len)) {
                    return true;
                }
            }
            return false;
        case EVT_PART_PATTERN: {
            if (part.text == nullptr || literal == nullptr || search == nullptr) {
                return false;
            }
            // The pattern is measured up to its NUL, not by part.len. Both texts are checked as
            // UTF-8 before the search because PatternSearch requires it; bad bytes count as no
            // match.
            const size_t regex_len = std::strlen(part.text);
            return is_valid_utf8(part.text, regex_len) && is_valid_utf8(literal, literal_len) &&
                   search(part.text, regex_len, literal, literal_len);
        }
        default: return false;
    }
}

// Appends nodes to a chain, each requested through one descriptor.
class ChainBuilder {
public:
    explicit ChainBuilder(allocator_protocol *descriptor) : descriptor_(descriptor) {}
    // Frees what was built if topic_match returns early; after release() head_ is NULL and nothing
    // happens.
    ~ChainBuilder() { match_chain_release(head_); }

    // The new last node (zeroed but for its parts), or NULL when none could be had.
    evt_topic_match *append(const evt_topic_part *part_a, const evt_topic_part *part_b) {
        auto *node = static_cast<evt_topic_match *>(c_ap_request(sizeof(evt_topic_match), descriptor_));
        if (node == nullptr) {
            return nullptr;
        }
        node->part_a = part_a;
        node->part_b = part_b;
        *tail_ = node;
        // tail_ points at the link to fill next, first head_ and then the last node's next, so an
        // empty chain needs no special case.
        tail_ = &node->next;
        return node;
    }
    evt_topic_match *release() {
        evt_topic_match *head = head_;
        head_ = nullptr;
        return head;
    }

private:
    allocator_protocol *descriptor_;
    evt_topic_match *head_ = nullptr;
    evt_topic_match **tail_ = &head_;
};

}  // namespace

evt_topic_match *topic_match(const evt_topic *a, const evt_topic *b, PatternSearch search) noexcept {
    if (a == nullptr || b == nullptr) {
        return nullptr;
    }
    ChainBuilder chain(c_ap_protocol_from_ptr(const_cast<evt_topic *>(a)));
    // Equal, non-empty keys settle the match without looking at parts. Two empty keys do not count
    // as the same text.
    const bool same_text = a->key != nullptr && b->key != nullptr && a->key_len != 0 && a->key_len == b->key_len &&
                           std::strcmp(a->key, b->key) == 0;
    if (a == b || same_text) {
        // A whole-topic match is a single node holding only the first part of each side, with the
        // full key as its literal.
        evt_topic_match *node = chain.append(a->parts, b->parts);
        if (node == nullptr) {
            return nullptr;
        }
        node->matched = 1;
        node->literal = a->key;
        node->literal_len = a->key_len;
        return chain.release();
    }
    const evt_topic_part *part_a = a->parts;
    const evt_topic_part *part_b = b->parts;
    while (part_a != nullptr || part_b != nullptr) {
        // The node is added before the pair is tested, so a failed pair is in the chain with
        // matched still 0. Comparing a.b.c with a.b.d gives two matched nodes and one unmatched.
        evt_topic_match *node = chain.append(part_a, part_b);
        if (node == nullptr) {
            return nullptr;
        }
        if (part_a == nullptr || part_b == nullptr) {
            break;  // one topic has more parts: the last node stays unmatched
        }
        const bool a_exact = part_a->kind == EVT_PART_EXACT;
        if (!a_exact && part_b->kind != EVT_PART_EXACT) {
            break;  // two wildcards never match
        }
        // When both parts are exact, the first topic's is the literal and the second is tested for
        // equal bytes.
        const evt_topic_part &literal = a_exact ? *part_a : *part_b;
        const evt_topic_part &other = a_exact ? *part_b : *part_a;
        if (!part_accepts(other, literal.text, literal.len, search)) {
            break;
        }
        node->matched = 1;
        // A pattern may match just a piece of the text, so its node keeps literal NULL.
        if (other.kind != EVT_PART_PATTERN) {
            node->literal = literal.text;
            node->literal_len = literal.len;
        }
        part_a = part_a->next;
        part_b = part_b->next;
    }
    return chain.release();
}

void match_chain_release(evt_topic_match *chain) noexcept {
    while (chain != nullptr) {
        // The link is read first because the node is gone after c_ap_free.
        evt_topic_match *next = chain->next;
        c_ap_free(chain);
        chain = next;
    }
}

bool is_valid_utf8(const char *text, size_t len) noexcept {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < len) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        uint32_t least;
        // C0 and C1 are left out since they could only begin overlong forms of ASCII, and leads
        // above F4 would pass U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Catches a sequence cut off by the end: E2 82 has len 2 and extra 2, and 2 <= 2 returns
        // false before a byte past the end is read.
        if (len - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Rejects what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80
        // gives the surrogate D800; F4 90 80 80 gives 0x110000.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace vantorra::topics
