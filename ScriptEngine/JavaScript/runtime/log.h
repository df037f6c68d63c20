#pragma once
// The plug-in's logger: one function per level. Each adds the plug-in's prefix to the line, formats
// it with the host's logger and never throws: a line that cannot be written (no log device, no
// memory, a format that does not fit its arguments) is lost, so logging is safe anywhere, host
// callbacks included.
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/output.h"

namespace JSScript {

inline constexpr std::wstring_view kLogPrefix = L"[Ostrel.JavaScript] ";

// Sends the prefix and the formatted line at the level.
template <class... Args>
void log_prefixed_line(std::wstring_view prefix, int level, std::wstring_view format, const Args&... args) noexcept {
  try {
    // The line is formatted straight after the prefix, in one string.
    std::wstring text(prefix);
    fmt::vformat_to(std::back_inserter(text), format, fmt::make_wformat_args(args...));
    Output::emit(level, std::move(text));
  } catch (...) {
  }
}

// Sends kLogPrefix and the formatted line at the level.
template <class... Args>
void log_line(int level, std::wstring_view format, const Args&... args) noexcept {
  log_prefixed_line(kLogPrefix, level, format, args...);
}

template <class... Args>
void log_normal(std::wstring_view format, const Args&... args) noexcept {
  log_line(LogLevel::Normal, format, args...);
}
template <class... Args>
void log_warning(std::wstring_view format, const Args&... args) noexcept {
  log_line(LogLevel::Warning, format, args...);
}
template <class... Args>
void log_error(std::wstring_view format, const Args&... args) noexcept {
  log_line(LogLevel::Error, format, args...);
}

}  // namespace JSScript
