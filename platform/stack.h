#pragma once
// The calling thread's stack: where it ends, and where the caller is on it.
#include <cstddef>
#include <cstdint>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace platform {

struct StackBounds {
  std::uintptr_t low = 0;   // lowest usable address (the guard region lies below it); 0 when unknown
  std::uintptr_t high = 0;  // one past the highest address
};

// The bounds of the calling thread's stack, asked of the system once per thread.
StackBounds current_stack_bounds() noexcept;

// The calling frame's position on its stack.
#if defined(_MSC_VER)
__forceinline std::uintptr_t current_stack_position() noexcept {
  return reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
}
#else
[[gnu::always_inline]] inline std::uintptr_t current_stack_position() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}
#endif

// Bytes of stack left below the caller's frame before the usable stack ends; SIZE_MAX when the
// bounds are not known.
inline std::size_t stack_left() noexcept {
  const StackBounds bounds = current_stack_bounds();
  const std::uintptr_t here = current_stack_position();
  if (bounds.low == 0) return SIZE_MAX;
  return here > bounds.low ? here - bounds.low : 0;
}

}  // namespace platform
