#include "hooks/load_map_hooks.h"

#include "runtime/js_mod.h"

namespace JSScript {

void unregister_load_map_callbacks(JSMod& engine) {
  engine.load_map_pre_callback_id = 0;
  engine.load_map_post_callback_id = 0;
}

void process_pending_load_map_events(JSMod& engine) {
  std::vector<LoadMapEvent> batch;
  {
    std::lock_guard lock(engine.pending_load_map_events_lock);
    batch.swap(engine.pending_load_map_events);
  }
}

}  // namespace JSScript
