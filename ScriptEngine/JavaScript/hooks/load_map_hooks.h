#pragma once
// Callbacks around map loads.
// Not built yet: registering map-load hooks, the host's LoadMap callbacks and delivering events.
#include <cstdint>
#include <string>

#include "runtime/js_value.h"

namespace JSScript {

class JSMod;

struct LoadMapCallback {
  JSContext* context = nullptr;
  std::int32_t id = 0;
  bool is_post = false;
  OwnedValue callback;
};

struct LoadMapEvent {
  bool is_post = false;
  std::wstring map_name;
};

// Withdraws the engine's LoadMap pre and post callbacks from the host and zeroes their ids.
void unregister_load_map_callbacks(JSMod& engine);
// Tick phase: delivers queued map-load events. Nothing queues them yet: the phase asserts (debug
// builds) that the queue is empty.
void process_pending_load_map_events(JSMod& engine);

}  // namespace JSScript
