#include "runtime/breaker.h"

#include "runtime/js_mod.h"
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

bool is_subsystem_open(JSMod& engine, std::uint32_t subsystem) {
  if (subsystem >= kFaultSubsystemCount) return true;
  MutexLock lock(engine.breaker_lock);
  return engine.breakers[subsystem].open;
}

void record_success(JSMod& engine, std::uint32_t subsystem) {
  if (subsystem >= kFaultSubsystemCount) return;
  MutexLock lock(engine.breaker_lock);
  auto& b = engine.breakers[subsystem];
  if (!b.open) b.failures = 0;
}

void record_failure(JSMod& engine, std::uint32_t subsystem, const wchar_t* operation, const std::wstring& detail) {
  if (subsystem >= kFaultSubsystemCount) return;
  std::uint32_t failures = 0;
  {
    MutexLock lock(engine.breaker_lock);
    auto& b = engine.breakers[subsystem];
    if (b.open) return;
    failures = ++b.failures;
    if (failures < engine.failure_threshold) return;
    b.open = true;
  }
  std::wstring message = std::wstring(L"Subsystem ") + subsystem_name(subsystem) + L" reached failure threshold (" +
                         std::to_wstring(failures) + L")";
  if (!engine.safe_mode.exchange(true)) log_warning(L"SAFE MODE ENABLED: {}\n", message);
  Seh::LogStabilityError(L"E_SUBSYSTEM_CIRCUIT_OPEN", subsystem_name(subsystem),
                         operation ? operation : L"UnknownOperation", detail.empty() ? message : detail,
                         Seh::GetLastSehCode(), 0, L"-");
}

}  // namespace JSScript
