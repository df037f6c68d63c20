#pragma once
// The host's logger. A line is a wide format string with "{}" placeholders in
// standard formatting syntax; the formatted text goes to every default device,
// together with its level (1 normal, 3 warning, 4 error).
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/export.h"

namespace LogLevel {
inline constexpr int Normal = 1;
inline constexpr int Warning = 3;
inline constexpr int Error = 4;
}  // namespace LogLevel

class OSTREL_HOST_API OutputDevice {
 public:
  virtual ~OutputDevice();
  // Receives one formatted line (it carries its own line feed, if any) and its level.
  virtual void receive(std::wstring_view text, int level) = 0;
};

class OSTREL_HOST_API DefaultTargets {
 public:
  // The devices every Output::send goes to. The host owns them; mods only read the list.
  static std::vector<OutputDevice*>& get_default_devices_ref();
};

class OSTREL_HOST_API Output {
 public:
  // Formats and sends a line. Throws std::runtime_error when there is no default device, and
  // fmt::format_error when the format string does not fit the arguments.
  template <int Level, class... Args>
  static void send(std::wstring_view format, Args&&... args) {
    emit(Level, fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
  }
  static void emit(int level, std::wstring text);
};
