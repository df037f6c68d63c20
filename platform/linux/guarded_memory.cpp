// Guarded copies on Linux. On x86-64 the copy is a routine of its own (fault_guard.cpp) whose
// faults the fault handler sends to the routine's own exit, so a copy takes no guard frame; on
// other processors the copy runs inside a fault guard, in a function of its own that touches
// nothing but the two ranges.
#include "platform/guarded_memory.h"

#include "platform/fault_guard.h"

namespace platform {

#if defined(__x86_64__)
// Copies with the widths guarded_memory.h promises; false when reading or writing faulted.
bool copy_with_fault_exit(void* destination, const void* source, std::size_t size) noexcept;
#else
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

// Inlined into the uninstrumented copy below, and uninstrumented itself where it is not.
template <class Word>
[[gnu::always_inline]] inline __attribute__((no_sanitize("address", "thread", "undefined"))) void copy_word(
    const Copy& c) {
  *static_cast<volatile Word*>(c.destination) = *static_cast<const volatile Word*>(c.source);
}

// Not instrumented: the sanitizers would see engine memory (unmapped, freed by the game, written by
// its threads) as our own mistakes, and their own checks must not run where a fault may strike.
[[gnu::noinline]] __attribute__((no_sanitize("address", "thread", "undefined"))) void copy(void* context) {
  const Copy& c = *static_cast<const Copy*>(context);
  if (aligned_as<std::uint64_t>(c)) return copy_word<std::uint64_t>(c);
  if (aligned_as<std::uint32_t>(c)) return copy_word<std::uint32_t>(c);
  if (aligned_as<std::uint16_t>(c)) return copy_word<std::uint16_t>(c);
  auto* to = static_cast<volatile std::uint8_t*>(c.destination);
  const auto* from = static_cast<const volatile std::uint8_t*>(c.source);
  for (std::size_t i = 0; i < c.size; ++i) to[i] = from[i];
}

}  // namespace
#endif

namespace {

bool guarded_copy(void* destination, const void* source, std::size_t size) noexcept {
  if (size == 0) return true;
#if defined(__x86_64__)
  return copy_with_fault_exit(destination, source, size);
#else
  Copy c{destination, source, size};
  return !guarded_invoke(copy, &c).faulted;
#endif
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
