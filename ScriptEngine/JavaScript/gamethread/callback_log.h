#pragma once
// Log lines written from host callbacks on the game thread. Nothing may leave a callback into the
// host, so a line that cannot be written (no log device, no memory) is lost instead of thrown.
#include <string_view>
#include <utility>

#include "sdk/output.h"

namespace JSScript {

template <int Level, class... Args>
void callback_log(std::wstring_view format, Args&&... args) noexcept {
  try {
    Output::send<Level>(format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace JSScript
