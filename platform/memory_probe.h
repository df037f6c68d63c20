#pragma once
// Non-faulting checks of whether memory can be read or written right now.
#include <cstddef>
#include <cstdint>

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
// The protection of a page exactly as the operating system records it (PROT_* bits on Linux,
// PAGE_* values on Windows), for putting back what was there.
using NativeProtection = std::uint32_t;
// True when address lies in a mapped page; previous is then that page's protection, read from the
// process's memory map rather than assumed.
bool query_protection(const void* address, NativeProtection& protection) noexcept;
// VirtualProtect's contract: gives every page that [address, address + size) touches the new
// protection and reports the protection the first of those pages had before. False, with nothing
// changed, when a page is not mapped or the system refuses the change.
bool change_protection(void* address, std::size_t size, Protection protection, NativeProtection& previous) noexcept;
// Puts back a protection that change_protection reported.
bool restore_protection(void* address, std::size_t size, NativeProtection previous) noexcept;

// Reserves size bytes (rounded up to pages) of fresh read-write memory, never shared with the
// allocator; release with release_pages.
void* reserve_pages(std::size_t size) noexcept;
void release_pages(void* address, std::size_t size) noexcept;

}  // namespace platform
