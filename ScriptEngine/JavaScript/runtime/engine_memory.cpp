#include "runtime/engine_memory.h"

// The C library's own allocator header: malloc_usable_size (glibc), _msize (Windows).
#include <malloc.h>

#include <cstdlib>

#include "platform/stack.h"
#include "runtime/limits.h"

namespace JSScript {
namespace {

// How deep this thread is in the allocator: raised on entry, lowered on the way out. A fault that
// abandons the allocator leaves it raised.
thread_local int t_inside = 0;

struct Inside {
  Inside() { ++t_inside; }
  ~Inside() { --t_inside; }
};

bool enough_stack() { return platform::stack_left() >= kAllocatorStackReserveBytes; }

void* engine_calloc(void*, std::size_t count, std::size_t size) {
  if (!enough_stack()) return nullptr;
  Inside inside;
  return std::calloc(count, size);
}

void* engine_malloc(void*, std::size_t size) {
  if (!enough_stack()) return nullptr;
  Inside inside;
  return std::malloc(size);
}

void engine_free(void*, void* pointer) {
  Inside inside;
  std::free(pointer);
}

void* engine_realloc(void*, void* pointer, std::size_t size) {
  if (!enough_stack()) return nullptr;
  Inside inside;
  return std::realloc(pointer, size);
}

// What the C library's allocator really gave, which the engine counts as used.
std::size_t engine_usable_size(const void* pointer) {
#if defined(_WIN32)
  return pointer ? _msize(const_cast<void*>(pointer)) : 0;
#else
  return malloc_usable_size(const_cast<void*>(pointer));
#endif
}

constexpr JSMallocFunctions kEngineAllocator{engine_calloc, engine_malloc, engine_free, engine_realloc,
                                             engine_usable_size};

}  // namespace

JSRuntime* new_engine_runtime() { return JS_NewRuntime2(&kEngineAllocator, nullptr); }

bool fault_left_the_allocator() {
  const bool inside = t_inside > 0;
  t_inside = 0;
  return inside;
}

}  // namespace JSScript
