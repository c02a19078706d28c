// The process-wide ticker table: a hash set of texts whose nodes never move
// or die, so the address of each stored text stays valid for the process.
#include "platform/datumcore/ticker_table.h"

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vantorra::datumcore {
namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using TickerSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Made on first use and deliberately never destroyed: records may be read
// by other modules' exit code after this module's static destructors ran.
TickerSet *table() {
    static TickerSet *texts = new (std::nothrow) TickerSet();
    return texts;
}

}  // namespace

const char *intern_ticker(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    // Records of one instrument tend to come in runs: try the last text first.
    static const char *last = nullptr;
    if (last != nullptr && (text == last || std::strcmp(text, last) == 0)) {
        return last;
    }
    TickerSet *texts = table();
    if (texts == nullptr) {
        return nullptr;
    }
    const std::string_view key(text);
    if (auto found = texts->find(key); found != texts->end()) {
        return last = found->c_str();
    }
    try {
        return last = texts->emplace(key).first->c_str();
    } catch (...) {  // bad_alloc or a length error: no entry was made
        return nullptr;
    }
}

}  // namespace vantorra::datumcore
