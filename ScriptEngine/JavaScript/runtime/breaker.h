#pragma once
// Circuit breakers: one per fault subsystem, counting consecutive failures of script callbacks.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/limits.h"
#include "runtime/mutex.h"

namespace JSScript {

enum class FaultSubsystem : std::uint32_t { Hook = 0, Timer = 1, Fetch = 2, Delegate = 3 };
inline constexpr std::uint32_t kFaultSubsystemCount = 4;

struct SubsystemBreaker {
  std::uint32_t failures = 0;
  bool open = false;
};

// One breaker per subsystem, looked up by the subsystem.
struct SubsystemBreakers {
  std::array<SubsystemBreaker, kFaultSubsystemCount> all{};

  SubsystemBreaker& operator[](FaultSubsystem s) { return all[static_cast<std::size_t>(s)]; }
  const SubsystemBreaker& operator[](FaultSubsystem s) const { return all[static_cast<std::size_t>(s)]; }
  SubsystemBreaker& operator[](std::uint32_t s) { return all[s]; }
  auto begin() { return all.begin(); }
  auto end() { return all.end(); }
};

// The engine's breakers, and its safe mode (set when a breaker opens, or the tick keeps faulting).
struct Breakers {
  Mutex lock;
  SubsystemBreakers subsystems GUARDED_BY(lock);
  std::uint32_t failure_threshold = kFailureThreshold;
  std::atomic<bool> safe_mode{false};

  // Every breaker closed and counting from nothing, safe mode off (the engine's stop).
  void reset() EXCLUDES(lock);
};

const wchar_t* subsystem_name(std::uint32_t subsystem);
bool is_subsystem_open(Breakers& breakers, std::uint32_t subsystem);
void record_success(Breakers& breakers, std::uint32_t subsystem);
void record_failure(Breakers& breakers, std::uint32_t subsystem, const wchar_t* operation, const std::wstring& detail);

inline bool is_subsystem_open(Breakers& breakers, FaultSubsystem s) {
  return is_subsystem_open(breakers, static_cast<std::uint32_t>(s));
}
inline void record_success(Breakers& breakers, FaultSubsystem s) {
  record_success(breakers, static_cast<std::uint32_t>(s));
}
inline void record_failure(Breakers& breakers, FaultSubsystem s, const wchar_t* operation, const std::wstring& detail) {
  record_failure(breakers, static_cast<std::uint32_t>(s), operation, detail);
}

}  // namespace JSScript
