#include "hooks/bind_hooks.h"

#include <cassert>

#include "runtime/js_mod.h"

namespace JSScript {

void process_pending_bind_hook_activations(JSMod& engine) {
  // Nothing queues activations yet; one that appears here would be lost unrun.
  MutexLock lock(engine.pending_bind_activations_lock);
  assert(engine.pending_bind_activations.empty() && "bind-hook activations are queued but not run yet");
}

void release_bind_hooks(JSMod& engine) {
  {
    MutexLock lock(engine.bind_hooks_lock);
    engine.bind_hooks.clear();
  }
  {
    MutexLock lock(engine.pending_bind_activations_lock);
    engine.pending_bind_activations.clear();
  }
  engine.bind_watch_callback_id = 0;
}

}  // namespace JSScript
