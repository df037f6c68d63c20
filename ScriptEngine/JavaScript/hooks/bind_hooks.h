#pragma once
// Bind hooks: a hook on a function given by path that need not exist yet. It is activated (an
// ordinary function hook, ufunction_hooks.h) at once when the function can be found, and again
// every time the engine binds a function of that path: the host's UFunction-bind watcher queues
// the path on the game thread, and the tick activates it.
#include <quickjs.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/hand_off.h"
#include "runtime/js_value.h"
#include "runtime/mutex.h"

class UFunction;

namespace JSScript {

class JSMod;

struct BindHookRecord {
  JSMod* owner = nullptr;
  JSContext* context = nullptr;
  OwnedValue pre_callback;  // a function, or empty
  OwnedValue post_callback;
  std::wstring path;  // as the script wrote it; compared exactly with bound functions' paths
  std::int32_t id = 0;
  UFunction* active_function = nullptr;  // the current activation, null while inactive
  std::int32_t active_pre_id = 0;
  std::int32_t active_post_id = 0;
};

// The engine's bind hooks. The lock comes before the function hooks' (ufunction_hooks.h).
struct BindHooks {
  Mutex lock;
  std::vector<std::unique_ptr<BindHookRecord>> records GUARDED_BY(lock);
  HandOff<std::wstring> pending_activations;  // paths bound again, from the game thread
  std::int32_t next_id = 1;
  std::uint64_t watch_callback_id = 0;  // the host's bind watcher, 0 until registered
};

// Tick phase: activates the bind hooks whose functions were bound since the last tick (each path
// once, however often it was bound).
void process_pending_bind_hook_activations(JSMod& engine);
// The engine's stop: withdraws every activation and the bind watcher, frees the records.
void release_bind_hooks(JSMod& engine);

JSValue js_register_bind_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_unregister_bind_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
