#pragma once
// Multicast delegates: engine bindings (BindDelegate, UnbindDelegate, ClearDelegate) and script
// callbacks (BindDelegateCallback, UnbindDelegateCallback).
//
// A script function cannot stand in an invocation list, so a callback binding uses the delegate's
// signature function as its carrier: the signature function is made native with an empty body,
// entered into the owner's class function map under its own name, and added to the invocation
// list as (owner, its name). A broadcast then calls it on the owner, and a post-hook on it runs
// DelegateDispatch, which calls every script callback bound to that owner and signature. All
// callbacks of one signature function share one hook, counted by reference.
//
// The registries are the engine's (Delegates), used on the event-loop thread only (the set of
// function-map entries has a lock of its own); the engine's stop resets them.
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/uobject.h"

namespace JSScript {

class JSMod;

// A multicast delegate of an object: its property and the address of its value.
struct MulticastDelegate {
  FMulticastDelegateProperty* property = nullptr;
  void* value = nullptr;
  explicit operator bool() const { return property != nullptr; }
};

// The owner's multicast delegate (inline or sparse) of that name; empty when there is none.
MulticastDelegate find_multicast_delegate(UObject* owner, const std::wstring& name);

// A weak pointer whose slot never gave out a serial number is given one, so that the engine can
// resolve it.
void fix_weak_ptr(FWeakObjectPtr& weak, UObject* object);

// Makes sure the invocation list holds (object, function name), appending it directly when the
// engine's own add left it out. False when it is not there afterwards.
bool ensure_delegate(FMulticastDelegateProperty* property, void* value, UObject* object, FName function_name,
                     const FWeakObjectPtr& weak);

// Forgets every delegate binding and its script values, withdraws the shared hooks and gives
// every signature function back its own body (the engine is stopping).
void reset_delegate_registries(JSMod& engine);
// The engine's stop, while the game thread still drains its work: the delegate signature functions
// this engine made native get their own body and flags back on the game thread, which reads them in
// every broadcast (kStopOnGameThreadTimeout at most; reset_delegate_registries does it itself otherwise).
void restore_signature_functions_on_game_thread(JSMod& engine);

// For tests: how many callbacks are bound, and the shared hook of a signature function (its id,
// host hook ids and reference count; id 0 when there is none).
struct SharedHookState {
  std::uint64_t id = 0;
  std::int32_t pre_id = 0;
  std::int32_t post_id = 0;
  std::int32_t ref_count = 0;
};
std::size_t delegate_binding_count(const JSMod& engine);
SharedHookState shared_hook_state(const JSMod& engine, const UFunction* signature_function);

JSValue js_bind_delegate(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_unbind_delegate(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_clear_delegate(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_bind_delegate_callback(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_unbind_delegate_callback(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
