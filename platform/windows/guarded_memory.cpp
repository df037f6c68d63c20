// Guarded copies on Windows: the copy runs inside the fault guard, in a function of its own that
// touches nothing but the two ranges.
#include "platform/guarded_memory.h"

#include "platform/fault_guard.h"

namespace platform {
namespace {

struct Copy {
  void* destination;
  const void* source;
  std::size_t size;
};

template <class Word>
bool aligned_as(const Copy& c) {
  return c.size == sizeof(Word) && reinterpret_cast<std::uintptr_t>(c.source) % sizeof(Word) == 0 &&
         reinterpret_cast<std::uintptr_t>(c.destination) % sizeof(Word) == 0;
}

template <class Word>
inline void copy_word(const Copy& c) {
  *static_cast<volatile Word*>(c.destination) = *static_cast<const volatile Word*>(c.source);
}

// Out of line: the guard contains faults raised in the function it calls.
__declspec(noinline) void copy(void* context) {
  const Copy& c = *static_cast<const Copy*>(context);
  if (aligned_as<std::uint64_t>(c)) return copy_word<std::uint64_t>(c);
  if (aligned_as<std::uint32_t>(c)) return copy_word<std::uint32_t>(c);
  if (aligned_as<std::uint16_t>(c)) return copy_word<std::uint16_t>(c);
  auto* to = static_cast<volatile std::uint8_t*>(c.destination);
  const auto* from = static_cast<const volatile std::uint8_t*>(c.source);
  for (std::size_t i = 0; i < c.size; ++i) to[i] = from[i];
}

bool guarded_copy(void* destination, const void* source, std::size_t size) noexcept {
  if (size == 0) return true;
  Copy c{destination, source, size};
  return !guarded_invoke(copy, &c).faulted;
}

}  // namespace

bool guarded_read(void* destination, const void* source, std::size_t size) noexcept {
  if (!source) return false;
  return guarded_copy(destination, source, size);
}

bool guarded_write(void* destination, const void* source, std::size_t size) noexcept {
  if (!destination) return false;
  return guarded_copy(destination, source, size);
}

}  // namespace platform
