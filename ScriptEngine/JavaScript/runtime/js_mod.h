#pragma once
// The engine object: owns the JavaScript runtime and context, every registry that ties script
// callbacks to engine events, the worker threads, the execution budget, the circuit breakers
// and the tick lock.
#include <quickjs.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gamethread/dispatcher.h"
#include "gamethread/rpc_queue.h"
#include "hooks/bind_hooks.h"
#include "hooks/key_binds.h"
#include "hooks/load_map_hooks.h"
#include "hooks/new_object_watch.h"
#include "hooks/process_event_watch.h"
#include "hooks/ufunction_hooks.h"
#include "objects/layouts.h"
#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/hand_off.h"
#include "runtime/limits.h"
#include "runtime/mutex.h"
#include "runtime/script_classes.h"
#include "runtime/script_loader.h"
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

  // Called by the fault guards when a fault has left the runtime in a state that cannot be
  // trusted (fault_isolation.h): script code stops running on it, and the next entry from the host
  // restarts the engine.
  void distrust_runtime(const char* reason, std::uint32_t fault_code);
  // When the runtime cannot be trusted: stops the engine (leaving that runtime's memory behind),
  // starts it again and loads the mods again, with a log line and a stability record. After too
  // many restarts in a row the engine stays stopped. True when the engine runs on a trusted runtime
  // afterwards. Event-loop thread.
  bool restart_if_untrusted();

  // Lock order. A thread may take a lock only while it holds none that comes after it here:
  //
  //   tick_lock                 event-loop thread only: held for a whole tick and around a hook
  //                             callback run at once; a host callback on another thread never
  //                             takes it
  //   bind_hooks_lock           before hooks_lock
  //   hooks_lock                before deferred_hook_lock (unregistering drops queued calls)
  //   pe_watches_lock           before deferred_hook_lock
  //   new_object_watches_lock   before deferred_hook_lock
  //   deferred_hook_lock
  //
  // The hook locks are taken by host callbacks on the game thread (hook_common, the watches, the
  // bind watcher) as well; none of them is held while the host is called (registering or
  // withdrawing a host hook), so a host that holds its own lock while it calls us cannot wait on
  // us while we wait on it.
  //   every other lock below    a leaf: nothing is taken while it is held
  //
  // No registry lock is held while JavaScript runs, while waiting for another thread, or around a
  // network request or a game-thread operation. Only the event-loop thread waits for the game
  // thread (dispatch_sync); the game thread never waits for the event-loop thread, so a host
  // callback never waits either, and stop() can wait for host callbacks to leave (live_engine.h)
  // before it frees anything. The compiler checks which lock guards which field (mutex.h).

  RecursiveMutex tick_lock;

  Mutex bind_hooks_lock ACQUIRED_BEFORE(hooks_lock);
  std::vector<std::unique_ptr<BindHookRecord>> bind_hooks GUARDED_BY(bind_hooks_lock);
  HandOff<std::wstring> pending_bind_activations;  // paths bound again, from the game thread
  std::int32_t next_bind_hook_id = 1;
  std::uint64_t bind_watch_callback_id = 0;

  Mutex load_map_callbacks_lock;
  std::vector<LoadMapCallback> load_map_callbacks GUARDED_BY(load_map_callbacks_lock);
  HandOff<LoadMapEvent> pending_load_map_events;  // from the game thread
  std::int32_t next_load_map_callback_id = 1;
  std::uint64_t load_map_pre_callback_id = 0;
  std::uint64_t load_map_post_callback_id = 0;

  Mutex hooks_lock ACQUIRED_BEFORE(deferred_hook_lock);
  std::vector<std::unique_ptr<HookRecord>> hooks GUARDED_BY(hooks_lock);

  Mutex timers_lock;
  std::vector<TimerEntry> timers GUARDED_BY(timers_lock);
  std::int32_t next_timer_id GUARDED_BY(timers_lock) = 1;

  Mutex key_binds_lock;
  std::vector<std::unique_ptr<KeyBind>> key_binds GUARDED_BY(key_binds_lock);
  // One binding id per key press, in the order the keys went down (from the input thread).
  HandOff<std::uint64_t> pending_key_binds;

  Mutex rpc_queue_lock;
  std::vector<QueuedRpcCall> rpc_queue GUARDED_BY(rpc_queue_lock);

  std::atomic<std::uint32_t> event_loop_thread_id{0};  // read by other threads' eval requests
  bool rpc_dispatcher_registered = false;

  Mutex pe_watches_lock ACQUIRED_BEFORE(deferred_hook_lock);
  std::vector<ProcessEventWatch> pe_watches GUARDED_BY(pe_watches_lock);
  bool pe_watch_registered = false;

  Mutex new_object_watches_lock ACQUIRED_BEFORE(deferred_hook_lock);
  std::vector<NewObjectWatch> new_object_watches GUARDED_BY(new_object_watches_lock);

  Mutex deferred_hook_lock;
  std::vector<DeferredHookCall> deferred_hook_calls GUARDED_BY(deferred_hook_lock);

  FetchWorker fetch_worker;
  DownloadWorker download_worker;

  // The layouts of the structs and functions scripts convert and call (script thread only).
  LayoutCache layouts;

  GameThreadDispatcher umg_dispatcher;
  bool umg_dispatcher_registered = false;
  // User widgets the scripts put in the viewport (AddToViewport, AddToPlayerScreen through the
  // dispatch functions); the stop takes them out again. Event-loop thread only.
  std::vector<ObjectIdentity> widgets_shown;

  std::wstring mods_directory;

  JSRuntime* runtime = nullptr;
  JSContext* context = nullptr;
  std::atomic<bool> initialized{false};  // read by other threads through the facade
  bool in_tick = false;
  std::uint32_t tick_fault_streak = 0;
  // This engine's life since its last init(), as host callbacks see it (live_engine.h); 0 before
  // the first init. Set by init() before the engine is published, constant while it is.
  std::uint64_t generation = 0;

  // Set by distrust_runtime, cleared when the engine stops. Read by the guards on every call.
  std::atomic<bool> runtime_untrusted{false};
  std::string distrust_reason;  // event-loop thread
  std::uint32_t distrust_fault_code = 0;
  std::uint32_t restarts_in_a_row = 0;
  std::uint32_t ticks_since_restart = 0;
  // Mods whose load left the runtime untrusted: a restart does not load them again.
  std::set<std::filesystem::path> broken_mods;
  std::filesystem::path loading_mod;  // the entry file being loaded, empty otherwise
  bool scripts_loaded = false;        // load_scripts ran: a restart loads the mods again

  // The runtime's ids of the engine's own script classes (script_classes.h); 0 until registered.
  ScriptClassIds class_ids{};

  // Entry modules still waiting on top-level await; the tick reports each when it settles.
  std::vector<ModuleLoad> pending_module_loads;
  // The module whose top-level code the budget's last interrupt stopped ("" for none): an await
  // resumed as a promise job and interrupted there ends the module's evaluation without settling
  // its promise, so the job pump reports that load as failed itself.
  std::string interrupted_module_body;

  // Rejections no handler has seen yet, recorded when the host's call into the engine ends.
  Mutex rejections_lock;
  std::vector<UnhandledRejection> unhandled_rejections GUARDED_BY(rejections_lock);

  std::atomic<bool> budget_armed{false};
  std::atomic<std::int64_t> budget_deadline_us{0};
  std::uint32_t max_jobs_per_tick = kMaxJobsPerTick;
  double job_time_budget_ms = kDefaultJobBudgetMs;

  Mutex breaker_lock;
  SubsystemBreakers breakers GUARDED_BY(breaker_lock);
  std::uint32_t failure_threshold = kFailureThreshold;
  std::atomic<bool> safe_mode{false};
};

// The engine that owns a context (the runtime's opaque pointer), or null.
JSMod* engine_from_context(JSContext* ctx);

// The same for a script function: null after throwing InternalError "Could not get JSMod instance".
JSMod* engine_or_throw(JSContext* ctx);

#if defined(OSTREL_TESTING_EXPORTS)
// Throws when the tests asked for a job pump to fail (ostrel_testing_throw_in_job_pumps).
void throw_if_job_pump_is_to_fail();
#endif

}  // namespace JSScript
