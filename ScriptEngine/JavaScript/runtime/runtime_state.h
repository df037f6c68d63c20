#pragma once
// What the foundation keeps for one script runtime: its execution budget, its circuit breakers, its
// script classes, the rejections still to report and whether the runtime can still be trusted.
//
// The engine object is built on it (engine/js_mod.h), and the runtime's opaque pointer leads to it,
// so the foundation's helpers reach their own state from a context without knowing the engine:
//
//   if (RuntimeState* state = runtime_state(ctx)) record_failure(state->breakers, ...);
#include <quickjs.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "runtime/breaker.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/script_classes.h"

namespace JSScript {

struct RuntimeState {
  JSRuntime* runtime = nullptr;
  JSContext* context = nullptr;

  ExecutionBudget budget;
  Breakers breakers;

  // The runtime's ids of the engine's own script classes (script_classes.h); 0 until registered.
  ScriptClassIds class_ids{};

  UnhandledRejections rejections;

  // Set by distrust_runtime, cleared when the engine stops. Read by the guards on every call.
  std::atomic<bool> runtime_untrusted{false};
  std::string distrust_reason;  // event-loop thread
  std::uint32_t distrust_fault_code = 0;
  // Mods whose load left the runtime untrusted: a restart does not load them again.
  std::set<std::filesystem::path> broken_mods;
  std::filesystem::path loading_mod;  // the entry file being loaded, empty otherwise

  // The module whose top-level code the budget's last interrupt stopped ("" for none): an await
  // resumed as a promise job and interrupted there ends the module's evaluation without settling
  // its promise, so the job pump reports that load as failed itself.
  std::string interrupted_module_body;

  // Called by the fault guards when a fault has left the runtime in a state that cannot be
  // trusted (fault_isolation.h): script code stops running on it, and the next entry from the host
  // restarts the engine. The first cause is the one reported.
  void distrust_runtime(const char* reason, std::uint32_t fault_code);
};

// The state the runtime's opaque pointer leads to, or null.
inline RuntimeState* runtime_state(JSRuntime* runtime) {
  return runtime ? static_cast<RuntimeState*>(JS_GetRuntimeOpaque(runtime)) : nullptr;
}
inline RuntimeState* runtime_state(JSContext* ctx) { return ctx ? runtime_state(JS_GetRuntime(ctx)) : nullptr; }

// The same for a script function: null after throwing InternalError "Could not get JSMod instance".
RuntimeState* runtime_state_or_throw(JSContext* ctx);

}  // namespace JSScript
