#include "hooks/load_map_hooks.h"

#include <cassert>

#include "runtime/js_mod.h"

namespace JSScript {

void unregister_load_map_callbacks(JSMod& engine) {
  engine.load_map_pre_callback_id = 0;
  engine.load_map_post_callback_id = 0;
}

void process_pending_load_map_events(JSMod& engine) {
  // Nothing queues map-load events yet; one that appears here would be lost undelivered.
  MutexLock lock(engine.pending_load_map_events_lock);
  assert(engine.pending_load_map_events.empty() && "map-load events are queued but not delivered yet");
}

}  // namespace JSScript
