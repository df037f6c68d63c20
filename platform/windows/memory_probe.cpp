// Memory probes and page protection on Windows.
//
// The probes walk the regions that VirtualQuery reports for the range: every byte must lie in
// committed memory whose protection allows the access and that is not a guard page (touching one
// raises a fault, and on a stack it moves the stack's guard). Protection changes are VirtualProtect;
// where a change makes pages executable again after a patch, the instruction cache is flushed.

#include "platform/memory_probe.h"

#include <windows.h>

#include <cstdint>

namespace platform {
namespace {

std::uintptr_t align_down(std::uintptr_t value, std::uintptr_t page) { return value & ~(page - 1); }

// [first, last] is the inclusive range; false for null, wrapping and empty-at-null ranges.
bool range_of(const void* address, std::size_t size, std::uintptr_t& first, std::uintptr_t& last) {
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  if (begin == 0) return false;
  if (size == 0) {
    first = last = begin;
    return true;
  }
  if (size - 1 > UINTPTR_MAX - begin) return false;
  first = begin;
  last = begin + (size - 1);
  return true;
}

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Checks that [first, last] is covered by committed regions whose protection has one of the bits
// in wanted, and none of which is a guard page.
bool covered_by(std::uintptr_t first, std::uintptr_t last, DWORD wanted) {
  std::uintptr_t cursor = first;  // first byte not yet shown to allow the access
  for (;;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(cursor), &info, sizeof info) != sizeof info) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
        (info.Protect & wanted) == 0) {
      return false;
    }
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (end == 0 || end - 1 >= last) return true;
    if (end <= cursor) return false;  // no progress: the answer cannot be trusted
    cursor = end;
  }
}

DWORD to_native(Protection protection) {
  switch (protection) {
    case Protection::none:
      return PAGE_NOACCESS;
    case Protection::read:
      return PAGE_READONLY;
    case Protection::read_write:
      return PAGE_READWRITE;
    case Protection::read_execute:
      return PAGE_EXECUTE_READ;
    case Protection::read_write_execute:
      return PAGE_EXECUTE_READWRITE;
  }
  return PAGE_NOACCESS;
}

// VirtualProtect of every page that [address, address + size) touches; old receives the first
// page's protection before the change.
bool protect_pages(void* address, std::size_t size, DWORD native, DWORD& old) {
  const std::uintptr_t page = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  if (begin == 0 || size == 0 || size - 1 > UINTPTR_MAX - begin) return false;
  const std::uintptr_t first_page = align_down(begin, page);
  const std::uintptr_t last_page = align_down(begin + (size - 1), page);
  const std::size_t length = last_page - first_page + page;
  if (!VirtualProtect(reinterpret_cast<void*>(first_page), length, native, &old)) return false;
  // Code that was patched while writable must be fetched afresh once it can run again.
  if ((native & kExecutable) != 0)
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(first_page), length);
  return true;
}

std::size_t round_up_pages(std::size_t size) {
  const std::size_t page = page_size();
  if (size > SIZE_MAX - (page - 1)) return 0;
  return (size + page - 1) & ~(page - 1);
}

}  // namespace

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
  }();
  return size;
}

bool is_readable(const void* address, std::size_t size) noexcept {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!range_of(address, size, first, last)) return false;
  if (size == 0) return true;
  return covered_by(first, last, kReadable);
}

bool is_writable(const void* address, std::size_t size) noexcept {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!range_of(address, size, first, last)) return false;
  if (size == 0) return true;
  return covered_by(first, last, kWritable);
}

bool protect(void* address, std::size_t size, Protection protection) noexcept {
  DWORD old = 0;
  return protect_pages(address, size, to_native(protection), old);
}

bool query_protection(const void* address, NativeProtection& protection) noexcept {
  MEMORY_BASIC_INFORMATION info;
  if (address == nullptr || VirtualQuery(address, &info, sizeof info) != sizeof info) return false;
  if (info.State != MEM_COMMIT) return false;
  protection = info.Protect;
  return true;
}

// The protection reported is the memory map's (VirtualQuery), not the old value VirtualProtect
// hands back: the two can differ for image pages (Wine reports copy-on-write there), and what is
// put back must be what the map showed.
bool change_protection(void* address, std::size_t size, Protection protection, NativeProtection& previous) noexcept {
  NativeProtection before = 0;
  if (size == 0 || !query_protection(address, before)) return false;
  DWORD old = 0;
  if (!protect_pages(address, size, to_native(protection), old)) return false;
  previous = before;
  return true;
}

bool restore_protection(void* address, std::size_t size, NativeProtection previous) noexcept {
  DWORD old = 0;
  return protect_pages(address, size, static_cast<DWORD>(previous), old);
}

void* reserve_pages(std::size_t size) noexcept {
  const std::size_t length = round_up_pages(size);
  if (length == 0) return nullptr;
  return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_pages(void* address, std::size_t size) noexcept {
  const std::size_t length = round_up_pages(size);
  if (address == nullptr || length == 0) return;
  // A whole reservation is given back; part of one (which Windows cannot release) is decommitted.
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == sizeof info && info.AllocationBase == address) {
    MEMORY_BASIC_INFORMATION whole;
    std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address);
    // The reservation's extent: its regions follow each other with the same allocation base.
    while (VirtualQuery(reinterpret_cast<void*>(end), &whole, sizeof whole) == sizeof whole &&
           whole.AllocationBase == address && whole.State != MEM_FREE) {
      end = reinterpret_cast<std::uintptr_t>(whole.BaseAddress) + whole.RegionSize;
    }
    if (end - reinterpret_cast<std::uintptr_t>(address) <= length) {
      VirtualFree(address, 0, MEM_RELEASE);
      return;
    }
  }
  VirtualFree(address, length, MEM_DECOMMIT);
}

}  // namespace platform
