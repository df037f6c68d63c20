#pragma once
// Script callbacks attached to engine functions.
// Not built yet: registering hooks with the engine, and running deferred hook calls.
#include <quickjs.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/js_value.h"

class UFunction;

namespace JSScript {

class JSMod;

struct HookRecord {
  JSMod* owner = nullptr;
  UFunction* function = nullptr;
  std::wstring function_path;
  std::int32_t pre_id = 0;  // host hook ids as the engine returned them
  std::int32_t post_id = 0;
  OwnedValue pre_callback;
  OwnedValue post_callback;
};

// A hook that fired off the event-loop thread, queued for the tick.
struct DeferredHookCall {
  HookRecord* record = nullptr;
  bool is_post = false;
};

// Registers a host hook on the function with the two callbacks; the host's (pre id, post id).
// Not built yet: registers nothing and gives (0, 0).
std::pair<std::int32_t, std::int32_t> register_ufunction_hook(JSMod& engine, JSContext* ctx, UFunction* function,
                                                              JSValueConst pre_callback, JSValueConst post_callback);
// Removes the hook with these ids; false when there is none. Not built yet: finds none.
bool unregister_ufunction_hook(JSMod& engine, std::int32_t pre_id, std::int32_t post_id);

// Withdraws a record's hooks from the engine under a fault guard; false when the function
// pointer turned out to be stale.
bool unregister_engine_hook(HookRecord& record);
// Tick phase: runs the deferred hook calls. Nothing queues them yet: the phase asserts (debug
// builds) that the queue is empty.
void tick_inner_pending_hooks(JSMod& engine);

}  // namespace JSScript
