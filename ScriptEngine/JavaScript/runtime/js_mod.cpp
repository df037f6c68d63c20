/*
 * Starts and stops the script engine. init creates the runtime, sets its limits and callbacks, and
 * has create_context fill a context with globals and start the two worker threads. stop goes the
 * other way: it withdraws hooks and empties the registries that hold script callbacks, joins the
 * workers, and frees the context and then the runtime. That order matters because script values
 * can only be released while their runtime exists.
 */
#include "runtime/js_mod.h"

#include <quickjs-libc.h>

#include "bridge/param_ref.h"
#include "facade/facade.h"
#include "bridge/uobject.h"
#include "hooks/delegates.h"
#include "platform/fault_guard.h"
#include "platform/thread.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/globals.h"
#include "runtime/script_loader.h"
#include "sdk/output.h"
#include "sdk/program.h"
#include "sdk/seh.h"

namespace JSScript {
namespace {
// Runtime creations still to fail, set by the test harness through the export below.
std::atomic<std::uint32_t> g_failing_runtime_creations{0};

// Each failure uses up one count: after a count of 2, two calls return null and the third creates
// a runtime. A failed exchange reloads left, so the loop tries again with the current value or
// ends at zero.
JSRuntime* new_runtime() {
  std::uint32_t left = g_failing_runtime_creations.load();
  while (left > 0)
    if (g_failing_runtime_creations.compare_exchange_weak(left, left - 1)) return nullptr;
  return JS_NewRuntime();
}
}  // namespace

JSMod::JSMod() {
  mods_directory = VorlinProgram::get_program().get_mods_directory();
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] Mods directory: {}\n", mods_directory);
}

JSMod::~JSMod() {
  stop();
  // stop() joins both workers; a thread still joinable here would be a broken invariant, and
  // std::thread's destructor would end the process.
}

JSMod* engine_from_context(JSContext* ctx) {
  if (!ctx) return nullptr;
  return static_cast<JSMod*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx)));
}

bool JSMod::init() {
  if (initialized) {
    Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Already initialized\n");
    return true;
  }
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] Starting JavaScript engine...\n");
  runtime = new_runtime();
  if (!runtime) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] Failed to create QuickJS runtime\n");
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] Failed to initialize runtime\n");
    return false;
  }
  // The limits in bytes: 100 MiB of heap, 8 MiB of native stack, and a first garbage collection
  // after about 1 MiB of allocations.
  JS_SetMemoryLimit(runtime, 0x6400000);
  JS_SetMaxStackSize(runtime, 0x800000);
  JS_SetGCThreshold(runtime, 0x100000);
  // Set before create_context, so that engine_from_context already works for whatever runs while
  // the context is being filled.
  JS_SetRuntimeOpaque(runtime, this);
  JS_SetInterruptHandler(runtime, interrupt_handler, this);
  JS_SetHostPromiseRejectionTracker(runtime, promise_rejection_tracker, this);
  // Makes Atomics.wait throw instead of blocking the event-loop thread.
  JS_SetCanBlock(runtime, false);
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] QuickJS runtime created\n");

  if (!create_context()) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] Failed to initialize context\n");
    // initialized is still false here, but stop goes ahead because runtime is set, and frees it.
    stop();
    return false;
  }

  JS_SetModuleLoaderFunc(runtime, module_normalize, module_loader, this);
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] Module loader configured\n");

  initialized = true;
  event_loop_thread_id = platform::current_thread_id();
  return true;
}

bool JSMod::create_context() {
  context = JS_NewContext(runtime);
  if (!context) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] Failed to create QuickJS context\n");
    return false;
  }
  js_std_add_helpers(context, 0, nullptr);
  // Has to follow js_std_add_helpers, which defines a print of its own; the later definition wins.
  register_globals(context);
  init_uobject_class(context);
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] UE4 class bindings initialized\n");

  // The workers keep a reference to this object, so it must not go away before stop has joined
  // them. They start last, once nothing in here can fail any more.
  fetch_worker.start([this] { fetch_worker_loop(*this); });
  download_worker.start([this] { download_worker_loop(*this); });
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] QuickJS context created, fetch/download workers started\n");
  return true;
}

namespace {

// Frees every script value of a worker's bookkeeping once its thread has been joined.
template <class Worker>
void clear_worker(Worker& worker) {
  std::lock_guard lock(worker.mutex);
  worker.pending.clear();
  worker.requests.clear();
  worker.results.clear();
}

}  // namespace

void JSMod::stop() {
  // Returns early for an engine that never started or is already stopped, but not for one whose
  // init failed halfway.
  if (!initialized && !runtime) return;
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] Stopping JavaScript engine...\n");

  release_bind_hooks(*this);

  {
    std::lock_guard lock(pending_load_map_events_lock);
    pending_load_map_events.clear();
  }
  {
    std::lock_guard lock(load_map_callbacks_lock);
    load_map_callbacks.clear();
  }
  unregister_load_map_callbacks(*this);

  {
    std::lock_guard lock(hooks_lock);
    for (auto& record : hooks) {
      // An id of 0 means that side was never registered; one nonzero id is enough to need
      // unregistering.
      if (record->function && (record->pre_id != 0 || record->post_id != 0)) {
        if (!unregister_engine_hook(*record))
          Output::send<LogLevel::Warning>(
              L"[Ostrel.JavaScript] stop(): UFunction pointer is stale during unregister, skipping engine unregister\n");
      }
      record->function = nullptr;
      record->pre_callback.reset();
      record->post_callback.reset();
    }
    hooks.clear();
  }
  {
    std::lock_guard lock(timers_lock);
    timers.clear();
  }
  {
    std::lock_guard lock(key_binds_lock);
    key_binds.clear();
  }
  {
    // Pending key presses point into key_binds, which is gone now.
    std::lock_guard lock(pending_key_binds_lock);
    pending_key_binds.clear();
  }
  {
    std::lock_guard lock(rpc_queue_lock);
    rpc_queue.clear();
  }
  {
    std::lock_guard lock(deferred_hook_lock);
    deferred_hook_calls.clear();
  }

  // Joined first, so no new result can arrive; the finished ones are then processed while the
  // context still exists, and what remains is dropped.
  fetch_worker.stop_and_join();
  process_fetch_results(*this);
  {
    std::lock_guard lock(fetch_worker.mutex);
    fetch_worker.streams.clear();
  }
  clear_worker(fetch_worker);

  download_worker.stop_and_join();
  process_download_results(*this);
  clear_worker(download_worker);

  {
    std::lock_guard lock(pe_watches_lock);
    pe_watches.clear();
  }

  release_param_ref_prototype();
  reset_delegate_registries();

  // The context goes before its runtime, and both pointers are nulled so that a second stop
  // returns at once.
  if (context) JS_FreeContext(context);
  context = nullptr;
  if (runtime) JS_FreeRuntime(runtime);
  runtime = nullptr;
  initialized = false;

  // A later init reuses this object and must not inherit the fault streak, budget or safe mode of
  // the earlier run.
  in_tick = false;
  tick_fault_streak = 0;
  budget_armed = false;
  budget_deadline_us = 0;
  safe_mode = false;

  {
    std::lock_guard lock(breaker_lock);
    for (auto& b : breakers) b = SubsystemBreaker{};
  }
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] JavaScript engine stopped\n");
}

}  // namespace JSScript

// Fault injection for the simulated host's tests: the next count runtime creations fail as they
// would when the process is out of memory, which nothing else here can provoke on demand.
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_fail_runtime_creation(std::uint32_t count) {
  // Replaces the count and does not add to it; 0 turns the failures off.
  JSScript::g_failing_runtime_creations.store(count);
}
