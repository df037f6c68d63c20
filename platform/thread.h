#pragma once
#include <chrono>
#include <cstdint>

namespace platform {

// The operating system's id of the calling thread (GetCurrentThreadId on Windows, gettid on Linux).
std::uint32_t current_thread_id() noexcept;

// Names the calling thread for debuggers and process listings (at most 15 characters are kept).
void set_current_thread_name(const char* name) noexcept;

// Blocks the calling thread for at least the duration. std::this_thread::sleep_for does not promise
// that everywhere: the Windows GNU runtime hands a wait under a millisecond to Sleep(0), a mere
// yield, so a loop paced by short sleeps would spin.
void sleep_at_least(std::chrono::nanoseconds duration) noexcept;

}  // namespace platform
