#pragma once
// The shape shared by the fetch and download workers: a first-in-first-out request queue, a result
// list that the tick drains, the promises waiting for results, and one thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/js_value.h"
#include "runtime/mutex.h"

namespace JSScript {

// The resolve and reject functions of a promise a script is waiting on.
struct PendingPromise {
  OwnedValue resolve;
  OwnedValue reject;
};

// mutex is a leaf lock: nothing else is taken while it is held.
template <class Request, class Result>
struct RequestWorker {
  Mutex mutex;
  std::unordered_map<std::uint64_t, PendingPromise> pending GUARDED_BY(mutex);
  std::deque<Request> requests GUARDED_BY(mutex);
  std::vector<Result> results GUARDED_BY(mutex);
  std::condition_variable wake;
  std::uint64_t next_id GUARDED_BY(mutex) = 1;
  std::thread thread;
  std::atomic<bool> stop{false};

  // Starts the thread; loop(worker) runs on it until stop is set. Throws std::system_error when
  // no thread can be started.
  template <class Loop>
  void start(Loop loop) {
    stop.store(false);
    thread = std::thread(loop);
  }

  // Sets the stop flag under the mutex (so a worker about to wait cannot miss it), wakes the
  // worker and joins it.
  void stop_and_join() {
    {
      MutexLock lock(mutex);
      stop.store(true);
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  // Moves the finished results out, for the tick to settle without the lock.
  std::vector<Result> take_results() {
    std::vector<Result> batch;
    MutexLock lock(mutex);
    batch.swap(results);
    return batch;
  }

  // Waits for a request; false when the worker must stop.
  bool next_request(Request& out) {
    MutexLock lock(mutex);
    while (!stop.load() && requests.empty()) lock.wait(wake);
    if (stop.load()) return false;
    out = std::move(requests.front());
    requests.pop_front();
    return true;
  }
};

}  // namespace JSScript
