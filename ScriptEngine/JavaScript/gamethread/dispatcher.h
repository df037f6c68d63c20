#pragma once
// Work carried from the script thread to the game thread, with one pointer-sized result back.
//
// The dispatcher has no thread of its own. The engine registers a ProcessEvent pre-callback with
// the host (setup_umg_dispatcher), and every ProcessEvent call the game makes on its own thread
// first runs what was queued before it (drain_on_game_thread). Script functions queue work from the
// event-loop thread:
//
//   // Waits for the game thread (kDispatchSyncTimeout at most): the operation's result, or null.
//   void* made = engine.umg_dispatcher.dispatch_sync([cls, outer]() -> void* { return make(cls, outer); });
//   // Runs at the game thread's next ProcessEvent; nothing comes back.
//   engine.umg_dispatcher.dispatch_async([widget] { show(widget); });
//
// An operation can run after its dispatch_sync caller stopped waiting (a timeout), so it owns
// everything it uses: values captured by copy, and what both sides read (a parameter buffer) in
// shared ownership (std::shared_ptr), never a reference into the caller's stack. Objects it was
// given may be gone by the time it runs: it tests them on the game thread (is_object_live) before
// use. It runs under a guard that contains a hardware fault or an exception (its result is then
// null), but that guard is the last resort only: like all code, an operation touches engine memory
// through narrow guards (platform/guarded_memory.h, Seh::SafeProcessEvent). Null always means "no
// result".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <vector>

#include "runtime/limits.h"
#include "runtime/mutex.h"

namespace JSScript {

class JSMod;

class GameThreadDispatcher {
 public:
  using Operation = std::function<void*()>;
  using AsyncOperation = std::function<void()>;

  // Event-loop thread: queues the operation and waits until the game thread has run it or the
  // timeout has passed. The operation's result, or null (timeout, fault). The operation stays
  // queued after a timeout and runs at the next drain. On the game thread itself (where no drain
  // can come while it waits) the operation runs at once.
  void* dispatch_sync(Operation operation) EXCLUDES(mutex_);
  // The same with a timeout of its own.
  void* dispatch_sync(Operation operation, std::chrono::nanoseconds timeout) EXCLUDES(mutex_);
  // Event-loop thread: queues the operation and returns; nothing is reported back.
  void dispatch_async(AsyncOperation operation) EXCLUDES(mutex_);
  // Game thread, from the ProcessEvent pre-callback: runs every operation queued before the call,
  // in order of arrival. What they queue meanwhile waits for the next drain, and so does what the
  // script thread queues meanwhile: a ProcessEvent call that an operation makes itself drains
  // nothing.
  void drain_on_game_thread() EXCLUDES(mutex_);
  // Drops every queued operation (the engine's stop); a caller waiting for one gets null.
  void clear() EXCLUDES(mutex_);

  // The calling thread is the one the drains run on.
  bool on_game_thread() const;
  // How long dispatch_sync waits; kDispatchSyncTimeout unless a test shortens it.
  void set_sync_timeout(std::chrono::nanoseconds timeout) { sync_timeout_ns_.store(timeout.count()); }

 private:
  struct Entry {
    Operation operation;
    std::promise<void*> result;
    bool wants_result = false;
  };

  Mutex mutex_;
  std::vector<Entry> pending_ GUARDED_BY(mutex_);
  std::atomic<std::uint32_t> game_thread_{0};
  std::atomic<std::int64_t> sync_timeout_ns_{std::chrono::nanoseconds(kDispatchSyncTimeout).count()};
};

// ProcessEvent pre-callbacks run on every thread that calls ProcessEvent, the script thread's own
// calls (CallFunction) included. Work queued for the game thread is never run there: the callbacks
// drain their queues only when this is false.
bool on_event_loop_thread(const JSMod& engine);

// Registers the ProcessEvent pre-callback that drains engine.umg_dispatcher on the game thread
// (once per process: the host keeps it across engine restarts) and sets umg_dispatcher_registered.
// Does nothing once the flag is set. Returns the flag; false when the host refused, and the next
// caller tries again.
bool setup_umg_dispatcher(JSMod& engine);

}  // namespace JSScript
