/*
 * Gives script functions their runtime's state, and records the first cause of distrust along with
 * the mod being loaded at that moment.
 */
#include "runtime/runtime_state.h"

namespace JSScript {

RuntimeState* runtime_state_or_throw(JSContext* ctx) {
  RuntimeState* state = runtime_state(ctx);
  // Without a context there is nowhere to throw, so the null result then comes with no exception.
  if (!state && ctx) JS_ThrowInternalError(ctx, "Could not get JSMod instance");
  return state;
}

void RuntimeState::distrust_runtime(const char* reason, std::uint32_t fault_code) {
  if (runtime_untrusted.exchange(true)) return;  // the first cause is the one reported
  distrust_reason = reason;
  distrust_fault_code = fault_code;
  if (!loading_mod.empty()) broken_mods.insert(loading_mod);
}

}  // namespace JSScript
