#pragma once
// One named host thread that runs posted work in order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/mutex.h"

namespace simhost {

class HostThread {
 public:
  explicit HostThread(std::string name);
  ~HostThread();
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  void post(std::function<void()> work) EXCLUDES(mutex_);
  // Runs work on this thread and waits for it; an exception it throws is rethrown here.
  // Called from this thread itself, it runs the work at once.
  void call(std::function<void()> work);
  std::uint32_t id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  void loop() EXCLUDES(mutex_);
  std::string name_;
  platform::Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::uint32_t id_ = 0;
  std::thread thread_;
};

}  // namespace simhost
