#pragma once
// One named host thread that runs posted work in order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace simhost {

class HostThread {
 public:
  explicit HostThread(std::string name);
  ~HostThread();
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  void post(std::function<void()> work);
  // Runs work on this thread and waits for it; an exception it throws is rethrown here.
  // Called from this thread itself, it runs the work at once.
  void call(std::function<void()> work);
  std::uint32_t id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  void loop();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::uint32_t id_ = 0;
  std::thread thread_;
};

}  // namespace simhost
