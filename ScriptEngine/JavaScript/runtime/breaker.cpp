/*
 * Counts failures in a row per subsystem and opens a breaker when the count reaches the threshold;
 * here only reset closes it again. Counts and open flags share one lock, while safe mode is an
 * atomic outside it.
 */
#include "runtime/breaker.h"

#include "runtime/log.h"
#include "sdk/seh.h"

namespace JSScript {

const wchar_t* subsystem_name(std::uint32_t subsystem) {
  switch (subsystem) {
    case 0:
      return L"Hook";
    case 1:
      return L"Timer";
    case 2:
      return L"Fetch";
    case 3:
      return L"Delegate";
    default:
      return L"Unknown";
  }
}

void Breakers::reset() {
  {
    MutexLock hold(lock);
    for (auto& b : subsystems) b = SubsystemBreaker{};
  }
  safe_mode = false;
}

bool is_subsystem_open(Breakers& breakers, std::uint32_t subsystem) {
  // An unknown number counts as open, while the two record functions ignore it, so none of them
  // indexes past the array.
  if (subsystem >= kFaultSubsystemCount) return true;
  MutexLock lock(breakers.lock);
  return breakers.subsystems[subsystem].open;
}

void record_success(Breakers& breakers, std::uint32_t subsystem) {
  if (subsystem >= kFaultSubsystemCount) return;
  MutexLock lock(breakers.lock);
  auto& b = breakers.subsystems[subsystem];
  // A late success leaves an open breaker and its count untouched.
  if (!b.open) b.failures = 0;
}

void record_failure(Breakers& breakers, std::uint32_t subsystem, const wchar_t* operation, const std::wstring& detail) {
  if (subsystem >= kFaultSubsystemCount) return;
  std::uint32_t failures = 0;
  {
    // The lock ends with this block, before any logging; the count is copied out for the message.
    MutexLock lock(breakers.lock);
    auto& b = breakers.subsystems[subsystem];
    if (b.open) return;
    failures = ++b.failures;
    // With a threshold of 3, failures 1 and 2 return here and the third opens the breaker; later
    // ones return above, so each opening is reported once.
    if (failures < breakers.failure_threshold) return;
    b.open = true;
  }
  std::wstring message = std::wstring(L"Subsystem ") + subsystem_name(subsystem) + L" reached failure threshold (" +
                         std::to_wstring(failures) + L")";
  // exchange returns the old value, so a second breaker opening in safe mode skips this warning
  // but still logs its stability error.
  if (!breakers.safe_mode.exchange(true)) log_warning(L"SAFE MODE ENABLED: {}\n", message);
  Seh::LogStabilityError(L"E_SUBSYSTEM_CIRCUIT_OPEN", subsystem_name(subsystem),
                         operation ? operation : L"UnknownOperation", detail.empty() ? message : detail,
                         Seh::GetLastSehCode(), 0, L"-");
}

}  // namespace JSScript
