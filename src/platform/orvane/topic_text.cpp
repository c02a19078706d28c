// Topic text into parts, and parts into one topic block.
#include "platform/orvane/topic_text.h"

#include <cstring>

#include "allocator_protocol/allocator_protocol.h"

namespace orvane {
namespace {

// Converts between dotted topic text, a list of part views and a single memory block holding the
// finished record. parse_topic_text cuts text into views, and build_topic measures them, requests
// one block and copies everything into it, so the views may then go. describe_topic goes the other
// way, giving views into an existing block that can be altered and built again. The size sum in
// build_topic and its later filling steps must agree exactly, as Cursor does no bounds checks.
constexpr std::string_view kNameForbidden = "{}:|~";

bool valid_name(std::string_view name) {
    return !name.empty() && name.find_first_of(kNameForbidden) == std::string_view::npos;
}

// One segment into its part text; nullptr or the reason.
const char *parse_segment(std::string_view segment, PartText &part) {
    // Starts out as an exact part. Later branches replace kind and text, but source stays the
    // whole segment, braces included, because the key is built from it.
    part = {EVT_PART_EXACT, segment, {}, segment};
    if (segment.empty()) {
        return "empty part";
    }
    const bool opens = segment.front() == '{';
    const bool closes = segment.back() == '}';
    if (!opens || !closes || segment.size() < 2) {
        return segment.find_first_of("{}") == std::string_view::npos ? nullptr : "stray brace";
    }
    const std::string_view inner = segment.substr(1, segment.size() - 2);
    // Only the first colon separates name from detail, so "{id:~a:b}" gives the name "id" and the
    // pattern "a:b".
    const size_t colon = inner.find(':');
    part.text = inner.substr(0, colon);
    if (!valid_name(part.text)) {
        return "a field needs a name without braces, ':', '|' or '~'";
    }
    if (colon == std::string_view::npos) {
        part.kind = EVT_PART_ANY;
        return nullptr;
    }
    const std::string_view rest = inner.substr(colon + 1);
    if (!rest.empty() && rest.front() == '~') {
        part.kind = EVT_PART_PATTERN;
        part.detail = rest.substr(1);
        // Returns before the brace and bar checks below, so an expression may use both:
        // "{n:~x{2}|y}" has the pattern "x{2}|y".
        return part.detail.empty() ? "empty pattern" : nullptr;
    }
    part.kind = EVT_PART_RANGE;
    part.detail = rest;
    if (rest.find_first_of("{}") != std::string_view::npos) {
        return "stray brace";
    }
    // Refuses "|a", "a|" and "a||b", so every option is non-empty and option_count can simply
    // count bars.
    if (!rest.empty() && (rest.front() == '|' || rest.back() == '|' || rest.find("||") != std::string_view::npos)) {
        return "empty range option";
    }
    return nullptr;
}

// One more than the number of bars, so "a|b|c" gives 3. Empty text needs its own case, since
// "{name:}" has no options rather than one empty option.
size_t option_count(std::string_view options) {
    if (options.empty()) {
        return 0;
    }
    size_t count = 1;
    for (char c : options) {
        count += c == '|';
    }
    return count;
}

// Rounds up to a multiple of 8: 13 becomes 16, while 8 and 0 stay as they are.
constexpr size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Bump allocation inside the block being filled.
struct Cursor {
    char *next;
    template <typename T>
    T *take(size_t count) {
        T *result = reinterpret_cast<T *>(next);
        // Advances by the rounded size, so the next array starts aligned if this one did.
        next += align8(count * sizeof(T));
        return result;
    }
    // Advances by the exact length plus the NUL, which can leave `next` unaligned; no take may
    // follow a copy.
    const char *copy(std::string_view text) {
        char *result = next;
        std::memcpy(result, text.data(), text.size());
        result[text.size()] = '\0';
        next += text.size() + 1;
        return result;
    }
};

}  // namespace

const char *parse_topic_text(std::string_view text, std::vector<PartText> &parts) {
    parts.clear();
    if (text.empty()) {
        return "empty topic";
    }
    if (text.find('\0') != std::string_view::npos) {
        return "embedded NUL character";  // the key is read as a NUL-terminated text
    }
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        PartText part;
        // On the last segment dot is npos, and substr cuts the huge count down to what is left.
        // The split ignores braces, so "{id:~a.b}" is refused at "{id:~a" as a stray brace. A
        // trailing dot leaves an empty last segment, which is refused too.
        if (const char *error = parse_segment(text.substr(start, dot - start), part)) {
            return error;
        }
        parts.push_back(part);
        if (dot == std::string_view::npos) {
            return nullptr;
        }
        start = dot + 1;
    }
}

// Dots and braces are accepted, because the value is put in as one exact part without being
// parsed.
const char *check_field_value(std::string_view value) {
    if (value.empty()) {
        return "empty text";
    }
    return value.find('\0') == std::string_view::npos ? nullptr : "embedded NUL character";
}

void describe_topic(const evt_topic *topic, std::vector<PartText> &parts) {
    parts.clear();
    size_t index = 0;
    // The part list and the segment array are in the same order, so one index follows both.
    for (const evt_topic_part *part = topic->parts; part != nullptr; part = part->next, ++index) {
        const std::string_view source(topic->segments[index].text, topic->segments[index].len);
        PartText described{EVT_PART_EXACT, source, {}, source};
        // Exact parts are not parsed again: one filled by format may hold "{x}", which parsing
        // would turn back into a field.
        if (part->kind != EVT_PART_EXACT) {
            parse_segment(source, described);  // made by parse_segment, so it parses again
        }
        parts.push_back(described);
    }
}

evt_topic *build_topic(const std::vector<PartText> &parts, allocator_protocol *descriptor) {
    const size_t n = parts.size();
    // With no parts this would wrap around, hence the need for at least one.
    size_t key_len = n - 1;  // the dots
    size_t texts = 0;
    size_t option_arrays = 0;
    for (const PartText &part : parts) {
        key_len += part.source.size();
        if (part.kind == EVT_PART_RANGE) {
            const size_t options = option_count(part.detail);
            // Two arrays per range, one of pointers and one of lengths, with 8 bytes per entry.
            // For "a.{x:b|cd}" they take 2 * 16 = 32 bytes, the texts "a", "b" and "cd" with their
            // NULs take 7, and the key with its NUL takes 11.
            option_arrays += 2 * align8(options * sizeof(void *));
            texts += part.detail.size() + 1;  // every option with its NUL, the separators reused
        } else if (part.kind == EVT_PART_PATTERN) {
            texts += part.detail.size() + 1;
        } else {
            texts += part.text.size() + 1;
        }
    }
    const size_t size = sizeof(evt_topic) + align8(n * sizeof(evt_topic_part)) +
                        align8(n * sizeof(evt_topic_segment)) + option_arrays + key_len + 1 + texts;
    auto *topic = static_cast<evt_topic *>(c_ap_request(size, descriptor));
    if (topic == nullptr) {
        return nullptr;
    }
    Cursor cursor{reinterpret_cast<char *>(topic + 1)};
    evt_topic_part *records = cursor.take<evt_topic_part>(n);
    evt_topic_segment *segments = cursor.take<evt_topic_segment>(n);
    // The option arrays first, so the texts after them need no alignment.
    for (size_t i = 0; i < n; ++i) {
        // Must visit the same parts, with the same counts, as the sizing loop above.
        if (parts[i].kind == EVT_PART_RANGE) {
            records[i].n_options = option_count(parts[i].detail);
            records[i].options = cursor.take<const char *>(records[i].n_options);
            records[i].option_lens = cursor.take<uint64_t>(records[i].n_options);
        }
    }
    char *key = cursor.next;
    topic->key = key;
    topic->key_len = key_len;
    topic->is_exact = 1;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            *cursor.next++ = '.';
        }
        // Segments point into the key itself and have no NUL of their own, so they must be read by
        // length.
        segments[i] = {cursor.next, parts[i].source.size()};
        std::memcpy(cursor.next, parts[i].source.data(), parts[i].source.size());
        cursor.next += parts[i].source.size();
    }
    *cursor.next++ = '\0';
    for (size_t i = 0; i < n; ++i) {
        evt_topic_part &record = records[i];
        const PartText &part = parts[i];
        record.kind = part.kind;
        record.next = i + 1 < n ? &records[i + 1] : nullptr;
        // Starts at 1 and drops to 0 for good at the first part that is not exact.
        topic->is_exact &= part.kind == EVT_PART_EXACT;
        if (part.kind == EVT_PART_RANGE) {
            // The record exposes these arrays as const; the casts allow this one filling.
            auto *options = const_cast<const char **>(record.options);
            auto *lens = const_cast<uint64_t *>(record.option_lens);
            std::string_view rest = part.detail;
            for (size_t k = 0; k < record.n_options; ++k) {
                const size_t bar = rest.find('|');
                const std::string_view option = rest.substr(0, bar);
                options[k] = cursor.copy(option);
                lens[k] = option.size();
                // Drops the option just copied and its bar: "b|cd" yields "b", then "cd", then
                // nothing, in step with n_options.
                rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
            }
        } else if (part.kind == EVT_PART_PATTERN) {
            record.text = cursor.copy(part.detail);
        } else {
            record.text = cursor.copy(part.text);
            record.len = part.text.size();
        }
    }
    topic->parts = records;
    topic->n_parts = n;
    topic->segments = segments;
    return topic;
}

}  // namespace orvane
