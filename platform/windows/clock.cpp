// The monotonic clock on Windows: the performance counter, which does not jump when the wall clock
// is set.

#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

std::int64_t frequency() noexcept {
  static const std::int64_t value = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<std::int64_t>(f.QuadPart)
                                                           : std::int64_t{1000000000};
  }();
  return value;
}

std::int64_t counter() noexcept {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<std::int64_t>(c.QuadPart);
}

// counter * unit / frequency without overflowing for any uptime.
std::int64_t scaled(std::int64_t ticks, std::int64_t unit) noexcept {
  const std::int64_t f = frequency();
  return (ticks / f) * unit + (ticks % f) * unit / f;
}

}  // namespace

double steady_ms() noexcept {
  const std::int64_t ticks = counter();
  const std::int64_t f = frequency();
  return static_cast<double>(ticks / f) * 1e3 + static_cast<double>(ticks % f) * 1e3 / static_cast<double>(f);
}

std::int64_t steady_us() noexcept { return scaled(counter(), 1000000); }

std::int64_t steady_ns() noexcept { return scaled(counter(), 1000000000); }

}  // namespace platform
