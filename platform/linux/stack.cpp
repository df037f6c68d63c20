// Stack bounds on Linux: what the thread library reports for the thread (for the main thread it
// reads the process's memory map and the stack size limit), kept per thread.

#include "platform/stack.h"

#include <pthread.h>

namespace platform {
namespace {

thread_local StackBounds t_bounds;
thread_local bool t_known = false;

[[gnu::noinline, gnu::cold]] StackBounds fetch_bounds() noexcept {
  StackBounds bounds;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
      bounds.low = reinterpret_cast<std::uintptr_t>(low);
      bounds.high = bounds.low + size;
    }
    pthread_attr_destroy(&attr);
  }
  t_bounds = bounds;
  t_known = true;
  return bounds;
}

}  // namespace

StackBounds current_stack_bounds() noexcept { return t_known ? t_bounds : fetch_bounds(); }

}  // namespace platform
