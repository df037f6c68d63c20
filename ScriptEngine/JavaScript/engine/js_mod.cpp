#include "engine/js_mod.h"

#include <quickjs-libc.h>
#include <stdexcept>

#include "engine/capabilities.h"
#include "engine/globals.h"
#include "engine/live_engine.h"
#include "engine/script_loader.h"
#include "facade/facade.h"
#include "objects/uobject_wrapper.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "runtime/budget.h"
#include "runtime/engine_memory.h"
#include "runtime/fault_isolation.h"
#include "runtime/log.h"
#include "sdk/program.h"
#include "sdk/seh.h"

namespace JSScript {
namespace {
#if defined(OSTREL_TESTING_EXPORTS)
// Failures still to inject, set by the test harness through the exports below.
std::atomic<std::uint32_t> g_failing_runtime_creations{0};
std::atomic<std::uint32_t> g_failing_constructions{0};
std::atomic<std::uint32_t> g_throwing_job_pumps{0};

// True (and one fewer left) when a failure is still to be injected.
bool take_injected_failure(std::atomic<std::uint32_t>& left_to_fail) {
  std::uint32_t left = left_to_fail.load();
  while (left > 0)
    if (left_to_fail.compare_exchange_weak(left, left - 1)) return true;
  return false;
}
#endif

JSRuntime* new_runtime() {
#if defined(OSTREL_TESTING_EXPORTS)
  if (take_injected_failure(g_failing_runtime_creations)) return nullptr;
#endif
  return new_engine_runtime();
}
}  // namespace

#if defined(OSTREL_TESTING_EXPORTS)
void throw_if_job_pump_is_to_fail() {
  if (take_injected_failure(g_throwing_job_pumps)) throw std::runtime_error("injected job pump failure");
}
#endif

JSMod::JSMod() {
#if defined(OSTREL_TESTING_EXPORTS)
  if (take_injected_failure(g_failing_constructions)) throw std::runtime_error("injected construction failure");
#endif
  mods_directory = VorlinProgram::get_program().get_mods_directory();
  log_normal(L"Mods directory: {}\n", mods_directory);
}

JSMod::~JSMod() {
  stop();
  // stop() joins both workers; a thread still joinable here would be a broken invariant, and
  // std::thread's destructor would end the process.
}

bool JSMod::init() {
  if (initialized) {
    log_warning(L"Already initialized\n");
    return true;
  }
  log_normal(L"Starting JavaScript engine...\n");
  runtime = new_runtime();
  if (!runtime) {
    log_error(L"Failed to create QuickJS runtime\n");
    log_error(L"Failed to initialize runtime\n");
    return false;
  }
  JS_SetMemoryLimit(runtime, kMemoryLimitBytes);
  JS_SetMaxStackSize(runtime, kMaxStackSizeBytes);
  JS_SetGCThreshold(runtime, kGcThresholdBytes);
  // The runtime leads to the foundation's state; the engine is built on it.
  RuntimeState* state = this;
  JS_SetRuntimeOpaque(runtime, state);
  JS_SetInterruptHandler(runtime, interrupt_handler, state);
  JS_SetHostPromiseRejectionTracker(runtime, promise_rejection_tracker, state);
  JS_SetCanBlock(runtime, false);
  log_normal(L"QuickJS runtime created\n");

  if (!create_context()) {
    log_error(L"Failed to initialize context\n");
    stop();
    return false;
  }

  JS_SetModuleLoaderFunc(runtime, module_normalize, module_loader, this);
  log_normal(L"Module loader configured\n");

  initialized = true;
  event_loop_thread_id = platform::current_thread_id();
  publish_live_engine(*this);
  return true;
}

bool JSMod::create_context() {
  context = JS_NewContext(runtime);
  if (!context) {
    log_error(L"Failed to create QuickJS context\n");
    return false;
  }
  js_std_add_helpers(context, 0, nullptr);
  register_globals(context);
  init_uobject_class(context);
  log_normal(L"UE4 class bindings initialized\n");

  for (const Capability& capability : capabilities())
    if (capability.start) capability.start(*this);
  log_normal(L"QuickJS context created, fetch/download workers started\n");
  return true;
}

void JSMod::stop() {
  if (!initialized && !runtime) return;
  // What the capabilities undo on the game thread, while its ProcessEvent calls still drain the
  // dispatcher.
  for (const Capability& capability : capabilities())
    if (capability.leave_game) capability.leave_game(*this);
  // Host callbacks stop reaching the engine, and the ones still using it finish, before anything
  // is torn down.
  withdraw_live_engine(*this);
  log_normal(L"Stopping JavaScript engine...\n");

  for (const Capability& capability : capabilities())
    if (capability.stop) capability.stop(*this);

  pending_module_loads.clear();
  {
    std::vector<UnhandledRejection> dropped;  // freed outside the lock
    MutexLock lock(rejections.lock);
    dropped.swap(rejections.pending);
  }

  if (runtime_untrusted) {
    // Freeing walks the objects by counts that can no longer be believed: the runtime and
    // everything in it stay allocated, untouched (it is quarantined, fault_isolation.h).
    log_warning(L"The untrusted runtime's memory is left behind unfreed\n");
  } else {
    if (context) JS_FreeContext(context);
    if (runtime) JS_FreeRuntime(runtime);
  }
  context = nullptr;
  runtime = nullptr;
  initialized = false;
  runtime_untrusted = false;
  class_ids = {};

  in_tick = false;
  tick_fault_streak = 0;
  disarm_budget(budget);
  breakers.reset();
  log_normal(L"JavaScript engine stopped\n");
}

bool JSMod::restart_if_untrusted() {
  if (!runtime_untrusted) return true;
  const std::wstring reason = platform::to_wide(distrust_reason);
  const std::uint32_t code = distrust_fault_code;
  const bool reload = scripts_loaded;
  if (++restarts_in_a_row > kMaxRestartsInARow) {
    log_error(
        L"The JavaScript engine was left untrustworthy by {} ({} restarts in a row); it stays "
        L"stopped\n",
        reason, restarts_in_a_row);
    Seh::LogStabilityError(L"E_ENGINE_DISABLED", L"Runtime", L"EngineRestart",
                           L"Engine stopped for good after repeated untrustworthy faults: " + reason, code, 0, L"-");
    stop();
    return false;
  }
  log_error(L"Restarting the JavaScript engine: {} left it untrustworthy\n", reason);
  Seh::LogStabilityError(L"E_ENGINE_RESTART", L"Runtime", L"EngineRestart", L"Engine restarted after " + reason, code,
                         0, L"-");
  ticks_since_restart = 0;
  stop();
  if (!init()) {
    log_error(L"The JavaScript engine could not start again\n");
    return false;
  }
  if (reload) load_scripts();
  return initialized && !runtime_untrusted;
}

}  // namespace JSScript

#if defined(OSTREL_TESTING_EXPORTS)
// Fault injection for the simulated host's tests (built with OSTREL_TESTING_EXPORTS only): what
// happens when the process is out of memory, which nothing else here can provoke on demand.
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_fail_runtime_creation(std::uint32_t count) {
  JSScript::g_failing_runtime_creations.store(count);
}
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_fail_engine_construction(std::uint32_t count) {
  JSScript::g_failing_constructions.store(count);
}
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_throw_in_job_pumps(std::uint32_t count) {
  JSScript::g_throwing_job_pumps.store(count);
}
#endif
