#include "hooks/ufunction_hooks.h"

#include "runtime/js_mod.h"

namespace JSScript {

bool unregister_engine_hook(HookRecord& record) {
  // No engine hook can be registered yet, so there is none to withdraw.
  record.pre_id = 0;
  record.post_id = 0;
  return true;
}

void tick_inner_pending_hooks(JSMod& engine) {
  std::vector<DeferredHookCall> batch;
  {
    std::lock_guard lock(engine.deferred_hook_lock);
    batch.swap(engine.deferred_hook_calls);
  }
}

}  // namespace JSScript
