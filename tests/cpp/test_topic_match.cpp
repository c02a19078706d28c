// Topic text into parts and topic blocks, and part-by-part matching: every
// kind of part on either side, chain shapes, pattern search through a
// stand-in search function, allocator of the nodes, and the fatal refusal of
// a topic that is not an allocator-protocol block.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/topics/topic_match.h"
#include "platform/orvane/topic_text.h"
#include "test_allocator_support.h"

using vantorra::topics::match_chain_release;
using vantorra::topics::MatchChain;
using vantorra::topics::topic_match;

namespace {

struct TopicDeleter {
    // Topics live in allocator-protocol blocks, so they go back through c_ap_free and not through
    // delete or free.
    void operator()(evt_topic *topic) const { c_ap_free(topic); }
};
using TopicPtr = std::unique_ptr<evt_topic, TopicDeleter>;

TopicPtr make_topic(const std::string &text, allocator_protocol *descriptor = nullptr) {
    std::vector<orvane::PartText> parts;
    const char *error = orvane::parse_topic_text(text, parts);
    EXPECT_EQ(error, nullptr) << text;
    // A parse error is reported by the check above and gives a null pointer, so a test that goes
    // on to read the topic should assert on it first.
    return TopicPtr(error == nullptr ? orvane::build_topic(parts, descriptor) : nullptr);
}

// What the stand-in search was asked, and its answer: a regex "yes" finds
// something in every text, anything else in none.
std::vector<std::string> g_searches;
bool fake_search(const char *regex, size_t regex_len, const char *literal, size_t literal_len) noexcept {
    // Both texts must arrive with their exact length and a terminating zero, so a search function
    // may rely on either one.
    EXPECT_EQ(std::strlen(regex), regex_len);
    EXPECT_EQ(literal[literal_len], '\0');
    g_searches.push_back(std::string(regex, regex_len) + "~" + std::string(literal, literal_len));
    return std::string(regex) == "yes";
}

// A plain copy of one chain node. The literal is copied out, so the expected lists can be compared
// after the chain and its topics are gone.
struct Node {
    int matched;
    bool has_a;
    bool has_b;
    std::string literal;  // "<null>" for NULL
    bool operator==(const Node &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Node &node) {
    return out << "{" << node.matched << "," << node.has_a << "," << node.has_b << "," << node.literal << "}";
}

std::vector<Node> nodes_of(const evt_topic_match *chain) {
    std::vector<Node> nodes;
    for (; chain != nullptr; chain = chain->next) {
        nodes.push_back({chain->matched, chain->part_a != nullptr, chain->part_b != nullptr,
                         chain->literal != nullptr ? std::string(chain->literal, chain->literal_len) : "<null>"});
    }
    return nodes;
}

std::vector<Node> match_texts(const std::string &a, const std::string &b) {
    TopicPtr ta = make_topic(a);
    TopicPtr tb = make_topic(b);
    // The chain is declared after the topics and so is released before them. That order matters
    // because a node can point into a topic, as its literal does when both topics are the same
    // object.
    MatchChain chain(topic_match(ta.get(), tb.get(), fake_search));
    return nodes_of(chain.get());
}

TEST(TopicText, PartsAndLayout) {
    // One part of each kind, plus a range without options. The key keeps the text as written,
    // while each part holds only its meaning: the field name, the options, or the regex without
    // its ~ mark.
    TopicPtr topic = make_topic("realtime.{ticker}.{side:buy|sell}.{code:~^\\d{2}$}.{none:}");
    ASSERT_NE(topic, nullptr);
    EXPECT_STREQ(topic->key, "realtime.{ticker}.{side:buy|sell}.{code:~^\\d{2}$}.{none:}");
    EXPECT_EQ(topic->key_len, std::strlen(topic->key));
    EXPECT_EQ(topic->is_exact, 0);
    EXPECT_EQ(topic->n_parts, 5u);
    const evt_topic_part *p = topic->parts;
    EXPECT_EQ(p->kind, EVT_PART_EXACT);
    EXPECT_STREQ(p->text, "realtime");
    EXPECT_EQ(p->len, 8u);
    p = p->next;
    EXPECT_EQ(p->kind, EVT_PART_ANY);
    EXPECT_STREQ(p->text, "ticker");
    EXPECT_EQ(p->len, 6u);
    p = p->next;
    // Kind and option count are asserted, not just expected, because the lines below index into
    // the options.
    ASSERT_EQ(p->kind, EVT_PART_RANGE);
    ASSERT_EQ(p->n_options, 2u);
    EXPECT_STREQ(p->options[0], "buy");
    EXPECT_STREQ(p->options[1], "sell");
    EXPECT_EQ(p->option_lens[0], 3u);
    EXPECT_EQ(p->option_lens[1], 4u);
    p = p->next;
    EXPECT_EQ(p->kind, EVT_PART_PATTERN);
    EXPECT_STREQ(p->text, "^\\d{2}$");
    p = p->next;
    EXPECT_EQ(p->kind, EVT_PART_RANGE);
    EXPECT_EQ(p->n_options, 0u);
    EXPECT_EQ(p->next, nullptr);
    // A segment keeps the part's source text with its braces, unlike the parsed part.
    EXPECT_EQ(std::string(topic->segments[2].text, topic->segments[2].len), "{side:buy|sell}");

    // Filling a field in the part list keeps a dotted value one part.
    std::vector<orvane::PartText> parts;
    orvane::describe_topic(topic.get(), parts);
    // The new part replaces {ticker}. The topic is built from the list and not parsed again from
    // its key, where the dot in 600000.SH would split it and give six parts instead of five.
    parts[1] = {EVT_PART_EXACT, "600000.SH", {}, "600000.SH"};
    TopicPtr filled(orvane::build_topic(parts, nullptr));
    EXPECT_STREQ(filled->key, "realtime.600000.SH.{side:buy|sell}.{code:~^\\d{2}$}.{none:}");
    EXPECT_EQ(filled->n_parts, 5u);
    EXPECT_STREQ(filled->parts->next->text, "600000.SH");
    EXPECT_EQ(filled->parts->next->next->n_options, 2u);
}

TEST(TopicText, RefusedTexts) {
    const char *const cases[][2] = {
        {"", "empty topic"},       {"a..b", "empty part"},      {".a", "empty part"},
        {"a.", "empty part"},      {"a{b", "stray brace"},       {"a}.b", "stray brace"},
        {"{a}b", "stray brace"},   {"{x:a{b}", "stray brace"},
        {"{}", "a field needs a name without braces, ':', '|' or '~'"},
        {"{:a}", "a field needs a name without braces, ':', '|' or '~'"},
        {"{a{b}", "a field needs a name without braces, ':', '|' or '~'"},
        {"{x:~}", "empty pattern"}, {"{x:a||b}", "empty range option"}, {"{x:|a}", "empty range option"},
    };
    // The exact message is compared, so changing its wording breaks this test. A range with no
    // text after the colon is valid, as {none:} above shows, but an empty option next to another
    // one is refused.
    for (const auto &[text, reason] : cases) {
        std::vector<orvane::PartText> parts;
        const char *error = orvane::parse_topic_text(text, parts);
        EXPECT_STREQ(error, reason) << '"' << text << '"';
    }
}

TEST(TopicMatch, ChainShapes) {
    // A part matched through a pattern carries no literal, unlike exact, wildcard and range
    // matches, which carry the text that matched.
    const Node m_null{1, true, true, "<null>"};
    struct Case {
        const char *a;
        const char *b;
        std::vector<Node> expected;
    };
    // Matching goes part by part and stops at the first failure, so {p}.y against {q}.y gives one
    // unmatched node and never reaches y. When one topic is longer, a last unmatched node holds
    // the extra part and leaves the other side null. Two fields do not match each other unless the
    // whole texts are equal. A range option must equal the whole part, so ab|b does not accept a.
    const std::vector<Case> cases = {
        // same text: one matched node carrying the key, wildcards or not
        {"x.{p}.{q}", "x.{p}.{q}", {{1, true, true, "x.{p}.{q}"}}},
        {"x.{p}.{q}", "x.y.z", {{1, true, true, "x"}, {1, true, true, "y"}, {1, true, true, "z"}}},
        {"x.y.z", "x.{p}.{q}", {{1, true, true, "x"}, {1, true, true, "y"}, {1, true, true, "z"}}},
        {"x.{p}.{q}", "x.y.z.w",
         {{1, true, true, "x"}, {1, true, true, "y"}, {1, true, true, "z"}, {0, false, true, "<null>"}}},
        {"x.{p}.{q}", "x.y", {{1, true, true, "x"}, {1, true, true, "y"}, {0, true, false, "<null>"}}},
        {"x.y", "x.w", {{1, true, true, "x"}, {0, true, true, "<null>"}}},
        {"{p}.y", "{q}.y", {{0, true, true, "<null>"}}},
        {"{p:a|b}.y", "{q}.y", {{0, true, true, "<null>"}}},
        {"{p:a|b}", "b", {{1, true, true, "b"}}},
        {"a", "{p:a|b}", {{1, true, true, "a"}}},
        {"{p:a|b}", "c", {{0, true, true, "<null>"}}},
        {"{p:ab|b}", "a", {{0, true, true, "<null>"}}},
        {"{p:}", "a", {{0, true, true, "<null>"}}},
        {"{p:~yes}.z", "ab12.z", {m_null, {1, true, true, "z"}}},
        {"ab12", "{p:~yes}", {m_null}},
        {"{p:~no}", "ab12", {{0, true, true, "<null>"}}},
        {"{p:~yes}", "{q:~yes}", {{0, true, true, "<null>"}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(match_texts(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(TopicMatch, PatternSearchSeesBothTexts) {
    // The list is shared by the whole file, so searches recorded by earlier tests have to be
    // dropped first.
    g_searches.clear();
    match_texts("x.{p:~yes}.{q:~no}.z", "x.y1.y2.z");
    // The exact part x needs no search, and after the failed q the chain ends. The regex comes
    // first in each entry, whichever topic it was taken from.
    EXPECT_EQ(g_searches, (std::vector<std::string>{"yes~y1", "no~y2"}));

    // Without a search function, or with invalid UTF-8 on either side, no
    // pattern matches and nothing is searched.
    g_searches.clear();
    TopicPtr pattern = make_topic("{p:~yes}");
    TopicPtr literal = make_topic("y");
    MatchChain none(topic_match(pattern.get(), literal.get(), nullptr));
    EXPECT_EQ(nodes_of(none.get()), (std::vector<Node>{{0, true, true, "<null>"}}));
    // The byte 0xFF occurs nowhere in valid UTF-8. In the regex below, C0 80 is an overlong form
    // of the zero character, which is invalid too.
    TopicPtr bad = make_topic("a\xff");
    MatchChain invalid(topic_match(pattern.get(), bad.get(), fake_search));
    EXPECT_EQ(invalid->matched, 0);
    TopicPtr bad_pattern = make_topic("{p:~ye\xc0\x80}");
    MatchChain invalid_regex(topic_match(bad_pattern.get(), literal.get(), fake_search));
    EXPECT_EQ(invalid_regex->matched, 0);
    // The list was cleared before the first of the three matches, so this shows that none of them
    // reached the search function.
    EXPECT_TRUE(g_searches.empty());
}

TEST(TopicMatch, SameObjectAndTopicsWithoutParts) {
    TopicPtr a = make_topic("x.{p}");
    MatchChain self(topic_match(a.get(), a.get(), fake_search));
    ASSERT_NE(self, nullptr);
    // This compares addresses: the literal is the topic's own key and not a copy, so the chain
    // must not outlive the topic.
    EXPECT_EQ(self->literal, a->key);
    EXPECT_EQ(self->part_a, a->parts);
    EXPECT_EQ(self->next, nullptr);

    // Records whose parts were taken away: different keys give no chain.
    TopicPtr b = make_topic("y");
    // The part lists are kept aside so that both topics can be made whole again before their
    // deleters run.
    evt_topic_part *a_parts = a->parts;
    evt_topic_part *b_parts = b->parts;
    a->parts = b->parts = nullptr;
    // With different keys and no parts on either side there is nothing to describe, so the result
    // is null and not an unmatched node.
    EXPECT_EQ(topic_match(a.get(), b.get(), fake_search), nullptr);
    a->parts = a_parts;
    b->parts = b_parts;
    EXPECT_EQ(topic_match(nullptr, b.get(), fake_search), nullptr);
    EXPECT_EQ(topic_match(a.get(), nullptr, fake_search), nullptr);
}

TEST(TopicMatch, NodesComeFromTheFirstTopicsAllocator) {
    // The heap and the descriptor are declared before the topics, so they are destroyed after the
    // topics that use them.
    allocator_test::HeapAllocatorPtr heap = allocator_test::make_heap();
    allocator_test::DescriptorPtr descriptor(lumic::create_heap_descriptor(heap.get(), true));
    // Only the first topic is built on the heap, so finding the nodes there shows that they follow
    // a and not b.
    TopicPtr a = make_topic("x.{p}.{q}", descriptor.get());
    TopicPtr b = make_topic("x.y.z");
    evt_topic_match *chain = topic_match(a.get(), b.get(), fake_search);
    std::vector<allocator_protocol *> headers;
    for (evt_topic_match *node = chain; node != nullptr; node = node->next) {
        allocator_protocol *header = c_ap_protocol_from_ptr(node);
        EXPECT_EQ(header->with_freelist, 1);
        EXPECT_EQ(header->locked, 1);
        EXPECT_EQ(header->heap_allocator, heap.get());
        EXPECT_EQ(header->size, sizeof(evt_topic_match));
        // The headers are saved now, since the links between the nodes must not be read once the
        // chain is released.
        headers.push_back(header);
    }
    // The match has three nodes, for x, y and z.
    ASSERT_EQ(headers.size(), 3u);
    match_chain_release(chain);
    for (allocator_protocol *header : headers) {
        EXPECT_EQ(header->magic, AP_DEALLOC_MAGIC);  // heap chunks stay mapped
    }
    // Releasing a null chain is allowed and does nothing that has to be undone.
    match_chain_release(nullptr);
}

// After the first node, every request through the topic's header fails: its
// flags then ask for a locked shared-memory block without a context.
void fail_after_first_request(uint32_t event, void *payload, void *) noexcept {
    // Other events are ignored, so the flags change when a request has been served and not before.
    // The first node is therefore made normally.
    if (event == AP_EVENT_REQUESTED) {
        allocator_protocol *header = c_ap_protocol_from_ptr(payload);
        header->with_shm = 1;
        header->locked = 1;
    }
}

TEST(TopicMatch, FailedNodeReleasesTheChain) {
    TopicPtr a = make_topic("x.{p}.{q}");  // C heap: a node left behind would be a leak
    TopicPtr b = make_topic("x.y.z");
    allocator_protocol *header = c_ap_protocol_from_ptr(a.get());
    ASSERT_NE(lumic::append_hook(header, fail_after_first_request, nullptr), nullptr);
    // A failed allocation gives no partial chain: the caller gets null and has nothing to release.
    EXPECT_EQ(topic_match(a.get(), b.get(), fake_search), nullptr);
    EXPECT_EQ(header->with_shm, 1);  // the first node was made, then the second failed
    // The topic really lies on the C heap, so its flags must be put back before its deleter passes
    // it to c_ap_free.
    header->with_shm = 0;
    header->locked = 0;
}

TEST(TopicMatchDeath, ForeignFirstTopicEndsTheProcess) {
    // The body runs in a child process, so the abort does not end the test program. Both the
    // signal and the message on stderr have to match, and the brackets are escaped because the
    // message is a regular expression.
    EXPECT_EXIT(
        {
            // A malloc'd record with a word that is not AP_MAGIC where the header's magic would be.
            auto *block = static_cast<unsigned char *>(std::calloc(1, 96 + sizeof(evt_topic)));
            std::memset(block + 48, 0x11, 8);
            auto *fake = reinterpret_cast<evt_topic *>(block + 96);
            TopicPtr b = make_topic("x");
            topic_match(fake, b.get(), fake_search);
        },
        testing::KilledBySignal(SIGABRT),
        "\\[AP_ALLOC_VIGILANT\\] ERROR: Magic mismatch in c_ap_protocol_from_ptr! Not an ap-allocated pointer!");
}

TEST(TopicMatch, Utf8Validation) {
    // The refused texts cover overlong forms such as E0 80 80, the surrogate U+D800 as ED A0 80,
    // the value 0x110000 just past the last code point as F4 90 80 80, sequences cut short, and a
    // continuation byte without a lead byte.
    const std::pair<const char *, bool> cases[] = {
        {"", true},           {"abc", true},         {"\xc3\xa9", true},       {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true}, {"\xff", false}, {"\xc0\x80", false},      {"\xe0\x80\x80", false},
        {"\xed\xa0\x80", false},    {"\xf4\x90\x80\x80", false}, {"\xc3", false}, {"\xe2\x82", false},
        {"a\x80", false},
    };
    for (const auto &[text, valid] : cases) {
        // strlen gives the right length here because no case contains a zero byte; C0 80 is two
        // non-zero bytes.
        EXPECT_EQ(vantorra::topics::is_valid_utf8(text, std::strlen(text)), valid) << testing::PrintToString(text);
    }
}

}  // namespace
