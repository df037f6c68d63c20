#pragma once
// The shape shared by the fetch and download workers: a first-in-first-out request queue, a result
// list that the tick drains, the promises waiting for results, and one thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/thread.h"
#include "runtime/js_value.h"
#include "runtime/mutex.h"

namespace JSScript {

// What may wait for one worker at once: requests queued or in progress, and the bytes they hold
// (URL, headers, body, path). A request beyond either bound is refused and nothing is queued.
inline constexpr std::size_t kMaxWaitingRequests = 4096;
inline constexpr std::size_t kMaxWaitingBytes = 128u * 1024 * 1024;

// The error of a request refused by those bounds.
inline JSValue throw_queue_full(JSContext* ctx, const char* name) {
  return JS_ThrowInternalError(ctx, "%s refused: too many requests waiting (at most %zu requests and %zu bytes)", name,
                               kMaxWaitingRequests, kMaxWaitingBytes);
}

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
  // Requests queued or in progress, and the bytes they hold.
  std::size_t waiting_requests GUARDED_BY(mutex) = 0;
  std::size_t waiting_bytes GUARDED_BY(mutex) = 0;
  // Called besides the condition variable whenever the worker must look again, by a worker that
  // also waits on something else (the network). Set before the thread starts.
  std::function<void()> also_wake;

  // Starts the thread, named `name`; loop runs on it until stop is set. Throws
  // std::system_error when no thread can be started.
  template <class Loop>
  void start(const char* name, Loop loop) {
    stop.store(false);
    thread = std::thread([name, loop] {
      platform::set_current_thread_name(name);
      loop();
    });
  }

  void notify() {
    wake.notify_one();
    if (also_wake) also_wake();
  }

  // Sets the stop flag under the mutex (so a worker about to wait cannot miss it), wakes the
  // worker and joins it.
  void stop_and_join() {
    {
      MutexLock lock(mutex);
      stop.store(true);
    }
    wake.notify_all();
    if (also_wake) also_wake();
    if (thread.joinable()) thread.join();
  }

  // Queues a request that holds `bytes`, with the promise its result settles, and wakes the
  // worker; the request's id is set. False, with nothing queued, beyond the bounds above.
  bool queue(Request request, PendingPromise promise, std::size_t bytes) EXCLUDES(mutex) {
    {
      MutexLock lock(mutex);
      if (waiting_requests + 1 > kMaxWaitingRequests || waiting_bytes + bytes > kMaxWaitingBytes) return false;
      ++waiting_requests;
      waiting_bytes += bytes;
      request.id = next_id++;
      pending[request.id] = std::move(promise);
      requests.push_back(std::move(request));
    }
    notify();
    return true;
  }

  // A request taken from the queue has been dealt with.
  void finished_locked(std::size_t bytes) REQUIRES(mutex) {
    if (waiting_requests > 0) --waiting_requests;
    waiting_bytes -= bytes < waiting_bytes ? bytes : waiting_bytes;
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

  // Empties the bookkeeping once the thread has been joined. Script values are released after
  // the lock is let go: releasing one may free objects whose finalizers take this lock.
  void clear() EXCLUDES(mutex) {
    std::unordered_map<std::uint64_t, PendingPromise> promises;
    std::deque<Request> queued;
    std::vector<Result> left;
    {
      MutexLock lock(mutex);
      promises.swap(pending);
      queued.swap(requests);
      left.swap(results);
      waiting_requests = 0;
      waiting_bytes = 0;
    }
  }
};

}  // namespace JSScript
