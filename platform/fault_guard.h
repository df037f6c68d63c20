#pragma once
// Containment of hardware faults (and, on request, of C++ exceptions) raised by
// a call. On Windows this is structured exception handling; on Linux the
// synchronous signals SIGSEGV, SIGBUS, SIGFPE and SIGILL are caught on the
// faulting thread and reported with the exception codes Windows would use, so
// the rest of the system sees one set of codes on every platform.
#include <cstdint>
#include <utility>

namespace platform {

// Windows exception codes.
inline constexpr std::uint32_t kAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kInPageError = 0xC0000006u;         // SIGBUS
inline constexpr std::uint32_t kIllegalInstruction = 0xC000001Du;  // SIGILL
inline constexpr std::uint32_t kIntDivideByZero = 0xC0000094u;     // SIGFPE (integer)
inline constexpr std::uint32_t kIntOverflow = 0xC0000095u;         // SIGFPE (INT_MIN / -1)
inline constexpr std::uint32_t kFltDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kFltInvalidOperation = 0xC0000090u;
inline constexpr std::uint32_t kStackOverflow = 0xC00000FDu;
inline constexpr std::uint32_t kCppException = 0xE06D7363u;  // a C++ exception object left the call

// What a filter sees of a fault ("exception pointers" on Windows).
struct FaultInfo {
  std::uint32_t code = 0;         // one of the codes above
  const void* address = nullptr;  // faulting data address (access violations), else instruction address
  int signal = 0;                 // the Linux signal number; 0 for a C++ exception
};

// Filter results, with the values Windows gives them. Any positive value contains the fault; zero or a
// negative value (resuming the faulting instruction is not supported) continues the search outward.
inline constexpr int kExecuteHandler = 1;  // contain the fault: the guarded call returns failure
inline constexpr int kContinueSearch = 0;  // not ours: the next enclosing guard (or the process) handles it

// A filter for a hardware fault runs at the moment of the fault, on top of the faulting frames (on Linux:
// inside the signal handler, on a per-thread alternate signal stack), exactly where a Windows filter runs.
// Keep filters short: record what is needed and decide. A fault raised inside a filter goes to the guards
// that enclose the filter's guard.
using FaultFilter = int (*)(const FaultInfo& info, void* filter_context);

// Which faults a guard contains.
enum class GuardScope {
  hardware,        // hardware faults only; a C++ exception passes through unchanged
  every_exception  // hardware faults and any C++ exception leaving the call (reported as kCppException)
};

struct GuardResult {
  bool faulted = false;
  FaultInfo fault;  // valid when faulted
};

// Runs fn(context) under a guard. Guards nest, on any thread. When a fault is
// raised inside fn, the filter (null: accept every fault) decides whether this
// guard contains it; a contained fault abandons fn at once, without running
// destructors of the frames it skips, exactly like a Windows __except block.
// Callers therefore keep objects with destructors out of the guarded frames.
//
// Not noexcept: a C++ exception that the guard does not contain (any exception
// with GuardScope::hardware, or one whose filter answers kContinueSearch with
// GuardScope::every_exception) leaves guarded_invoke unchanged, with the guard
// already removed, and goes on to the caller's handlers. With every_exception
// the exception's frames are unwound (destructors run) before the filter sees
// it, since a C++ exception can only be inspected by catching it.
GuardResult guarded_invoke(void (*fn)(void*), void* context, GuardScope scope = GuardScope::hardware,
                           FaultFilter filter = nullptr, void* filter_context = nullptr);

// Convenience for lambdas: the callable is invoked through a trampoline.
template <class F>
GuardResult guarded(F&& f, GuardScope scope = GuardScope::hardware, FaultFilter filter = nullptr,
                    void* filter_context = nullptr) {
  auto* p = &f;
  return guarded_invoke([](void* c) { (*static_cast<decltype(p)>(c))(); }, p, scope, filter, filter_context);
}

// The last resort at an entry point (a call from the host into the engine, an operation run for
// another thread): contains whatever leaves f, hardware fault or C++ exception, so that nothing
// unwinds into a caller that cannot take it. True when f returned. Code inside still touches
// engine memory only through the narrow guards (guarded_memory.h); this guard is not a licence to
// do otherwise, since a fault it contains skips the destructors of every frame in between.
template <class F>
bool last_resort_guard(F&& f) {
  return !guarded(f, GuardScope::every_exception).faulted;
}

// The code of the last fault a guard contained on the calling thread (0 when none yet).
std::uint32_t last_fault_code() noexcept;

}  // namespace platform
