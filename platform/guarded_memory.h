#pragma once
// Reads and writes of memory that may vanish at any moment (engine objects that the game frees,
// pages a patch protects), each under its own fault guard.
//
// These are the only way engine memory is touched. Each does plain memory access and nothing else:
// no lock, no allocation, no destructor runs inside its guard, so a fault can only ever abandon
// the copy itself. A caller therefore keeps its locks, strings and script values outside, and a
// fault never leaves a mutex held or memory leaked. (A wide guard around code that locks or
// allocates gives no such promise: see fault_guard.h.)
//
// A read or write of 1, 2, 4 or 8 bytes at an address aligned to that size is one access of that
// width, so a pointer or counter that another thread changes is never seen half old, half new.
// Longer ranges are copied byte by byte. Engine memory is shared with the game's threads without
// any synchronisation; these accesses are deliberately not seen by the thread sanitizer.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/fault_guard.h"

namespace platform {

// Copies size bytes from source (memory that may fault) into destination (our own memory). False
// when reading faulted; destination may then be partly written. A null source fails at once.
bool guarded_read(void* destination, const void* source, std::size_t size) noexcept;

// Copies size bytes from source (our own memory) to destination (memory that may fault). False
// when writing faulted; the destination may then be partly written. A null destination fails.
bool guarded_write(void* destination, const void* source, std::size_t size) noexcept;

// One value of a trivially copyable type.
template <class T>
bool guarded_load(const void* address, T& out) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  return guarded_read(&out, address, sizeof(T));
}
template <class T>
bool guarded_store(void* address, const T& value) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  return guarded_write(address, &value, sizeof(T));
}

// The pointer stored at address (an object's first word, a field holding a pointer).
inline bool guarded_read_pointer(const void* address, const void*& out) noexcept { return guarded_load(address, out); }

// A walk of engine structures (a function's parameter chain, a frame's locals) that reads them
// through the engine's own accessors into storage the caller gave it, under one guard: where one
// read per field would cost a guard each on a hook's hot path. The walk obeys the rule above: it
// takes no lock, allocates nothing and owns nothing with a destructor, and it writes only into
// *state. False when it faulted; *state may then be partly written.
template <class State>
bool guarded_walk(void (*walk)(State&), State& state) {
  struct Call {
    void (*walk)(State&);
    State* state;
  } call{walk, &state};
  return !guarded_invoke(
              [](void* c) {
                auto* call = static_cast<Call*>(c);
                call->walk(*call->state);
              },
              &call)
              .faulted;
}

}  // namespace platform
