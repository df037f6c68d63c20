#pragma once
// Script callbacks that run before ("pre") and after ("post") an engine function.
//
// A hook is registered with the host's function-hook service, which calls hook_common on whatever
// thread runs the function. On the event-loop thread the callback runs at once, with ParamRefs for
// the out-parameters and the return buffer's address; on any other thread the parameters are
// copied into snapshots and the call is queued for the tick (tick_inner_pending_hooks).
//
// What the host keeps is never a pointer to a record: the user data of a host hook is the
// record's key, a number that is never used twice in the process. A firing looks the key up in
// the live engine's records (engine/live_engine.h), so a firing that races an unregister, or
// comes after the engine stopped, finds nothing and does nothing. Queued calls carry keys too.
//
// Other subsystems (bind hooks, delegates) make their hooks through register_ufunction_hook and
// withdraw them through unregister_ufunction_hook.
#include <quickjs.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "hooks/hook_params.h"
#include "runtime/js_value.h"
#include "runtime/mutex.h"

class UFunction;
class UObject;
struct UnrealScriptFunctionCallableContext;

namespace JSScript {

class JSMod;

struct HookRecord {
  JSMod* owner = nullptr;
  JSContext* context = nullptr;
  OwnedValue pre_callback;  // a function, or empty (no callback for that phase)
  OwnedValue post_callback;
  UFunction* function = nullptr;  // null once withdrawn from the host
  std::int32_t pre_id = 0;        // the host's ids
  std::int32_t post_id = 0;
  std::uint64_t key = 0;  // the host hook's user data; unique in the process
  // Read by firings on any thread (under the hooks' lock): whether the phase has a callback, and
  // whether this record's callback runs at once right now.
  bool has_pre = false;
  bool has_post = false;
  bool in_callback = false;
};

// Who a queued call is for.
enum class DeferredTarget : std::uint8_t {
  hook,                 // id: a HookRecord's key
  process_event_watch,  // id: the watch's index
  new_object,           // id: the new-object request's index
};

// A call made off the event-loop thread, queued for the tick. The two small fields come last, so
// that they share one word.
struct DeferredHookCall {
  std::uint64_t id = 0;
  UObject* context_object = nullptr;  // the object the function ran on, captured then
  std::vector<ParamSnapshot> params;
  DeferredTarget target = DeferredTarget::hook;
  bool is_pre = true;
};

// The engine's function hooks. The lock comes after the bind hooks' and before the deferred
// calls'.
struct UFunctionHooks {
  Mutex lock;
  std::vector<std::unique_ptr<HookRecord>> records GUARDED_BY(lock);
};

// Calls made off the event-loop thread, by the hooks and the watches, for the tick. Its lock comes
// after the hooks' and the watches' (unregistering drops queued calls).
struct DeferredHookCalls {
  Mutex lock;
  std::vector<DeferredHookCall> calls GUARDED_BY(lock);
};

// Registers a host hook on the function with the two callbacks (a value that is not a function
// counts as none). Returns the host's (pre id, post id); (0, 0) for a null function. Event-loop
// thread.
std::pair<std::int32_t, std::int32_t> register_ufunction_hook(JSMod& engine, JSContext* ctx, UFunction* function,
                                                              JSValueConst pre_callback, JSValueConst post_callback);
// Removes the first record whose pre id is pre_id or whose post id is post_id, with its queued
// calls, and withdraws it from the host. False when there is none. Event-loop thread; safe from
// inside the record's own callback.
bool unregister_ufunction_hook(JSMod& engine, std::int32_t pre_id, std::int32_t post_id);

// The body of both host callables (any thread).
void hook_common(UnrealScriptFunctionCallableContext& context, std::uint64_t key, bool is_pre) noexcept;

// Appends one call to the deferred queue (any thread).
void queue_deferred_call(JSMod& engine, DeferredHookCall call);

// Tick phase: runs the queued calls. Event-loop thread.
void tick_inner_pending_hooks(JSMod& engine);

// The engine's stop: withdraws every hook from the host and frees the records.
void release_ufunction_hooks(JSMod& engine);
// The engine's stop: the calls still queued for the tick are dropped.
void release_deferred_hook_calls(JSMod& engine);

// Shared by the functions that register hooks (here, bind hooks, delegates).
// The value a registry keeps for a callback argument: a function's own reference, else empty.
OwnedValue hook_callback_value(JSContext* ctx, JSValueConst value);
// The pre and post callback arguments (argv[1], and argv[2] when given) are functions, null or
// undefined; else the documented TypeError (JS_EXCEPTION), else JS_UNDEFINED.
JSValue check_hook_callbacks(JSContext* ctx, int argc, JSValueConst* argv);
// The engine, when new hooks may be registered; else null with the documented InternalError
// thrown (no engine, safe mode, the Hook breaker open).
JSMod* engine_for_hook_registration(JSContext* ctx);
// [first, second] as a new script array.
JSValue new_hook_id_pair(JSContext* ctx, std::int32_t first, std::int32_t second);

JSValue js_register_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_hook_ufunction(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_unregister_hook(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

// Runs a queued call's callback with (context object or null, params, undefined) and counts the
// outcome against the Hook breaker. Event-loop thread.
void run_deferred_callback(JSMod& engine, JSValueConst callback, UObject* context_object,
                           const std::vector<ParamSnapshot>& params);

}  // namespace JSScript
