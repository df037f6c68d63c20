/*
 * Carries map-load notifications from the host's game thread to script callbacks that run in the
 * engine's tick. The host calls on_load_map, which turns the URL and error text into a queued
 * event; process_pending_load_map_events later takes the queue and hands each event to the
 * callbacks registered for its phase. The callback list is shared state under load_maps.lock,
 * which is held only to read or change the list, not while a script runs. Scripts enter through
 * the three js_ functions, and a registration brings up the host side before it stores its
 * callback.
 */
#include "hooks/load_map_hooks.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "host/host_callbacks.h"
#include "objects/property_kinds.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/log.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"
#include "sdk/hooks.h"
#include "sdk/url.h"

namespace JSScript {
namespace {

// Where the engine's URL keeps the strings a map-load event carries. The URL is read at these
// offsets, whatever our own declaration of it says.
constexpr std::size_t kUrlHostOffset = 16;
constexpr std::size_t kUrlMapOffset = 40;
constexpr std::size_t kUrlRedirectOffset = 56;
constexpr std::size_t kUrlPortalOffset = 88;
// The build stops if FURL's declaration puts one of these four members elsewhere, so the raw
// offsets and the declared layout cannot drift apart unnoticed.
static_assert(offsetof(FURL, Host) == kUrlHostOffset && offsetof(FURL, Map) == kUrlMapOffset &&
              offsetof(FURL, RedirectURL) == kUrlRedirectOffset && offsetof(FURL, Portal) == kUrlPortalOffset);

// The offset counts bytes, so the address is cast to a byte pointer before the addition:
// kUrlMapOffset reads the string object that starts 40 bytes into the URL. Added to a FURL
// pointer, the same 40 would step over 40 whole URLs.
std::u16string url_string(const FURL& url, std::size_t offset) {
  return read_string_value(reinterpret_cast<const std::uint8_t*>(&url) + offset);
}

// Game thread: copies what the scripts are told into the queue, nothing more.
void queue_load_map_event(JSMod& engine, bool is_pre, const FURL& url, UPendingNetGame* pending, const FString& error) {
  LoadMapEvent event;
  event.is_pre = is_pre ? 1 : 0;
  // Only the fact that a pending game exists is kept, not the pointer: the event is read in a
  // later tick, when the object may be gone.
  event.has_pending_net_game = pending ? 1 : 0;
  event.map = url_string(url, kUrlMapOffset);
  event.host = url_string(url, kUrlHostOffset);
  event.portal = url_string(url, kUrlPortalOffset);
  event.redirect_url = url_string(url, kUrlRedirectOffset);
  event.error = read_string_value(&error);
  engine.load_maps.pending_events.push(std::move(event));
}

// The bridge's two halves, registered with the host once; each finds the live engine anew.
template <bool IsPre>
void on_load_map(Hook::TCallbackIterationData<bool>&, UEngine*, FWorldContext&, FURL url, UPendingNetGame* pending,
                 FString& error) {
  // The host's parameter list carries no phase, so the template argument supplies it:
  // on_load_map<true> and on_load_map<false> are two distinct functions with the same body.
  host_callback({L"queue_load_map_event exception: {}\n", L"queue_load_map_event unknown exception\n"},
                [&](JSMod& engine) { queue_load_map_event(engine, IsPre, url, pending, error); });
}

Hook::FCallbackOptions bridge_options() {
  Hook::FCallbackOptions options;
  options.OwnerModName = L"Ostrel.JavaScript";
  options.HookName = L"JavaScriptLoadMap";
  return options;
}

// The two arguments must name the same half: load_map_pre goes with true, load_map_post with
// false. The id is read back afterwards, and ensure_load_map_callbacks_registered takes 0 to mean
// that the half is not registered.
std::uint64_t register_bridge_half(HostCallback which, bool is_pre) {
  register_host_callback(which, [is_pre] {
    return is_pre ? Hook::RegisterLoadMapPreCallback(on_load_map<true>, bridge_options())
                  : Hook::RegisterLoadMapPostCallback(on_load_map<false>, bridge_options());
  });
  return host_callback_id(which);
}

const char* phase_name(bool is_pre) { return is_pre ? "pre" : "post"; }

// The length is passed explicitly, so the text need not end at its first zero character. QuickJS
// copies the bytes, which lets the local UTF-8 string go when the function returns.
JSValue new_text(JSContext* ctx, const std::u16string& text) {
  const std::string utf8 = platform::utf16_to_utf8(text);
  return JS_NewStringLen(ctx, utf8.data(), utf8.size());
}

// The argument of one callback call: a new object, so that a callback that changes it changes
// nothing the next one sees.
JSValue new_event_object(JSContext* ctx, const LoadMapEvent& event) {
  JSValue object = JS_NewObject(ctx);
  if (JS_IsException(object)) return object;
  // JS_SetPropertyStr takes over the value it is given, so the object is the one thing left for
  // the caller to free.
  JS_SetPropertyStr(ctx, object, "phase", JS_NewString(ctx, phase_name(event.is_pre != 0)));
  JS_SetPropertyStr(ctx, object, "map", new_text(ctx, event.map));
  JS_SetPropertyStr(ctx, object, "host", new_text(ctx, event.host));
  JS_SetPropertyStr(ctx, object, "portal", new_text(ctx, event.portal));
  JS_SetPropertyStr(ctx, object, "redirectUrl", new_text(ctx, event.redirect_url));
  JS_SetPropertyStr(ctx, object, "error", new_text(ctx, event.error));
  JS_SetPropertyStr(ctx, object, "hasPendingNetGame", JS_NewBool(ctx, event.has_pending_net_game != 0));
  return object;
}

// A callback picked for one event. It holds its own reference, so it can be called after the
// list's lock is released, and it still runs for this event if an earlier callback unregisters it.
struct DueCallback {
  std::int32_t id;
  JSContext* context;
  OwnedValue callback;
};

// Makes one call with a fresh event object. The description is a function so that the normal path
// can hand it on unbuilt; for callback 3 before a load it gives "id=3, phase=pre".
void deliver(JSMod& engine, const LoadMapEvent& event, DueCallback& due) {
  JSContext* ctx = due.context;
  const CallbackSite site{FaultSubsystem::Hook, "LoadMapCallback"};
  const auto describe = [&] { return "id=" + std::to_string(due.id) + ", phase=" + phase_name(event.is_pre != 0); };
  JSValue object = new_event_object(ctx, event);
  if (JS_IsException(object)) {
    // The event could not be built (out of memory): the callback fails without being called.
    note_callback_exception(&engine, ctx, site, describe());
  } else {
    JSValueConst argv[] = {object};
    call_script_callback(&engine, ctx, site, due.callback.get(), JS_UNDEFINED, 1, argv, describe);
  }
  // Reached on both paths. After a failed build the value is JS_EXCEPTION, which holds no
  // reference, so freeing it does nothing. A script that stored the event keeps it alive through
  // its own reference.
  JS_FreeValue(ctx, object);
  due.callback.reset();
}

// Arguments are checked first, then the engine's state, then the limit and the breaker. Each
// refusal leaves a pending script exception and stores nothing.
JSValue register_hook(JSContext* ctx, int argc, JSValueConst* argv, bool is_pre) {
  if (argc < 1)
    return JS_ThrowTypeError(ctx, is_pre ? "RegisterLoadMapPreHook requires 1 argument: callback"
                                         : "RegisterLoadMapPostHook requires 1 argument: callback");
  if (!JS_IsFunction(ctx, argv[0])) return JS_ThrowTypeError(ctx, "First argument must be a callback function");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  if (engine->breakers.safe_mode) return JS_ThrowInternalError(ctx, "Hook registration disabled in safe mode");
  bool full = false;
  {
    // Pre and post callbacks share one list, so the limit counts them together: three pre and two
    // post make five. The lock ends with this block because register_load_map_callback takes it
    // again.
    MutexLock lock(engine->load_maps.lock);
    full = at_registration_limit(engine->load_maps.callbacks.size());
  }
  if (full) return throw_registration_limit(ctx, is_pre ? "RegisterLoadMapPreHook" : "RegisterLoadMapPostHook");
  if (is_subsystem_open(engine->breakers, FaultSubsystem::Hook))
    return JS_ThrowInternalError(ctx, "Hook subsystem disabled by circuit breaker");
  const std::int32_t id = register_load_map_callback(*engine, ctx, is_pre, argv[0]);
  // Ids start at 1, so 0 can only mean that the host side could not be registered.
  if (id < 1) return JS_ThrowInternalError(ctx, "LoadMap callback registration failed");
  return JS_NewInt32(ctx, id);
}

// An unknown or already removed id is not an error: the script gets false. The id follows
// JavaScript's number conversion, so "5" works like 5, and only a value whose conversion throws is
// refused.
JSValue unregister_hook(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "UnregisterLoadMapHook requires 1 argument: callbackId");
  std::int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) != 0)
    return conversion_failure(ctx, "First argument must be a number (callbackId)");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  return JS_NewBool(ctx, unregister_load_map_callback(*engine, id));
}

constexpr Boundary registration_boundary(const char* name) {
  return {.name = name,
          .error = "LoadMap callback registration failed due to exception",
          .unknown_error = "LoadMap callback registration failed due to unknown exception"};
}

}  // namespace

// Cheap to call before each registration: once both ids are set, it returns without asking the
// host.
bool ensure_load_map_callbacks_registered(JSMod& engine) {
  if (engine.load_maps.pre_callback_id != 0 && engine.load_maps.post_callback_id != 0) return true;
  // A half the host refused earlier is asked for again; a half it took is kept.
  if (engine.load_maps.pre_callback_id == 0)
    engine.load_maps.pre_callback_id = register_bridge_half(HostCallback::load_map_pre, true);
  if (engine.load_maps.post_callback_id == 0)
    engine.load_maps.post_callback_id = register_bridge_half(HostCallback::load_map_post, false);
  if (engine.load_maps.pre_callback_id != 0 && engine.load_maps.post_callback_id != 0) {
    log_normal(L"LoadMap callback bridge registered (pre_id={}, post_id={})\n", engine.load_maps.pre_callback_id,
               engine.load_maps.post_callback_id);
    return true;
  }
  // A half that was taken stays registered and goes on queueing events. They reach nobody, since
  // no callback is stored until both halves are in place.
  log_warning(L"Failed to register LoadMap callback bridge (pre_id={}, post_id={})\n", engine.load_maps.pre_callback_id,
              engine.load_maps.post_callback_id);
  return false;
}

// The host side comes first, so a failure returns before an id is used or the list is touched.
std::int32_t register_load_map_callback(JSMod& engine, JSContext* ctx, bool is_pre, JSValueConst callback) {
  if (!ensure_load_map_callbacks_registered(engine)) return 0;
  // Both phases draw from one counter: a pre hook and then a post hook get 1 and 2. Removal does
  // not give an id back, so an old id cannot remove a newer callback. The counter is changed
  // outside the lock, so registrations must not run on two threads at once.
  const std::int32_t id = engine.load_maps.next_id++;
  {
    MutexLock lock(engine.load_maps.lock);
    // The argument is only borrowed from the calling script; the list needs a reference of its own
    // to outlive the call.
    engine.load_maps.callbacks.push_back(
        LoadMapCallback{id, ctx, OwnedValue::dup(ctx, callback), static_cast<std::uint8_t>(is_pre ? 1 : 0)});
  }
  log_normal(L"Registered LoadMap {} callback (id={})\n", is_pre ? L"pre" : L"post", id);
  return id;
}

bool unregister_load_map_callback(JSMod& engine, std::int32_t id) {
  OwnedValue callback;  // freed after the lock is released
  {
    MutexLock lock(engine.load_maps.lock);
    auto& list = engine.load_maps.callbacks;
    auto it = list.begin();
    while (it != list.end() && it->id != id) ++it;
    if (it == list.end()) return false;
    // Moved out before the erase, so that the erase destroys an empty value and the function is
    // not freed under the lock.
    callback = std::move(it->callback);
    list.erase(it);
  }
  callback.reset();
  log_normal(L"Unregistered LoadMap callback (id={})\n", id);
  return true;
}

void process_pending_load_map_events(JSMod& engine) {
  // The queue is emptied before the breaker is looked at, so events do not pile up while it is
  // open.
  const std::vector<LoadMapEvent> events = engine.load_maps.pending_events.take();
  if (events.empty()) return;
  // While the breaker is open the events are dropped undelivered.
  if (is_subsystem_open(engine.breakers, FaultSubsystem::Hook)) return;
  for (const LoadMapEvent& event : events) {
    // Built anew for each event, so a hook that a callback adds or removes counts from the next
    // event of the same batch. With events A and B and matching callbacks 1 and 2, the order is
    // A1, A2, B1, B2.
    std::vector<DueCallback> due;
    {
      // Held for the copying alone: a callback may itself register or unregister a hook, which
      // takes this same lock.
      MutexLock lock(engine.load_maps.lock);
      for (const LoadMapCallback& c : engine.load_maps.callbacks)
        if (c.is_pre == event.is_pre && c.context && !JS_IsUndefined(c.callback.get()))
          due.push_back(DueCallback{c.id, c.context, OwnedValue::dup(c.context, c.callback.get())});
    }
    for (DueCallback& d : due) {
      // A fault that left the runtime untrustworthy ends the phase: the engine restarts.
      if (!runtime_is_trusted(engine.runtime)) return;
      deliver(engine, event, d);
    }
  }
}

// The callbacks are swapped out under the lock and freed after it. Their contexts must still exist
// at this point, because freeing a value needs its context.
void release_load_map_hooks(JSMod& engine) {
  std::vector<LoadMapCallback> callbacks;
  {
    MutexLock lock(engine.load_maps.lock);
    callbacks.swap(engine.load_maps.callbacks);
  }
  callbacks.clear();
  if (engine.load_maps.pre_callback_id != 0) withdraw_host_callback(HostCallback::load_map_pre);
  if (engine.load_maps.post_callback_id != 0) withdraw_host_callback(HostCallback::load_map_post);
  // Back to 0, the value that makes ensure_load_map_callbacks_registered ask the host again.
  engine.load_maps.pre_callback_id = 0;
  engine.load_maps.post_callback_id = 0;
  // Cleared after the withdrawal, so that events queued up to then go too.
  engine.load_maps.pending_events.clear();
}

// The pre and post entry points differ only in the name and the flag they pass on; the flag picks
// both the phase and the wording of the errors.
JSValue js_register_load_map_pre_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, registration_boundary("RegisterLoadMapPreHook"),
                         [&] { return register_hook(ctx, argc, argv, true); });
}

JSValue js_register_load_map_post_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, registration_boundary("RegisterLoadMapPostHook"),
                         [&] { return register_hook(ctx, argc, argv, false); });
}

JSValue js_unregister_load_map_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "UnregisterLoadMapHook"}, [&] { return unregister_hook(ctx, argc, argv); });
}

}  // namespace JSScript
