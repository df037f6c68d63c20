// Kept apart from the object system: the system's headers must not meet sdk/ (both name TCHAR).
#include "simhost/engine/object_pages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdint>

#include "platform/memory_probe.h"
#include "platform/mutex.h"

namespace simhost {
namespace {

// Address space is reserved this much at a time; nothing is committed until it is handed out.
constexpr std::size_t kReservation = std::size_t{256} << 20;

platform::Mutex g_pages_mutex;
// The next page never handed out, in the current reservation, and the bytes left after it.
std::uint8_t* g_cursor GUARDED_BY(g_pages_mutex) = nullptr;
std::size_t g_left GUARDED_BY(g_pages_mutex) = 0;

std::uint8_t* reserve(std::size_t size) {
#if defined(_WIN32)
  return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
#else
  void* memory = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(memory);
#endif
}

bool commit(void* memory, std::size_t size) {
#if defined(_WIN32)
  return VirtualAlloc(memory, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
  return platform::protect(memory, size, platform::Protection::read_write);
#endif
}

}  // namespace

void* take_fresh_pages(std::size_t size) {
  if (size == 0) return nullptr;
  platform::MutexLock lock(g_pages_mutex);
  if (size > g_left) {
    // What is left of the old reservation stays reserved and unused.
    const std::size_t length = size > kReservation ? size : kReservation;
    std::uint8_t* region = reserve(length);
    if (!region) return nullptr;
    g_cursor = region;
    g_left = length;
  }
  if (!commit(g_cursor, size)) return nullptr;
  void* memory = g_cursor;
  g_cursor += size;
  g_left -= size;
  return memory;
}

void retire_pages(void* memory, std::size_t size) {
#if defined(_WIN32)
  // Decommitted pages give their memory back and fault on any access, while the address range
  // stays reserved.
  if (VirtualFree(memory, size, MEM_DECOMMIT)) return;
#else
  madvise(memory, size, MADV_DONTNEED);
#endif
  platform::protect(memory, size, platform::Protection::none);
}

}  // namespace simhost
