#pragma once
// Callbacks around map loads: RegisterLoadMapPreHook, RegisterLoadMapPostHook and
// UnregisterLoadMapHook.
//
// One pair of host LoadMap callbacks (the bridge) is registered the first time a script asks and
// stays until the engine stops. On the game thread the bridge only copies the load's details into
// a queue; the tick delivers them to the scripts, one new plain object per callback call.
#include <quickjs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/hand_off.h"
#include "runtime/js_value.h"
#include "runtime/mutex.h"

namespace JSScript {

class JSMod;

struct LoadMapCallback {
  std::int32_t id = 0;
  JSContext* context = nullptr;
  OwnedValue callback;
  std::uint8_t is_pre = 0;
};

// One map load as the game thread saw it, copied out of the engine's URL and error string.
struct LoadMapEvent {
  std::uint8_t is_pre = 0;
  std::uint8_t has_pending_net_game = 0;
  std::u16string map;
  std::u16string host;
  std::u16string portal;
  std::u16string redirect_url;
  std::u16string error;
};

// The engine's map-load callbacks, and the loads the game thread reported since the last tick.
struct LoadMapHooks {
  Mutex lock;
  std::vector<LoadMapCallback> callbacks GUARDED_BY(lock);
  HandOff<LoadMapEvent> pending_events;  // from the game thread
  std::int32_t next_id = 1;
  std::uint64_t pre_callback_id = 0;  // the host's callbacks, 0 until registered
  std::uint64_t post_callback_id = 0;
};

// Registers whichever half of the bridge is not registered yet; true when both are.
bool ensure_load_map_callbacks_registered(JSMod& engine);
// The new callback's id (1 or more), 0 when the bridge could not be registered.
std::int32_t register_load_map_callback(JSMod& engine, JSContext* ctx, bool is_pre, JSValueConst callback);
bool unregister_load_map_callback(JSMod& engine, std::int32_t id);
// Tick phase: delivers the queued map-load events.
void process_pending_load_map_events(JSMod& engine);
// The engine stops: every callback is freed, the bridge withdrawn from the host, queued events
// dropped.
void release_load_map_hooks(JSMod& engine);

JSValue js_register_load_map_pre_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_register_load_map_post_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_unregister_load_map_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
