#include "hooks/ufunction_hooks.h"

#include <cassert>

#include "runtime/js_mod.h"

namespace JSScript {

std::pair<std::int32_t, std::int32_t> register_ufunction_hook(JSMod&, JSContext*, UFunction*, JSValueConst,
                                                              JSValueConst) {
  return {0, 0};
}

bool unregister_ufunction_hook(JSMod&, std::int32_t, std::int32_t) { return false; }

bool unregister_engine_hook(HookRecord& record) {
  // No engine hook can be registered yet, so there is none to withdraw.
  record.pre_id = 0;
  record.post_id = 0;
  return true;
}

void tick_inner_pending_hooks(JSMod& engine) {
  // Nothing queues hook calls yet; one that appears here would be lost uncalled.
  MutexLock lock(engine.deferred_hook_lock);
  assert(engine.deferred_hook_calls.empty() && "hook calls are queued but not run yet");
}

}  // namespace JSScript
