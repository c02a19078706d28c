// The size-class free lists shared by the heap and shared-memory allocators.
#pragma once

#include "allocator_protocol/page_sizing.h"

namespace vantorra::allocator {

// Unlinks a free chunk that holds `len` bytes, or returns NULL. Up to 64 KiB
// the head of the chunk's class or of the next two classes (never above the
// last exact class) is taken; larger sizes take the first fit within their
// own class.
inline ap_chunk *take_free_chunk(ap_chunk **lists, size_t len) {
    size_t size_class = size_class_of(len);
    if (size_class <= AP_LAST_EXACT_CLASS) {
        size_t last = size_class + 2 < AP_LAST_EXACT_CLASS ? size_class + 2 : AP_LAST_EXACT_CLASS;
        for (size_t c = size_class; c <= last; ++c) {
            if (ap_chunk *head = lists[c]) {
                lists[c] = head->next_free;
                return head;
            }
        }
        return nullptr;
    }
    for (ap_chunk **link = &lists[size_class]; *link != nullptr; link = &(*link)->next_free) {
        if ((*link)->size >= len) {
            ap_chunk *found = *link;
            *link = found->next_free;
            return found;
        }
    }
    return nullptr;
}

// Pushes a chunk onto the list of the class of its own size (last in, first out).
inline void push_free_chunk(ap_chunk **lists, ap_chunk *chunk) {
    ap_chunk **head = &lists[size_class_of(chunk->size)];
    chunk->requested = 0;
    chunk->next_free = *head;
    *head = chunk;
}

}  // namespace vantorra::allocator
