#include "hooks/key_binds.h"

#include "runtime/js_mod.h"

namespace JSScript {

void tick_inner_keybinds(JSMod& engine) {
  std::vector<KeyBind*> batch;
  {
    std::lock_guard lock(engine.pending_key_binds_lock);
    batch.swap(engine.pending_key_binds);
  }
}

}  // namespace JSScript
