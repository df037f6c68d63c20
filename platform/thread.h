#pragma once
#include <cstdint>

namespace platform {

// The operating system's id of the calling thread (GetCurrentThreadId on Windows, gettid on Linux).
std::uint32_t current_thread_id() noexcept;

}  // namespace platform
