#pragma once
// Non-faulting checks of whether memory can be read or written right now.
#include <cstddef>

namespace platform {

// True when every byte of [address, address + size) can be read without a fault.
// A null address, or a range that wraps around the end of the address space, is
// never readable; an empty range is readable when its address is not null.
bool is_readable(const void* address, std::size_t size) noexcept;
// True when every byte of [address, address + size) can be written without a fault.
// Same rules for null, wrapping and empty ranges as is_readable. Slower (it
// consults the process's memory map): not for hot paths.
bool is_writable(const void* address, std::size_t size) noexcept;

// Page protection, used to make memory unreadable or to open it for patching.
// protect() applies to every page that [address, address + size) touches.
enum class Protection { none, read, read_write, read_execute, read_write_execute };
std::size_t page_size() noexcept;
bool protect(void* address, std::size_t size, Protection protection) noexcept;
// Reserves size bytes (rounded up to pages) of fresh read-write memory, never shared with the
// allocator; release with release_pages.
void* reserve_pages(std::size_t size) noexcept;
void release_pages(void* address, std::size_t size) noexcept;

}  // namespace platform
