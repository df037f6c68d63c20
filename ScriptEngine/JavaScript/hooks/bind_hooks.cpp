#include "hooks/bind_hooks.h"

#include "runtime/js_mod.h"

namespace JSScript {

void process_pending_bind_hook_activations(JSMod& engine) {
  std::vector<std::wstring> batch;
  {
    std::lock_guard lock(engine.pending_bind_activations_lock);
    batch.swap(engine.pending_bind_activations);
  }
}

void release_bind_hooks(JSMod& engine) {
  {
    std::lock_guard lock(engine.bind_hooks_lock);
    engine.bind_hooks.clear();
  }
  {
    std::lock_guard lock(engine.pending_bind_activations_lock);
    engine.pending_bind_activations.clear();
  }
  engine.bind_watch_callback_id = 0;
}

}  // namespace JSScript
