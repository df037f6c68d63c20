#include "hooks/key_binds.h"

#include <cassert>

#include "runtime/js_mod.h"

namespace JSScript {

void tick_inner_keybinds(JSMod& engine) {
  // Nothing queues key presses yet; one that appears here would be lost unrun.
  MutexLock lock(engine.pending_key_binds_lock);
  assert(engine.pending_key_binds.empty() && "key presses are queued but not run yet");
}

}  // namespace JSScript
