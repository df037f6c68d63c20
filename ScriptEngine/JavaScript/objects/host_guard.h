#pragma once
// Host operations that may fault: a search that meets a corrupt object, an asset load, a
// construction. Each runs under a guard whose filter is the host's own, Seh::FilterAndLog, with the
// category "JavaScript" and the operation's name (it logs the fault, and Seh::GetLastSehCode()
// gives its code afterwards). The host releases its locks before a fault leaves its operation; on
// our side the guarded callable does nothing but the call and the copy of its result into a
// variable that lives outside the guard:
//
//   UObject* found = nullptr;
//   if (!guarded_host_call(L"FindFirstOf", [&] { found = UObjectGlobals::FindFirstOf(name); }))
//     ...  // faulted: found is still null
//
// Arguments that need memory (texts, names) are made before the guard. C++ exceptions pass through
// the guard to the caller's handlers.
#include <utility>

#include "platform/fault_guard.h"
#include "sdk/seh.h"

namespace JSScript {

// False when the call faulted.
template <class Call>
bool guarded_host_call(const wchar_t* operation, Call&& call) {
  Seh::FilterAndLogContext filter{L"JavaScript", operation};
  return !platform::guarded(std::forward<Call>(call), platform::GuardScope::hardware, &Seh::filter_and_log_adapter,
                            &filter)
              .faulted;
}

// The same without the host's log line, where a fault is an answer the caller expects and reports
// itself (a pointer that went stale). False when the call faulted.
template <class Call>
bool quiet_host_call(Call&& call) {
  return !platform::guarded(std::forward<Call>(call), platform::GuardScope::hardware).faulted;
}

}  // namespace JSScript
