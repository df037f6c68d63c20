#pragma once
// The engine object: owns the JavaScript runtime and context, every registry that ties script
// callbacks to engine events, the worker threads, the execution budget, the circuit breakers
// and the tick lock.
#include <quickjs.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gamethread/dispatcher.h"
#include "gamethread/rpc_queue.h"
#include "hooks/bind_hooks.h"
#include "hooks/key_binds.h"
#include "hooks/load_map_hooks.h"
#include "hooks/ufunction_hooks.h"
#include "runtime/breaker.h"
#include "runtime/timers.h"
#include "services/download.h"
#include "services/fetch.h"

namespace JSScript {

class JSMod {
 public:
  JSMod();
  ~JSMod();
  JSMod(const JSMod&) = delete;
  JSMod& operator=(const JSMod&) = delete;
  JSMod(JSMod&&) = delete;
  JSMod& operator=(JSMod&&) = delete;

  // Creates the runtime and the context; on the event-loop thread, which it records.
  bool init();
  // Tears everything down; safe to call again and on an engine that never ran init.
  void stop();
  bool create_context();

  // Evaluates source as a global script; only on the event-loop thread.
  bool execute_string(const std::string& source, const std::string& name);
  // Finds and runs every mod's entry module; true when at least one was found.
  bool load_scripts();
  // One tick of the event loop.
  void tick();

  std::vector<std::unique_ptr<BindHookRecord>> bind_hooks;
  std::mutex bind_hooks_lock;
  std::vector<std::wstring> pending_bind_activations;
  std::mutex pending_bind_activations_lock;
  std::int32_t next_bind_hook_id = 1;
  std::uint64_t bind_watch_callback_id = 0;

  std::vector<LoadMapCallback> load_map_callbacks;
  std::mutex load_map_callbacks_lock;
  std::vector<LoadMapEvent> pending_load_map_events;
  std::mutex pending_load_map_events_lock;
  std::int32_t next_load_map_callback_id = 1;
  std::uint64_t load_map_pre_callback_id = 0;
  std::uint64_t load_map_post_callback_id = 0;

  std::vector<std::unique_ptr<HookRecord>> hooks;
  std::mutex hooks_lock;

  std::vector<TimerEntry> timers;
  std::mutex timers_lock;
  std::int32_t next_timer_id = 1;

  std::vector<std::unique_ptr<KeyBind>> key_binds;
  std::mutex key_binds_lock;
  std::vector<KeyBind*> pending_key_binds;
  std::mutex pending_key_binds_lock;

  std::vector<QueuedCall> rpc_queue;
  std::mutex rpc_queue_lock;

  std::atomic<std::uint32_t> event_loop_thread_id{0};  // read by other threads' eval requests
  bool rpc_dispatcher_registered = false;

  std::vector<ProcessEventWatch> pe_watches;
  std::mutex pe_watches_lock;
  bool pe_watch_registered = false;

  std::vector<DeferredHookCall> deferred_hook_calls;
  std::mutex deferred_hook_lock;

  FetchWorker fetch_worker;
  DownloadWorker download_worker;

  std::recursive_mutex tick_lock;

  GameThreadDispatcher umg_dispatcher;
  bool umg_dispatcher_registered = false;

  std::wstring mods_directory;

  JSRuntime* runtime = nullptr;
  JSContext* context = nullptr;
  std::atomic<bool> initialized{false};  // read by other threads through the facade
  bool in_tick = false;
  std::uint32_t tick_fault_streak = 0;

  std::atomic<bool> budget_armed{false};
  std::atomic<std::int64_t> budget_deadline_us{0};
  std::uint32_t max_jobs_per_tick = 256;
  double job_time_budget_ms = 6.0;

  std::array<SubsystemBreaker, kFaultSubsystemCount> breakers{};
  std::mutex breaker_lock;
  std::uint32_t failure_threshold = 5;
  std::atomic<bool> safe_mode{false};
};

// The engine that owns a context (the runtime's opaque pointer), or null.
JSMod* engine_from_context(JSContext* ctx);

}  // namespace JSScript
