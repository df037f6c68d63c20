#pragma once
// Circuit breakers: one per fault subsystem, counting consecutive failures of script callbacks.
#include <array>
#include <cstdint>
#include <string>

namespace JSScript {

class JSMod;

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

const wchar_t* subsystem_name(std::uint32_t subsystem);
bool is_subsystem_open(JSMod& engine, std::uint32_t subsystem);
void record_success(JSMod& engine, std::uint32_t subsystem);
void record_failure(JSMod& engine, std::uint32_t subsystem, const wchar_t* operation, const std::wstring& detail);

inline bool is_subsystem_open(JSMod& engine, FaultSubsystem s) {
  return is_subsystem_open(engine, static_cast<std::uint32_t>(s));
}
inline void record_success(JSMod& engine, FaultSubsystem s) { record_success(engine, static_cast<std::uint32_t>(s)); }
inline void record_failure(JSMod& engine, FaultSubsystem s, const wchar_t* operation, const std::wstring& detail) {
  record_failure(engine, static_cast<std::uint32_t>(s), operation, detail);
}

}  // namespace JSScript
