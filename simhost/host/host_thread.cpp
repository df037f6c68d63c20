#include "simhost/host/host_thread.h"

#include "platform/thread.h"

namespace simhost {

void report_escape(const std::string& thread, const char* what);

HostThread::HostThread(std::string name) : name_(std::move(name)) {
  std::promise<std::uint32_t> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    platform::set_current_thread_name(name_.substr(0, 15).c_str());
    started.set_value(platform::current_thread_id());
    loop();
  });
  id_ = id.get();
}

HostThread::~HostThread() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HostThread::post(std::function<void()> work) {
  {
    platform::MutexLock lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void HostThread::call(std::function<void()> work) {
  if (platform::current_thread_id() == id_) {
    work();
    return;
  }
  std::packaged_task<void()> task(std::move(work));
  auto done = task.get_future();
  post([&task] { task(); });
  done.get();
}

void HostThread::loop() {
  for (;;) {
    std::function<void()> work;
    {
      platform::MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) lock.wait(wake_);
      if (queue_.empty()) return;  // stopping, and everything posted has run
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Work that throws is a fault of whoever posted it; the host reports it and keeps running,
    // as it does for a mod that lets an exception escape.
    try {
      work();
    } catch (const std::exception& e) {
      report_escape(name_, e.what());
    } catch (...) {
      report_escape(name_, "unknown exception");
    }
  }
}

}  // namespace simhost
