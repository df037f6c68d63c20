#pragma once
// The monotonic high-resolution clock (the performance counter on Windows).
#include <cstdint>

namespace platform {

double steady_ms() noexcept;        // milliseconds, as a double
std::int64_t steady_us() noexcept;  // microseconds, truncated
std::int64_t steady_ns() noexcept;  // nanoseconds

}  // namespace platform
