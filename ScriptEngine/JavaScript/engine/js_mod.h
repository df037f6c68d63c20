#pragma once
// The engine object: owns the JavaScript runtime and context, every registry that ties script
// callbacks to engine events, the worker threads, the execution budget, the circuit breakers
// and the tick lock.
#include <quickjs.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/script_loader.h"
#include "gamethread/dispatcher.h"
#include "gamethread/rpc_queue.h"
#include "hooks/bind_hooks.h"
#include "hooks/delegates_state.h"
#include "hooks/key_binds.h"
#include "hooks/load_map_hooks.h"
#include "hooks/new_object_watch.h"
#include "hooks/process_event_watch.h"
#include "hooks/ufunction_hooks.h"
#include "objects/layouts.h"
#include "runtime/mutex.h"
#include "runtime/runtime_state.h"
#include "services/download.h"
#include "services/fetch.h"
#include "services/timers.h"

namespace JSScript {

// Built on the foundation's state for its runtime (runtime/runtime_state.h): the runtime, the
// context, the budget, the breakers and the runtime's trust.
class JSMod : public RuntimeState {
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

  // When the runtime cannot be trusted (RuntimeState::distrust_runtime): stops the engine (leaving
  // that runtime's memory behind), starts it again and loads the mods again, with a log line and a
  // stability record. After too many restarts in a row the engine stays stopped. True when the
  // engine runs on a trusted runtime afterwards. Event-loop thread.
  bool restart_if_untrusted();

  // Lock order. A thread may take a lock only while it holds none that comes after it here:
  //
  //   tick_lock                   event-loop thread only: held for a whole tick and around a hook
  //                               callback run at once; a host callback on another thread never
  //                               takes it
  //   bind_hooks.lock             before hooks.lock
  //   hooks.lock                  before deferred_hooks.lock (unregistering drops queued calls)
  //   pe_watches.lock             before deferred_hooks.lock
  //   new_object_watches.lock     before deferred_hooks.lock
  //   deferred_hooks.lock
  //
  // The hook locks are taken by host callbacks on the game thread (hook_common, the watches, the
  // bind watcher) as well; none of them is held while the host is called (registering or
  // withdrawing a host hook), so a host that holds its own lock while it calls us cannot wait on
  // us while we wait on it.
  //   every other lock            a leaf: nothing is taken while it is held
  //
  // No registry lock is held while JavaScript runs, while waiting for another thread, or around a
  // network request or a game-thread operation. Only the event-loop thread waits for the game
  // thread (dispatch_sync); the game thread never waits for the event-loop thread, so a host
  // callback never waits either, and stop() can wait for host callbacks to leave (live_engine.h)
  // before it frees anything. The compiler checks which lock guards which field (mutex.h).

  RecursiveMutex tick_lock;

  // Each capability's own state (the capability table, capabilities.h, ticks and stops them).
  BindHooks bind_hooks;
  UFunctionHooks hooks;
  DeferredHookCalls deferred_hooks;  // from the hooks and the watches
  LoadMapHooks load_maps;
  Timers timers;
  KeyBinds key_binds;
  DelegatesState delegates = make_delegates_state();
  ProcessEventWatches pe_watches;
  NewObjectWatches new_object_watches;
  RpcQueue rpc_queue;
  GameThreadDispatcher umg_dispatcher;
  bool umg_dispatcher_registered = false;
  // User widgets the scripts put in the viewport (AddToViewport, AddToPlayerScreen through the
  // dispatch functions); the stop takes them out again. Event-loop thread only.
  std::vector<ObjectIdentity> widgets_shown;
  FetchWorker fetch_worker;
  DownloadWorker download_worker;
  // The layouts of the structs and functions scripts convert and call (script thread only).
  LayoutCache layouts;

  std::atomic<std::uint32_t> event_loop_thread_id{0};  // read by other threads' eval requests
  std::wstring mods_directory;

  std::atomic<bool> initialized{false};  // read by other threads through the facade
  bool in_tick = false;
  std::uint32_t tick_fault_streak = 0;
  // This engine's life since its last init(), as host callbacks see it (live_engine.h); 0 before
  // the first init. Set by init() before the engine is published, constant while it is.
  std::uint64_t generation = 0;

  std::uint32_t restarts_in_a_row = 0;
  std::uint32_t ticks_since_restart = 0;
  bool scripts_loaded = false;  // load_scripts ran: a restart loads the mods again

  // Entry modules still waiting on top-level await; the tick reports each when it settles.
  std::vector<ModuleLoad> pending_module_loads;
};

// The engine that owns a context (the runtime's opaque pointer), or null.
inline JSMod* engine_from_context(JSContext* ctx) { return static_cast<JSMod*>(runtime_state(ctx)); }

// The same for a script function: null after throwing InternalError "Could not get JSMod instance".
inline JSMod* engine_or_throw(JSContext* ctx) { return static_cast<JSMod*>(runtime_state_or_throw(ctx)); }

#if defined(OSTREL_TESTING_EXPORTS)
// Throws when the tests asked for a job pump to fail (ostrel_testing_throw_in_job_pumps).
void throw_if_job_pump_is_to_fail();
#endif

}  // namespace JSScript
