#pragma once
// A log device that faults (a real read of an inaccessible page) whenever a line containing its
// trigger is sent: a way to raise a genuine hardware fault at a chosen point of the plug-in.
#include <string>

#include "platform/memory_probe.h"
#include "sdk/output.h"

namespace testsupport {

class FaultingDevice final : public OutputDevice {
 public:
  explicit FaultingDevice(std::wstring trigger) : trigger_(std::move(trigger)) {
    page_ = platform::reserve_pages(platform::page_size());
    platform::protect(page_, platform::page_size(), platform::Protection::none);
  }
  ~FaultingDevice() override { platform::release_pages(page_, platform::page_size()); }
  FaultingDevice(const FaultingDevice&) = delete;
  FaultingDevice& operator=(const FaultingDevice&) = delete;

  void receive(std::wstring_view text, int) override {
    if (text.find(trigger_) != std::wstring_view::npos) sink_ = *static_cast<volatile const int*>(page_);
  }

 private:
  std::wstring trigger_;
  void* page_;
  volatile int sink_ = 0;
};

}  // namespace testsupport
