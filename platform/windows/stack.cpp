// Stack bounds on Windows: the thread's stack reservation (GetCurrentThreadStackLimits), less the
// pages at its bottom that the system keeps for reporting a stack overflow, kept per thread.

#include "platform/stack.h"

#include <windows.h>

namespace platform {
namespace {

thread_local StackBounds t_bounds;
thread_local bool t_known = false;

StackBounds fetch_bounds() noexcept {
  StackBounds bounds;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  if (low != 0 && high > low) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::uintptr_t page = info.dwPageSize != 0 ? info.dwPageSize : 4096;
    // The bottom of the reservation is never usable: a no-access page, the pages guaranteed to the
    // stack-overflow handler (at least two on x64; the fault guard raises that to 32 KiB on threads
    // that use it) and the guard page whose touch raises the overflow.
    ULONG guarantee = 0;
    SetThreadStackGuarantee(&guarantee);
    std::uintptr_t reserved = (static_cast<std::uintptr_t>(guarantee) + page - 1) & ~(page - 1);
    if (reserved < 32 * 1024) reserved = 32 * 1024;
    reserved += 2 * page;
    if (high - low > reserved) {
      bounds.low = static_cast<std::uintptr_t>(low) + reserved;
      bounds.high = static_cast<std::uintptr_t>(high);
    }
  }
  t_bounds = bounds;
  t_known = true;
  return bounds;
}

}  // namespace

StackBounds current_stack_bounds() noexcept { return t_known ? t_bounds : fetch_bounds(); }

}  // namespace platform
