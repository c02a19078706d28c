// Owning copies of market-data records and the books a full tick owns.
#include "base/datumcore/record_copy.h"

#include <cstdlib>
#include <cstring>

#include "allocator_protocol/allocator_protocol.h"
#include "base/datumcore/order_book_buffer.h"

namespace vantorra::record_copy {
namespace {

// A book a tick owns: it goes when the tick's block goes. The node names the
// book itself, not the tick's field, so a field pointed elsewhere later never
// has its new book released here.
void release_tick_book(uint32_t event, void *, void *book) noexcept {
    if (event == AP_EVENT_RELEASED) {
        c_ap_free(book);
    }
}

}  // namespace

bool disown_book(md_variant *record, const md_orderbook *book) {
    // The node is known by the book it names: each module links its own copy
    // of this library, so the callback of a node another module attached is
    // not this file's release_tick_book.
    for (ap_hook *node = c_ap_protocol_from_ptr(record)->hooks; node != nullptr; node = node->next) {
        if (node->callback != nullptr && node->user_data == book) {
            node->callback = nullptr;  // skipped by the release's walk, freed with the other nodes
            return true;
        }
    }
    return false;
}

namespace {

md_orderbook *build_book(const BookPart &part, allocator_protocol *allocator) {
    md_orderbook *book =
        order_book::allocate(part.capacity, allocator, static_cast<md_direction>(part.direction), part.sorted != 0);
    if (book == nullptr) {
        return nullptr;
    }
    book->size = part.size;
    std::memcpy(book->levels, part.levels, part.size * order_book::kLevelSize);
    return book;
}

// Builds the part's book and makes the tick `record` its owner.
CopyStatus attach_book(md_tick *record, const BookPart &part, allocator_protocol *allocator, md_orderbook **out) {
    auto *hook = static_cast<ap_hook *>(std::calloc(1, sizeof(ap_hook)));
    if (hook == nullptr) {
        return CopyStatus::no_memory;
    }
    md_orderbook *book = build_book(part, allocator);
    if (book == nullptr) {
        std::free(hook);
        return CopyStatus::book_allocation_failed;
    }
    allocator_protocol *header = c_ap_protocol_from_ptr(record);
    hook->callback = release_tick_book;
    hook->user_data = book;
    hook->next = header->hooks;
    header->hooks = hook;
    *out = book;
    return CopyStatus::ok;
}

md_variant *copy_into(const md_variant *source, allocator_protocol *allocator, const char *ticker,
                      size_t ticker_bytes, CopyStatus *status) {
    const size_t size = c_md_record_size(source->meta.dtype);
    auto *copy = static_cast<md_variant *>(c_ap_request(size + ticker_bytes, allocator));
    if (copy == nullptr) {
        *status = CopyStatus::record_allocation_failed;
        return nullptr;
    }
    std::memcpy(copy, source, size);
    if (ticker_bytes != 0) {
        char *own = reinterpret_cast<char *>(copy) + size;
        std::memcpy(own, ticker, ticker_bytes);
        ticker = own;
    }
    copy->meta.ticker = ticker;
    *status = CopyStatus::ok;
    if (source->meta.dtype == DTYPE_TICK) {
        copy->tick.bid = nullptr;
        copy->tick.ask = nullptr;
        *status = attach_books(&copy->tick, part_of(source->tick.bid), part_of(source->tick.ask), allocator);
        if (*status != CopyStatus::ok) {
            c_ap_free(copy);  // with whatever book it already owns
            return nullptr;
        }
    }
    return copy;
}

}  // namespace

BookPart part_of(const md_orderbook *book) {
    BookPart part;
    if (book != nullptr) {
        part.present = true;
        part.capacity = book->capacity;
        part.size = order_book::levels_in_use(book);
        part.direction = book->direction;
        part.sorted = book->sorted;
        part.levels = reinterpret_cast<const uint8_t *>(book->levels);
    }
    return part;
}

CopyStatus attach_books(md_tick *record, const BookPart &bid, const BookPart &ask, allocator_protocol *allocator) {
    CopyStatus status = CopyStatus::ok;
    if (bid.present && (status = attach_book(record, bid, allocator, &record->bid)) != CopyStatus::ok) {
        return status;
    }
    if (ask.present) {
        status = attach_book(record, ask, allocator, &record->ask);
    }
    return status;
}

md_variant *copy_record(const md_variant *source, allocator_protocol *allocator, const char *ticker,
                        CopyStatus *status) {
    return copy_into(source, allocator, ticker, 0, status);
}

md_variant *copy_record_with_ticker(const md_variant *source, allocator_protocol *allocator, CopyStatus *status) {
    const char *ticker = source->meta.ticker;
    return copy_into(source, allocator, ticker, ticker != nullptr ? std::strlen(ticker) + 1 : 0, status);
}

}  // namespace vantorra::record_copy
