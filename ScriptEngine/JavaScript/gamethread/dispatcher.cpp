#include "gamethread/dispatcher.h"

#include <exception>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "host/host_callbacks.h"
#include "platform/fault_guard.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "runtime/log.h"

namespace JSScript {
namespace {

using Clock = std::chrono::steady_clock;

// The operation's result, or null after a hardware fault or an exception of any kind left it
// (logged).
void* run_guarded(const GameThreadDispatcher::Operation& operation) {
  void* result = nullptr;
  if (platform::last_resort_guard([&] { result = operation(); })) return result;
  log_error(L"GameThreadDispatcher: SEH exception during operation\n");
  return nullptr;
}

// now + timeout, or the clock's last moment where that would overflow.
Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds timeout) {
  return timeout >= Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
}

// The host's ProcessEvent pre-callback: runs on the game thread at the start of each ProcessEvent
// call, once per process for every engine that lives meanwhile.
void drain_umg_dispatcher(Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) {
  // The game's ProcessEvent call goes on whatever happened to the queue.
  constexpr const wchar_t* kEscaped = L"UMG dispatcher: SEH exception escaped drain_on_game_thread\n";
  host_callback({kEscaped, kEscaped}, [](JSMod& engine) {
    if (!on_event_loop_thread(engine)) engine.umg_dispatcher.drain_on_game_thread();
  });
}

}  // namespace

bool on_event_loop_thread(const JSMod& engine) {
  return platform::current_thread_id() == engine.event_loop_thread_id.load(std::memory_order_relaxed);
}

void* GameThreadDispatcher::dispatch_sync(Operation operation) {
  return dispatch_sync(std::move(operation), std::chrono::nanoseconds(sync_timeout_ns_.load()));
}

void* GameThreadDispatcher::dispatch_sync(Operation operation, std::chrono::nanoseconds timeout) {
  // Waiting here would block the very thread whose drain must run the operation.
  if (on_game_thread()) return run_guarded(operation);

  const Clock::time_point start = Clock::now();
  std::promise<void*> promise;
  std::future<void*> future = promise.get_future();
  {
    MutexLock lock(mutex_);
    pending_.push_back(Entry{std::move(operation), std::move(promise), true});
  }
  if (future.wait_until(deadline_after(Clock::now(), timeout)) == std::future_status::timeout) {
    log_error(L"GameThreadDispatcher: dispatch_sync timed out after {:g}s, returning nullptr\n",
              std::chrono::duration<double>(timeout).count());
    return nullptr;
  }
  const double waited_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (waited_ms > kSlowDispatchSyncMs)
    log_warning(L"[PERF] dispatch_sync waited {:.1f}ms for game thread\n", waited_ms);
  try {
    return future.get();
  } catch (const std::exception& e) {
    // The entry was dropped before it ran (a stop, or a drain that failed).
    log_error(L"GameThreadDispatcher: dispatch_sync future.get() exception: {}\n", platform::to_wide(e.what()));
  } catch (...) {
    log_error(L"GameThreadDispatcher: dispatch_sync future.get() unknown exception\n");
  }
  return nullptr;
}

void GameThreadDispatcher::dispatch_async(AsyncOperation operation) {
  Entry entry{[run = std::move(operation)]() -> void* {
                run();
                return nullptr;
              },
              std::promise<void*>(), false};
  MutexLock lock(mutex_);
  pending_.push_back(std::move(entry));
}

void GameThreadDispatcher::drain_on_game_thread() {
  // An operation that calls an engine function makes a ProcessEvent call of its own, which runs
  // the pre-callbacks again. Work queued meanwhile waits for the next drain on the game thread's
  // own level: run inside that call, it would run in the middle of an operation (and before the
  // entries of the outer batch that come after it).
  thread_local const GameThreadDispatcher* draining = nullptr;
  if (draining == this) return;
  const std::uint32_t thread = platform::current_thread_id();
  if (game_thread_.load(std::memory_order_relaxed) != thread) game_thread_.store(thread, std::memory_order_relaxed);
  std::vector<Entry> batch;
  {
    MutexLock lock(mutex_);
    if (pending_.empty()) return;
    batch.swap(pending_);
  }
  struct DrainScope {
    const GameThreadDispatcher*& draining;
    ~DrainScope() { draining = nullptr; }
  } scope{draining};
  draining = this;
  for (Entry& entry : batch) {
    void* result = run_guarded(entry.operation);
    if (!entry.wants_result) continue;
    try {
      entry.result.set_value(result);
    } catch (const std::exception& e) {
      log_error(L"GameThreadDispatcher: exception setting promise: {}\n", platform::to_wide(e.what()));
    } catch (...) {
      log_error(L"GameThreadDispatcher: unknown exception setting promise\n");
    }
  }
  // Promises of asynchronous entries go unfulfilled with the batch: nobody waits for them.
}

void GameThreadDispatcher::clear() {
  std::vector<Entry> dropped;
  {
    MutexLock lock(mutex_);
    dropped.swap(pending_);
  }
  // Destroyed without the lock: an operation's captures release what they own.
}

bool GameThreadDispatcher::on_game_thread() const {
  const std::uint32_t game = game_thread_.load(std::memory_order_relaxed);
  return game != 0 && game == platform::current_thread_id();
}

bool setup_umg_dispatcher(JSMod& engine) {
  if (engine.umg_dispatcher_registered) return true;
  log_normal(L"Setting up UMG game thread dispatcher...\n");
  engine.umg_dispatcher_registered = register_process_event_pre_callback(
      HostCallback::umg_dispatcher, L"UMGGameThreadDispatcher", drain_umg_dispatcher);
  if (engine.umg_dispatcher_registered)
    log_normal(L"UMG dispatcher registered successfully\n");
  else
    log_warning(L"UMG dispatcher failed to register\n");
  return engine.umg_dispatcher_registered;
}

}  // namespace JSScript
