#pragma once
// The pages objects live in: handed out once, in order, from large reservations, and given up for
// good when the object is destroyed.
#include <cstddef>

namespace simhost {

// Readable, writable, zeroed pages (size is a multiple of the page size) that were never handed
// out before, or nullptr when the address space is exhausted. Objects come one after another out
// of large reservations, so that a long run with many objects does not cost the process one
// memory mapping (on Windows: one 64 KiB allocation unit) per object.
void* take_fresh_pages(std::size_t size);

// The pages stay reserved (never handed out again) but hold nothing and cannot be read: any access
// faults, as an access to freed memory of a game does once its allocator has let the pages go.
void retire_pages(void* memory, std::size_t size);

}  // namespace simhost
