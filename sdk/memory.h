#pragma once
// The engine's general-purpose allocator. Every engine container allocates through it.
#include <cstddef>
#include <cstdint>

#include "sdk/export.h"

class OSTREL_HOST_API FMemory {
 public:
  static constexpr std::uint32_t DEFAULT_ALIGNMENT = 0;
  static constexpr std::uint32_t MIN_ALIGNMENT = 8;

  static void* Malloc(std::size_t count, std::uint32_t alignment = DEFAULT_ALIGNMENT);
  static void* Realloc(void* original, std::size_t count, std::uint32_t alignment = DEFAULT_ALIGNMENT);
  static void Free(void* original);
  // The size the allocator would really hand out for a request of count bytes; containers use it
  // to turn slack they would get anyway into capacity.
  static std::size_t QuantizeSize(std::size_t count, std::uint32_t alignment = DEFAULT_ALIGNMENT);
  // The size asked for when the block was allocated. Like Free, it refuses (ends the process) a
  // block this allocator did not hand out.
  static std::size_t GetAllocSize(void* original);
  // Bytes currently handed out (live allocations), for tests of ownership.
  static std::size_t GetAllocatedBytes();

  static void* Memzero(void* dest, std::size_t count);
  static void* Memcpy(void* dest, const void* src, std::size_t count);
  static void* Memmove(void* dest, const void* src, std::size_t count);
};

// The allocator of arrays kept in a memory image (array properties whose array flags have bit 0
// set). Their blocks still come from FMemory, but their capacity follows this allocator's sizes.
class OSTREL_HOST_API FMemoryImageAllocator {
 public:
  static std::size_t QuantizeSize(std::size_t count, std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT);
};
