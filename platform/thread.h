#pragma once
#include <cstdint>

namespace platform {

// The operating system's id of the calling thread (GetCurrentThreadId on Windows, gettid on Linux).
std::uint32_t current_thread_id() noexcept;

// Names the calling thread for debuggers and process listings (at most 15 characters are kept).
void set_current_thread_name(const char* name) noexcept;

}  // namespace platform
