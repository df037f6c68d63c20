#pragma once
// A log device that throws a C++ exception whenever a line containing its trigger is sent: the
// way an ordinary exception escapes from deep inside the plug-in.
#include <stdexcept>
#include <string>

#include "sdk/output.h"

namespace testsupport {

class ThrowingDevice final : public OutputDevice {
 public:
  explicit ThrowingDevice(std::wstring trigger) : trigger_(std::move(trigger)) {}
  void receive(std::wstring_view text, int) override {
    if (text.find(trigger_) != std::wstring_view::npos) throw std::runtime_error("device refused the line");
  }

 private:
  std::wstring trigger_;
};

}  // namespace testsupport
