#pragma once
// The engine version the host reports. It decides which memory layouts the host's object model
// uses (field walks before and after 4.25, asset paths before and after 5.1).
#include <cstdint>

#include "sdk/export.h"

class OSTREL_HOST_API Version {
 public:
  static std::int32_t Major;
  static std::int32_t Minor;

  static bool IsAtLeast(std::int32_t major, std::int32_t minor) {
    return Major > major || (Major == major && Minor >= minor);
  }
  static bool IsBelow(std::int32_t major, std::int32_t minor) { return !IsAtLeast(major, minor); }
};
