/*
 * Hooks engine functions by path, including functions that do not exist yet. Registering stores a
 * record with the callbacks, then tries to hook at once; otherwise the record waits for the engine
 * to report that a function with its path was bound. That report comes on the game thread and only
 * queues the path; process_pending_bind_hook_activations later drains the queue and installs the
 * hooks. The record list is shared between the threads under bind_hooks.lock, which is held for
 * list work and released before hooks are added or removed.
 */
#include "hooks/bind_hooks.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "hooks/ufunction_hooks.h"
#include "host/host_callbacks.h"
#include "objects/host_guard.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/hooks.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// The result is borrowed: the OwnedValue keeps its reference, so the caller must not free it. An
// empty value becomes undefined, which is how a missing callback is passed on.
JSValueConst value_or_undefined(const OwnedValue& v) { return v ? v.get() : JSValueConst(JS_UNDEFINED); }

// The function at the path, or null (a fault or an exception in the search counts as not found).
UFunction* find_function(const std::wstring& path) {
  UObject* found = nullptr;
  try {
    guarded_host_call(L"RegisterBindHook", [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, path, false); });
  } catch (...) {
    found = nullptr;
  }
  return reinterpret_cast<UFunction*>(found);
}

// Game thread: a function was bound. Its path is queued when a bind hook waits for it.
void queue_bind_activation(Hook::TCallbackIterationData<void>&, UFunction* function) {
  if (!function) return;
  // A lost activation (an exception) waits for the next bind.
  host_callback({}, [&](JSMod& engine) {
    std::wstring path;
    try {
      path = function->GetPathName();
    } catch (...) {
      path.clear();
    }
    if (path.empty()) return;
    {
      // Paths without a record are dropped here, so unrelated binds do not fill the queue. A
      // record that is already active matches too, so binding its function again leads to a fresh
      // hook.
      MutexLock lock(engine.bind_hooks.lock);
      if (std::none_of(engine.bind_hooks.records.begin(), engine.bind_hooks.records.end(),
                       [&](const auto& r) { return r->path == path; }))
        return;
    }
    engine.bind_hooks.pending_activations.push(std::move(path));
  });
}

// Returns whether bind notifications will arrive. A nonzero watch_callback_id marks the watcher as
// present, so repeated calls register it once; after a failure the id stays 0 and the next
// registration tries again.
bool ensure_bind_watch_registered(JSMod& engine) {
  if (engine.bind_hooks.watch_callback_id != 0) return true;
  register_host_callback(HostCallback::bind_watcher, [] {
    Hook::FCallbackOptions options;
    options.OwnerModName = L"Ostrel.JavaScript";
    options.HookName = L"JavaScriptBindHookWatch";
    return Hook::RegisterUFunctionBindPostCallback(queue_bind_activation, options);
  });
  engine.bind_hooks.watch_callback_id = host_callback_id(HostCallback::bind_watcher);
  if (engine.bind_hooks.watch_callback_id != 0) {
    log_normal(L"Registered shared UFunctionBind watcher\n");
    return true;
  }
  log_warning(
      L"RegisterUFunctionBindPostCallback failed. RegisterBindHook can only activate "
      L"already-loaded UFunctions. Ensure HookUFunctionBind = 1 in Vorlin-settings.ini\n");
  return false;
}

// Replaces the record's activation with a new hook on function.
bool activate_bind_hook(JSMod& engine, BindHookRecord& record, UFunction* function, bool log_failures) {
  if (!function) return false;
  try {
    // The previous hook goes first, otherwise one record could have two hooks running the same
    // callbacks.
    if (record.active_pre_id != 0 || record.active_post_id != 0)
      unregister_ufunction_hook(engine, record.active_pre_id, record.active_post_id);
    // Cleared before the new registration, which may throw or return zeros: the record must not
    // keep ids of a hook already removed, or a later release would unregister them again.
    record.active_function = nullptr;
    record.active_pre_id = 0;
    record.active_post_id = 0;
    const auto ids = register_ufunction_hook(engine, record.context, function, value_or_undefined(record.pre_callback),
                                             value_or_undefined(record.post_callback));
    // One nonzero id is enough to count as active: (7, 0) is kept, (0, 0) is a failure. The places
    // that remove a hook use the same test.
    if (ids.first != 0 || ids.second != 0) {
      record.active_function = function;
      record.active_pre_id = ids.first;
      record.active_post_id = ids.second;
      log_normal(L"Bind hook activated for {} (pre_id={}, post_id={})\n", wide_log_text(record.path), ids.first,
                 ids.second);
      return true;
    }
    if (log_failures)
      log_warning(L"RegisterBindHook activation returned invalid ids for {}\n", wide_log_text(record.path));
  } catch (const std::exception& e) {
    if (log_failures)
      log_warning(L"RegisterBindHook activation failed for {}: {}\n", wide_log_text(record.path),
                  platform::to_wide(e.what()));
  } catch (...) {
    if (log_failures)
      log_warning(L"RegisterBindHook activation hit an unknown exception for {}\n", wide_log_text(record.path));
  }
  return false;
}

std::pair<std::int32_t, std::int32_t> register_bind_hook(JSMod& engine, JSContext* ctx, const std::wstring& path,
                                                         JSValueConst pre, JSValueConst post) {
  if (path.empty()) {
    log_error(L"register_bind_hook: function path is empty\n");
    return {0, 0};
  }
  auto record = std::make_unique<BindHookRecord>();
  record->owner = &engine;
  record->context = ctx;
  record->pre_callback = hook_callback_value(ctx, pre);
  record->post_callback = hook_callback_value(ctx, post);
  record->path = path;
  const std::int32_t id = engine.bind_hooks.next_id++;
  record->id = id;
  // Stays valid after the move below: the list holds unique_ptrs, so its growth moves the pointers
  // and not the record.
  BindHookRecord* raw = record.get();
  bool activated = false;
  {
    // The record is listed and the watcher set up before the search. A function bound during these
    // steps is then either found by the search or queued by the notification; searching first
    // would leave a gap in which its bind is missed. If both happen, the queued activation just
    // replaces the hook.
    MutexLock lock(engine.bind_hooks.lock);
    engine.bind_hooks.records.push_back(std::move(record));
  }
  const bool watcher = ensure_bind_watch_registered(engine);
  if (UFunction* function = find_function(path)) activated = activate_bind_hook(engine, *raw, function, false);
  if (!activated) {
    if (watcher)
      log_normal(L"Bind hook registered for {} and waiting for UFunction::Bind\n", wide_log_text(path));
    else
      log_normal(
          L"Bind hook registered for {} without UFunction::Bind watcher; only immediate "
          L"activation is available\n",
          wide_log_text(path));
  }
  // Scripts get the record's own id twice, not the ids of the underlying hook, which change with
  // each activation. A record with id 5 gives {5, 5} whether it is active or still waiting.
  return {id, id};
}

bool unregister_bind_hook(JSMod& engine, std::int32_t first, std::int32_t second) {
  std::unique_ptr<BindHookRecord> record;
  {
    MutexLock lock(engine.bind_hooks.lock);
    // Either number may match, and only the first matching record is removed.
    auto it = std::find_if(engine.bind_hooks.records.begin(), engine.bind_hooks.records.end(),
                           [&](const auto& r) { return r->id == first || r->id == second; });
    if (it == engine.bind_hooks.records.end()) return false;
    // Taking ownership under the lock hides the record from the game thread at once, while the
    // hook is removed after the lock is released. The callbacks are dropped when the record dies
    // on return.
    record = std::move(*it);
    engine.bind_hooks.records.erase(it);
  }
  if (record->active_pre_id != 0 || record->active_post_id != 0)
    unregister_ufunction_hook(engine, record->active_pre_id, record->active_post_id);
  return true;
}

constexpr Boundary kRegisterBindHook{.name = "RegisterBindHook", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kUnregisterBindHook{.name = "UnregisterBindHook"};

}  // namespace

void process_pending_bind_hook_activations(JSMod& engine) {
  std::vector<std::wstring> paths = engine.bind_hooks.pending_activations.take();
  if (paths.empty()) return;
  // Several binds of one path need one activation: A, B, A becomes A, B, so the hooks on A are not
  // replaced twice in a pass.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // The host is never called under the bind hooks' lock: the game thread takes it from inside the
  // host's bind notification. Records are removed only on this thread, and no script runs here,
  // so the ones collected stay until this phase ends.
  for (const std::wstring& path : paths) {
    std::vector<BindHookRecord*> records;
    {
      MutexLock lock(engine.bind_hooks.lock);
      for (auto& record : engine.bind_hooks.records)
        if (record->path == path) records.push_back(record.get());
    }
    // The last hook for this path may have been unregistered after the path was queued.
    if (records.empty()) continue;
    // The function is looked up again by path, since the object seen by the notification may be
    // gone by now. If the search fails, the records stay and wait for another bind.
    UFunction* function = find_function(path);
    if (!function) continue;
    for (BindHookRecord* record : records) activate_bind_hook(engine, *record, function, true);
  }
}

void release_bind_hooks(JSMod& engine) {
  std::vector<std::unique_ptr<BindHookRecord>> records;
  {
    MutexLock lock(engine.bind_hooks.lock);
    // With the list emptied first, a notification that arrives from here on matches no record and
    // queues nothing.
    records.swap(engine.bind_hooks.records);
  }
  for (auto& record : records) {
    if (record->active_pre_id != 0 || record->active_post_id != 0)
      unregister_ufunction_hook(engine, record->active_pre_id, record->active_post_id);
    record->pre_callback.reset();
    record->post_callback.reset();
  }
  engine.bind_hooks.pending_activations.clear();
  if (engine.bind_hooks.watch_callback_id != 0) {
    try {
      withdraw_host_callback(HostCallback::bind_watcher);
    } catch (...) {
    }
    // Reset even when the withdrawal threw, so a later registration sets up the watcher again.
    engine.bind_hooks.watch_callback_id = 0;
  }
}

JSValue js_register_bind_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kRegisterBindHook, [&]() -> JSValue {
    if (argc < 2)
      return JS_ThrowTypeError(
          ctx, "RegisterBindHook requires at least 2 arguments: function_name, pre_callback [, post_callback]");
    std::wstring path;
    {
      ScriptString text(ctx, argv[0]);
      if (!text) return conversion_failure(ctx, "Invalid function name");
      path = engine_name(text);
    }
    // Callbacks are checked before any record exists, so a rejected call leaves nothing to undo.
    if (JS_IsException(check_hook_callbacks(ctx, argc, argv))) return JS_EXCEPTION;
    JSMod* engine = engine_for_hook_registration(ctx);
    if (!engine) return JS_EXCEPTION;
    bool full = false;
    {
      // The limit counts waiting records as well as active ones. The lock ends with this block
      // because register_bind_hook takes it again.
      MutexLock lock(engine->bind_hooks.lock);
      full = at_registration_limit(engine->bind_hooks.records.size());
    }
    if (full) return throw_registration_limit(ctx, "RegisterBindHook");
    const auto ids = register_bind_hook(*engine, ctx, path, argv[1], argc >= 3 ? argv[2] : JSValueConst(JS_UNDEFINED));
    return new_hook_id_pair(ctx, ids.first, ids.second);
  });
}

JSValue js_unregister_bind_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kUnregisterBindHook, [&]() -> JSValue {
    if (argc < 2) return JS_ThrowTypeError(ctx, "UnregisterBindHook requires 2 arguments: bind_id, bind_id");
    std::int32_t first = 0;
    std::int32_t second = 0;
    // Values are converted by the usual script rules, so "5" and 5.9 both mean 5. A nonzero result
    // means the conversion threw.
    if (JS_ToInt32(ctx, &first, argv[0]) != 0)
      return conversion_failure(ctx, "First argument must be a number (bind_id)");
    if (JS_ToInt32(ctx, &second, argv[1]) != 0)
      return conversion_failure(ctx, "Second argument must be a number (bind_id)");
    JSMod* engine = engine_or_throw(ctx);
    if (!engine) return JS_EXCEPTION;
    // An unknown id gives false and does not throw, so unregistering twice is harmless to the
    // script.
    return JS_NewBool(ctx, unregister_bind_hook(*engine, first, second));
  });
}

}  // namespace JSScript
