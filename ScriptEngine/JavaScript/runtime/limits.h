#pragma once
// The engine's fixed limits. Nothing configures them; they are named here so that every use
// says what it is.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace JSScript {

// The script runtime.
inline constexpr std::size_t kMemoryLimitBytes = 100 * 1024 * 1024;
// A text of n UTF-8 bytes takes at least n / 2 bytes of the runtime's memory (two-byte sequences
// become one-byte characters): a file longer than this cannot become a string or a module's source.
inline constexpr std::size_t kMaxReadableBytes = 2 * kMemoryLimitBytes;
inline constexpr std::size_t kMaxStackSizeBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kGcThresholdBytes = 1024 * 1024;
// Stack kept free below the deepest point script code may reach: the engine's own check ends a
// recursion with a RangeError this far above the end of the thread's stack, so that whatever native
// code runs near that point (allocation, string building, a global function, the host's logger)
// never reaches the guard page. The engine's stack never exceeds kMaxStackSizeBytes either.
inline constexpr std::size_t kStackMarginBytes = 256 * 1024;
// Below this much stack left, the engine's allocator refuses (the engine reports it as out of
// memory) instead of entering the system allocator, which must never be abandoned by a fault while
// it holds its lock.
inline constexpr std::size_t kAllocatorStackReserveBytes = 64 * 1024;
// Below this much stack left, a host callback reaches no engine and does nothing: run out of stack
// inside, it would fault while holding a registry's lock, and the fault guard of whatever called
// the engine function (a call from a script, the host's own guard) would leave that lock held.
inline constexpr std::size_t kHostCallbackStackReserveBytes = 64 * 1024;
// The longest signature SigScan takes, in characters of its text (about 21,000 bytes): real
// signatures have tens of bytes.
inline constexpr std::size_t kMaxSignatureLength = 64 * 1024;
// Registrations of one kind an engine keeps at most (see registration_limit.h).
inline constexpr std::size_t kMaxRegistrationsPerKind = 10000;

// The tick: script code shares one execution budget of this length, and the job pump runs at
// most this many promise jobs.
inline constexpr double kDefaultJobBudgetMs = 6.0;
inline constexpr std::uint32_t kMaxJobsPerTick = 256;
// Loading a mod (its entry module's evaluation) and each evaluation through eval_js_code run under
// a deadline of this length: top-level code that never returns fails that load, not the host.
inline constexpr double kLoadBudgetMs = 5000.0;
// Each conversion an exception report makes (the thrown value's text, its stack) runs script code
// of the value's own under a deadline of this length; past it the report uses a placeholder.
inline constexpr double kReportConversionBudgetMs = 50.0;

// Consecutive failures that open a subsystem's circuit breaker.
inline constexpr std::uint32_t kFailureThreshold = 5;
// Faulting ticks in a row that are tolerated; the next one turns safe mode on.
inline constexpr std::uint32_t kToleratedTickFaults = 2;

// The shortest interval of setInterval.
inline constexpr double kMinIntervalMs = 10.0;

// Texts from scripts written to the log or to a stability record are cut after this many bytes,
// with a visible mark.
inline constexpr std::size_t kMaxLoggedTextBytes = 16 * 1024;

// A fault that leaves the engine's state untrustworthy restarts the engine at the next update. A
// run of restarts this long with no clean stretch in between leaves the engine stopped for good;
// the run ends after this many ticks without such a fault.
inline constexpr std::uint32_t kMaxRestartsInARow = 3;
inline constexpr std::uint32_t kTicksThatEndARestartRun = 600;

// The mod object warns about updates further apart, and ticks longer, than these.
inline constexpr double kSlowUpdateGapMs = 50.0;
inline constexpr double kSlowTickMs = 20.0;

// The game-thread dispatcher: how long a script waits for the game thread to run its operation,
// and the wait beyond which it says so in the log.
inline constexpr std::chrono::seconds kDispatchSyncTimeout{15};
// How long each piece of the engine's stop that runs on the game thread (the scripts' widgets off
// the screen, delegate functions given back) waits for it.
inline constexpr std::chrono::seconds kStopOnGameThreadTimeout{1};
inline constexpr double kSlowDispatchSyncMs = 50.0;

// Calls of network functions queued for the game thread beyond which each new one is a warning.
inline constexpr std::size_t kRpcQueueDepthWarning = 8;

}  // namespace JSScript
