#pragma once
// The engine's fixed limits. Nothing configures them; they are named here so that every use
// says what it is.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace JSScript {

// The script runtime.
inline constexpr std::size_t kMemoryLimitBytes = 100 * 1024 * 1024;
inline constexpr std::size_t kMaxStackSizeBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kGcThresholdBytes = 1024 * 1024;

// The tick: script code shares one execution budget of this length, and the job pump runs at
// most this many promise jobs.
inline constexpr double kDefaultJobBudgetMs = 6.0;
inline constexpr std::uint32_t kMaxJobsPerTick = 256;

// Consecutive failures that open a subsystem's circuit breaker.
inline constexpr std::uint32_t kFailureThreshold = 5;
// Faulting ticks in a row that are tolerated; the next one turns safe mode on.
inline constexpr std::uint32_t kToleratedTickFaults = 2;

// The shortest interval of setInterval.
inline constexpr double kMinIntervalMs = 10.0;

// The mod object warns about updates further apart, and ticks longer, than these.
inline constexpr double kSlowUpdateGapMs = 50.0;
inline constexpr double kSlowTickMs = 20.0;

// The game-thread dispatcher: how long a script waits for the game thread to run its operation,
// and the wait beyond which it says so in the log.
inline constexpr std::chrono::seconds kDispatchSyncTimeout{15};
inline constexpr double kSlowDispatchSyncMs = 50.0;

// Calls of network functions queued for the game thread beyond which each new one is a warning.
inline constexpr std::size_t kRpcQueueDepthWarning = 8;

}  // namespace JSScript
