// The monotonic clock on Linux: CLOCK_MONOTONIC, which does not jump when the wall clock is set.

#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {

timespec now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

}  // namespace

double steady_ms() noexcept {
  const timespec ts = now();
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::int64_t steady_us() noexcept {
  const timespec ts = now();
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t steady_ns() noexcept {
  const timespec ts = now();
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace platform
