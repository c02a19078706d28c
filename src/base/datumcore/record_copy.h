// Copies of market-data records that own everything they point at: a byte
// copy of the record and, for a full tick, copies of its two books that go
// when the copy's block goes (allocator-protocol release hooks), whoever
// releases it. Plain C++ (no Python); callers turn a failure into their own
// error.
#pragma once

#include <cstdint>

#include "abi/allocator_protocol.h"
#include "abi/md_records.h"

namespace vantorra::record_copy {

enum class CopyStatus {
    ok,
    record_allocation_failed,  // the allocator refused the record's block
    book_allocation_failed,    // the allocator refused a book's block
    no_memory,                 // the C heap refused a hook node
};

// What one book is rebuilt from: a head and the levels in use, which point
// into a live book or into a checked byte image.
struct BookPart {
    bool present = false;
    uint64_t capacity = 0;
    uint64_t size = 0;  // never above capacity
    uint32_t direction = 0;
    uint8_t sorted = 0;
    const uint8_t *levels = nullptr;  // size levels of 24 bytes
};

// The part that rebuilds `book` (not present for NULL).
BookPart part_of(const md_orderbook *book);

// Gives the full tick `record`, whose book pointers are NULL, new books
// built from the present parts and allocated from `allocator` (NULL: the C
// heap), each released with the record's block. On failure the record keeps
// what was attached so far, released with it as well.
CopyStatus attach_books(md_tick *record, const BookPart &bid, const BookPart &ask, allocator_protocol *allocator);

// Hands the book `book` that the full tick `record` owns (one attached by
// attach_books) to whoever holds it: the record's block no longer releases
// it. False when the record does not own that book.
bool disown_book(md_variant *record, const md_orderbook *book);

// A byte copy of `source` allocated from `allocator` whose ticker points at
// `ticker` (the caller keeps that text alive as long as the copy), with books
// of its own for a full tick. NULL with *status set on failure; nothing is
// left allocated then.
md_variant *copy_record(const md_variant *source, allocator_protocol *allocator, const char *ticker,
                        CopyStatus *status);

// Same, with the ticker text copied into the copy's own block behind the
// record, so the copy depends on nothing outside itself.
md_variant *copy_record_with_ticker(const md_variant *source, allocator_protocol *allocator, CopyStatus *status);

}  // namespace vantorra::record_copy
