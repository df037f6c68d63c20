/*
 * Tells scripts about newly constructed objects, chosen by class name. js_notify_on_new_object
 * stores a name with its callback and sees to the host notification; on_object_constructed
 * compares each object's class chain with the stored names and queues one deferred call per
 * matching watch. A queued call carries the watch's position in the list, which
 * new_object_callback turns back into a callback. Positions stay valid because watches are only
 * appended until the release empties the list.
 */
#include "hooks/new_object_watch.h"

#include <atomic>
#include <vector>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "hooks/ufunction_hooks.h"
#include "host/host_callbacks.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/hooks.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// Constructions are frequent and requests rare: without one, the notification leaves at once.
std::atomic<bool> g_any_request{false};

// The short names of the object's class and its super classes.
std::vector<std::wstring> class_chain_names(const UObject* object) {
  std::vector<std::wstring> names;
  // Runs from the object's own class up to the root: for C derived from B derived from A it gives
  // C, B, A, so a watch on A matches as well.
  for (const UClass* cls = object->GetClass(); cls; cls = cls->GetSuperClass()) names.push_back(cls->GetName());
  return names;
}

// The host's new-object notification (constructing thread, the game thread as a rule).
void on_object_constructed(Hook::TCallbackIterationData<void>&, UObject* object) {
  // Relaxed order is enough, since the flag only says whether to look; the list itself is read
  // under its lock.
  if (!object || !g_any_request.load(std::memory_order_relaxed)) return;
  // After an exception, this object goes unreported.
  host_callback({}, [&](JSMod& engine) {
    const std::vector<std::wstring> names = class_chain_names(object);
    std::vector<std::uint64_t> indices;
    {
      MutexLock lock(engine.new_object_watches.lock);
      for (std::size_t i = 0; i < engine.new_object_watches.watches.size(); ++i)
        for (const std::wstring& name : names)
          if (engine.new_object_watches.watches[i].class_name == name) {
            indices.push_back(i);
            // One match settles this watch, so it is queued once per object. Two watches on the
            // same class still get a call each.
            break;
          }
    }
    if (indices.empty()) return;
    // The watch lock is already released here. One hold covers the whole loop, which keeps the
    // object's calls together and in the order of the watches.
    MutexLock lock(engine.deferred_hooks.lock);
    for (std::uint64_t index : indices) {
      DeferredHookCall call;
      call.target = DeferredTarget::new_object;
      call.id = index;
      call.context_object = object;
      engine.deferred_hooks.calls.push_back(std::move(call));
    }
  });
}

constexpr Boundary kNotifyOnNewObject{.name = "NotifyOnNewObject"};

}  // namespace

OwnedValue new_object_callback(JSMod& engine, std::uint64_t index) {
  MutexLock lock(engine.new_object_watches.lock);
  // After a release the list is empty; the deferred phase skips a call that gets an empty
  // callback.
  if (index >= engine.new_object_watches.watches.size()) return {};
  const OwnedValue& callback = engine.new_object_watches.watches[index].callback;
  if (!callback) return {};
  return OwnedValue::dup(callback.context(), callback.get());
}

void release_new_object_watches(JSMod& engine) {
  // Declared outside the locked block, so the callbacks are freed when the function ends, with the
  // lock released.
  std::vector<NewObjectWatch> watches;
  {
    MutexLock lock(engine.new_object_watches.lock);
    watches.swap(engine.new_object_watches.watches);
  }
  g_any_request.store(false);
}

JSValue js_notify_on_new_object(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kNotifyOnNewObject, [&]() -> JSValue {
    if (argc < 2) return JS_ThrowTypeError(ctx, "NotifyOnNewObject requires 2 arguments: class_name, callback");
    if (!JS_IsString(argv[0])) return JS_ThrowTypeError(ctx, "Invalid class name");
    if (!JS_IsFunction(ctx, argv[1])) return JS_ThrowTypeError(ctx, "Second argument must be a callback function");
    JSMod* engine = engine_or_throw(ctx);
    if (!engine) return JS_EXCEPTION;
    ScriptString text(ctx, argv[0]);
    if (!text) return conversion_failure(ctx, "Invalid class name");
    bool full = false;
    {
      MutexLock lock(engine->new_object_watches.lock);
      full = at_registration_limit(engine->new_object_watches.watches.size());
    }
    if (full) return throw_registration_limit(ctx, "NotifyOnNewObject");
    const std::wstring name = platform::to_wide(text.c_str());
    register_host_callback(HostCallback::new_object, [] {
      Hook::FCallbackOptions options;
      options.OwnerModName = L"Ostrel.JavaScript";
      options.HookName = L"NotifyOnNewObject";
      return Hook::RegisterStaticConstructObjectPostCallback(on_object_constructed, options);
    });
    {
      MutexLock lock(engine->new_object_watches.lock);
      engine->new_object_watches.watches.push_back({name, OwnedValue::dup(ctx, argv[1])});
    }
    // Set last, so the notification starts looking only once the watch is in the list.
    g_any_request.store(true);
    log_normal(L"NotifyOnNewObject: Registered for class {}\n", wide_log_text(name));
    return JS_UNDEFINED;
  });
}

}  // namespace JSScript
