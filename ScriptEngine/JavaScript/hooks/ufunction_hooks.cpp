#include "hooks/ufunction_hooks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <string>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "hooks/new_object_watch.h"
#include "hooks/process_event_watch.h"
#include "objects/host_guard.h"
#include "objects/param_ref.h"
#include "objects/property_marshal.h"
#include "objects/uobject_wrapper.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "runtime/breaker.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/js_value.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// Keys of hook records, the host hooks' user data: never 0, never used twice in the process, so a
// firing of a hook that is gone (or of an engine that stopped) finds no record.
std::atomic<std::uint64_t> g_next_hook_key{1};

void* key_to_user_data(std::uint64_t key) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key)); }
std::uint64_t user_data_to_key(void* data) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
}

void pre_callable(UnrealScriptFunctionCallableContext& context, void* data) {
  hook_common(context, user_data_to_key(data), true);
}
void post_callable(UnrealScriptFunctionCallableContext& context, void* data) {
  hook_common(context, user_data_to_key(data), false);
}

HookRecord* find_record(JSMod& engine, std::uint64_t key) REQUIRES(engine.hooks.lock) {
  for (auto& r : engine.hooks.records)
    if (r->key == key) return r.get();
  return nullptr;
}

// The phase's callback (a new reference), or empty.
OwnedValue phase_callback(const HookRecord& r, bool is_pre) {
  const OwnedValue& v = is_pre ? r.pre_callback : r.post_callback;
  if (!v) return {};
  return OwnedValue::dup(v.context(), v.get());
}

// What hook_common reads of the host's frame, under one guard.
struct FrameView {
  UnrealScriptFunctionCallableContext* context;
  UFunction* function;  // in: the record's; out: the function that runs
  const std::uint8_t* locals;
  const FOutParmRec* out_parms;
  bool has_parameters;
};

void read_frame(FrameView& v) {
  const FFrame& frame = v.context->TheStack;
  if (UFunction* current = frame.CurrentNativeFunction_) v.function = current;
  v.locals = frame.Locals_;
  v.out_parms = frame.OutParms_;
  v.has_parameters = v.function && v.function->GetNumParms() != 0 && v.function->HasChildren();
}

// Runs the record's callback at once, on the event-loop thread: out-parameters as live
// ParamRefs, which stop reaching the frame when the callback returns.
void invoke_hook_callback(JSMod& engine, std::uint64_t key, UnrealScriptFunctionCallableContext& context,
                          const HookParams& params, bool is_pre) {
  MutexLock tick(engine.tick_lock);
  JSContext* ctx = nullptr;
  OwnedValue callback;
  UFunction* function = nullptr;
  {
    MutexLock lock(engine.hooks.lock);
    HookRecord* r = find_record(engine, key);
    if (!r || r->in_callback) return;
    callback = phase_callback(*r, is_pre);
    if (!callback) return;
    r->in_callback = true;
    ctx = r->context;
    function = r->function;
  }

  {
    // Everything made for the call goes before the record is touched again.
    std::vector<OwnedValue> refs;
    const OwnedValue self(ctx, wrap_uobject(ctx, context.Context));
    const OwnedValue values(ctx, JS_NewArray(ctx));
    const OwnedValue result(
        ctx, JS_NewBigUint64(ctx, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context.RESULT_DECL))));
    bool built = !JS_IsException(self.get()) && !JS_IsException(values.get()) && !JS_IsException(result.get());
    for (std::uint32_t i = 0; built && i < params.count; ++i) {
      const HookParam& p = params.items[i];
      JSValue value = is_writable_out_param(p.property) ? make_param_ref(ctx, p.property, p.address)
                                                        : property_to_jsvalue(ctx, p.property, p.address);
      if (JS_IsException(value)) {
        built = false;
        break;
      }
      if (is_writable_out_param(p.property)) refs.push_back(OwnedValue::dup(ctx, value));
      if (JS_SetPropertyUint32(ctx, values.get(), i, value) < 0) built = false;
    }

    if (built) {
      // A call from native code that runs outside any script gets the budget a tick would give it.
      const BudgetState saved = save_budget(engine.budget);
      if (!saved.armed) arm_default_budget(engine.budget);
      JSValueConst args[3] = {self.get(), values.get(), result.get()};
      call_script_callback(&engine, ctx, {FaultSubsystem::Hook, is_pre ? "PreHookCallback" : "PostHookCallback"},
                           callback.get(), JS_UNDEFINED, 3, args, [&] {
                             std::wstring path;
                             try {
                               if (function) path = function->GetPathName();
                             } catch (...) {
                               path.clear();
                             }
                             return path.empty() ? std::string("(unknown function)") : platform::to_narrow(path);
                           });
      restore_budget(engine.budget, saved);
    } else {
      drop_pending_exception(ctx);
    }

    // The frame the references point into ends with this call.
    for (const OwnedValue& ref : refs) invalidate_param_ref(ref.get());
  }
  callback.reset();
  MutexLock lock(engine.hooks.lock);
  if (HookRecord* r = find_record(engine, key)) r->in_callback = false;
}

// Withdraws a hook from the host under a fault guard; false when the function pointer was stale.
bool withdraw_host_hook(UFunction* function, std::int32_t pre_id, std::int32_t post_id) {
  const std::pair<int, int> ids{pre_id, post_id};
  return quiet_host_call([&] { UObjectGlobals::UnregisterHook(function, ids); });
}

// RegisterHook and HookUFunction: the function, then the callbacks, then the engine's state.
struct HookArguments {
  const char* too_few;
  bool by_path;
};

JSValue register_hook(JSContext* ctx, int argc, JSValueConst* argv, const HookArguments& kind) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "%s", kind.too_few);
  UFunction* function = nullptr;
  std::wstring path;
  if (kind.by_path) {
    ScriptString text(ctx, argv[0]);
    if (!text) return conversion_failure(ctx, "Invalid function name");
    path = engine_name(text);
  } else {
    function = reinterpret_cast<UFunction*>(get_uobject(ctx, argv[0]));
    if (!function) return JS_ThrowTypeError(ctx, "First argument must be a UFunction object");
  }
  if (JS_IsException(check_hook_callbacks(ctx, argc, argv))) return JS_EXCEPTION;
  if (kind.by_path) {
    UObject* found = nullptr;
    guarded_host_call(L"RegisterHook", [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, path, false); });
    if (!found) {
      log_warning(L"RegisterHook: UFunction not found: {}\n", wide_log_text(path));
      return JS_ThrowReferenceError(ctx, "UFunction not found");
    }
    function = reinterpret_cast<UFunction*>(found);
  }
  JSMod* engine = engine_for_hook_registration(ctx);
  if (!engine) return JS_EXCEPTION;
  bool full = false;
  {
    MutexLock lock(engine->hooks.lock);
    full = at_registration_limit(engine->hooks.records.size());
  }
  if (full) return throw_registration_limit(ctx, kind.by_path ? "RegisterHook" : "HookUFunction");
  const auto ids =
      register_ufunction_hook(*engine, ctx, function, argv[1], argc >= 3 ? argv[2] : JSValueConst(JS_UNDEFINED));
  return new_hook_id_pair(ctx, ids.first, ids.second);
}

constexpr Boundary kRegisterHook{.name = "RegisterHook", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kHookUFunction{.name = "HookUFunction", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kUnregisterHook{.name = "UnregisterHook"};

}  // namespace

OwnedValue hook_callback_value(JSContext* ctx, JSValueConst value) {
  if (!JS_IsFunction(ctx, value)) return {};
  return OwnedValue::dup(ctx, value);
}

JSValue check_hook_callbacks(JSContext* ctx, int argc, JSValueConst* argv) {
  auto callback_ok = [&](JSValueConst v) { return JS_IsFunction(ctx, v) || JS_IsNull(v) || JS_IsUndefined(v); };
  if (!callback_ok(argv[1])) return JS_ThrowTypeError(ctx, "Second argument must be a callback function or null");
  if (argc >= 3 && !callback_ok(argv[2]))
    return JS_ThrowTypeError(ctx, "Third argument must be a callback function or null");
  return JS_UNDEFINED;
}

JSMod* engine_for_hook_registration(JSContext* ctx) {
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return nullptr;
  if (engine->breakers.safe_mode) {
    JS_ThrowInternalError(ctx, "Hook registration disabled in safe mode");
    return nullptr;
  }
  if (is_subsystem_open(engine->breakers, FaultSubsystem::Hook)) {
    JS_ThrowInternalError(ctx, "Hook subsystem disabled by circuit breaker");
    return nullptr;
  }
  return engine;
}

JSValue new_hook_id_pair(JSContext* ctx, std::int32_t first, std::int32_t second) {
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return array;
  JS_SetPropertyUint32(ctx, array, 0, JS_NewInt32(ctx, first));
  JS_SetPropertyUint32(ctx, array, 1, JS_NewInt32(ctx, second));
  return array;
}

std::pair<std::int32_t, std::int32_t> register_ufunction_hook(JSMod& engine, JSContext* ctx, UFunction* function,
                                                              JSValueConst pre_callback, JSValueConst post_callback) {
  if (!function) {
    log_error(L"register_ufunction_hook: function is null\n");
    return {0, 0};
  }
  auto record = std::make_unique<HookRecord>();
  record->owner = &engine;
  record->context = ctx;
  record->pre_callback = hook_callback_value(ctx, pre_callback);
  record->post_callback = hook_callback_value(ctx, post_callback);
  record->has_pre = static_cast<bool>(record->pre_callback);
  record->has_post = static_cast<bool>(record->post_callback);
  record->function = function;
  const std::uint64_t key = g_next_hook_key.fetch_add(1);
  record->key = key;
  {
    MutexLock lock(engine.hooks.lock);
    engine.hooks.records.push_back(std::move(record));
  }
  // Both callables always: a phase without a callback costs the firing one lookup.
  const std::pair<int, int> ids =
      UObjectGlobals::RegisterHook(function, pre_callable, post_callable, key_to_user_data(key));
  {
    MutexLock lock(engine.hooks.lock);
    if (HookRecord* r = find_record(engine, key)) {
      r->pre_id = ids.first;
      r->post_id = ids.second;
    }
  }
  log_normal(L"Registered hook (pre_id={}, post_id={}) for {}\n", ids.first, ids.second, function->GetFullName());
  return {ids.first, ids.second};
}

bool unregister_ufunction_hook(JSMod& engine, std::int32_t pre_id, std::int32_t post_id) {
  std::unique_ptr<HookRecord> record;
  std::vector<DeferredHookCall> dropped;
  {
    MutexLock lock(engine.hooks.lock);
    auto it = std::find_if(engine.hooks.records.begin(), engine.hooks.records.end(),
                           [&](const auto& r) { return r->pre_id == pre_id || r->post_id == post_id; });
    if (it == engine.hooks.records.end()) return false;
    record = std::move(*it);
    engine.hooks.records.erase(it);
    MutexLock queue(engine.deferred_hooks.lock);
    auto& calls = engine.deferred_hooks.calls;
    auto keep = std::stable_partition(calls.begin(), calls.end(), [&](const DeferredHookCall& c) {
      return !(c.target == DeferredTarget::hook && c.id == record->key);
    });
    dropped.assign(std::make_move_iterator(keep), std::make_move_iterator(calls.end()));
    calls.erase(keep, calls.end());
  }
  // The host's own lock is never taken under ours: a host that holds it while it calls the hooks
  // would wait for us while we wait for it.
  if (record->function) {
    if (!withdraw_host_hook(record->function, record->pre_id, record->post_id))
      log_warning(L"UnregisterHook: UFunction pointer is stale, skipping engine unregister\n");
    record->function = nullptr;
  }
  // A callback that unregisters its own hook keeps running: the call holds its own reference.
  record->pre_callback.reset();
  record->post_callback.reset();
  return true;
}

void hook_common(UnrealScriptFunctionCallableContext& context, std::uint64_t key, bool is_pre) noexcept {
  const HostCallbackTexts texts = is_pre ? HostCallbackTexts{L"Pre-hook exception in hook_common: {}\n",
                                                             L"Pre-hook unknown exception in hook_common\n"}
                                         : HostCallbackTexts{L"Post-hook exception in hook_common: {}\n",
                                                             L"Post-hook unknown exception in hook_common\n"};
  const auto count_failure = [is_pre](JSMod& engine, bool standard) noexcept {
    try {
      record_failure(engine.breakers, FaultSubsystem::Hook, is_pre ? L"PreHookCommon" : L"PostHookCommon",
                     standard ? L"Native exception in hook_common" : L"Unknown exception");
    } catch (...) {
    }
  };
  host_callback(
      texts,
      [&](JSMod& engine) {
        UFunction* record_function = nullptr;
        {
          MutexLock lock(engine.hooks.lock);
          HookRecord* r = find_record(engine, key);
          if (!r || !r->context || !r->owner || r->in_callback) return;
          if (!(is_pre ? r->has_pre : r->has_post)) return;
          record_function = r->function;
        }
        if (is_subsystem_open(engine.breakers, FaultSubsystem::Hook)) return;

        FrameView view{&context, record_function, nullptr, nullptr, false};
        if (!platform::guarded_walk(read_frame, view)) {
          view.function = record_function;
          view.locals = nullptr;
          view.out_parms = nullptr;
          view.has_parameters = false;
        }
        if (!view.function) return;
        HookParams params;
        if (view.has_parameters && (view.locals || view.out_parms) &&
            !safe_extract_hook_params(view.function, view.locals, view.out_parms, params))
          return;

        if (engine.event_loop_thread_id.load() == platform::current_thread_id()) {
          invoke_hook_callback(engine, key, context, params, is_pre);
          return;
        }
        for (std::size_t i = 0; i < params.count; ++i) {
          if (is_writable_out_param(params.items[i].property)) {
            log_warning(
                L"Hook callback with OutParams arrived off event loop thread; degrading to snapshot "
                L"mode\n");
            break;
          }
        }
        DeferredHookCall call;
        call.target = DeferredTarget::hook;
        call.id = key;
        call.is_pre = is_pre;
        call.context_object = context.Context;
        call.params = snapshot_params(params);
        queue_deferred_call(engine, std::move(call));
      },
      count_failure);
}

void queue_deferred_call(JSMod& engine, DeferredHookCall call) {
  MutexLock lock(engine.deferred_hooks.lock);
  engine.deferred_hooks.calls.push_back(std::move(call));
}

void run_deferred_callback(JSMod& engine, JSValueConst callback, UObject* context_object,
                           const std::vector<ParamSnapshot>& params) {
  JSContext* ctx = engine.context;
  const OwnedValue self(ctx, wrap_captured_object(ctx, context_object));
  const OwnedValue values(ctx, snapshots_to_array(ctx, params));
  if (JS_IsException(self.get()) || JS_IsException(values.get())) {
    // Out of memory before the call: nothing ran, nothing to count.
    drop_pending_exception(ctx);
    return;
  }
  JSValueConst args[3] = {self.get(), values.get(), JS_UNDEFINED};
  run_script_callback(engine, ctx, {FaultSubsystem::Hook, "DeferredHookCallback"}, callback, 3, args);
}

void tick_inner_pending_hooks(JSMod& engine) {
  std::vector<DeferredHookCall> batch;
  {
    MutexLock lock(engine.deferred_hooks.lock);
    if (engine.deferred_hooks.calls.empty()) return;
    // The queue starts again empty and without storage: it grows only as far as the calls queued
    // until the next tick need, and a burst's storage leaves with its batch.
    batch.swap(engine.deferred_hooks.calls);
  }
  std::size_t next = 0;
  for (; next < batch.size(); ++next) {
    // Once the breaker is open, what is still queued is dropped uncalled.
    if (is_subsystem_open(engine.breakers, FaultSubsystem::Hook)) {
      MutexLock lock(engine.deferred_hooks.lock);
      engine.deferred_hooks.calls.clear();
      return;
    }
    // Once the tick's budget is spent, the calls not started wait for the next tick: started now,
    // they would only be interrupted, and count as failures they did not make. The first always
    // runs, so that hooks make progress whatever the phases before them took.
    if (next > 0 && budget_spent(engine.budget)) break;
    DeferredHookCall& call = batch[next];
    OwnedValue callback;
    switch (call.target) {
      case DeferredTarget::hook: {
        MutexLock lock(engine.hooks.lock);
        // A record unregistered meanwhile is gone: its call is skipped.
        HookRecord* r = find_record(engine, call.id);
        if (r && r->context) callback = phase_callback(*r, call.is_pre);
        break;
      }
      case DeferredTarget::process_event_watch:
        callback = process_event_watch_callback(engine, call.id);
        break;
      case DeferredTarget::new_object:
        callback = new_object_callback(engine, call.id);
        break;
    }
    if (!callback) continue;
    // A callback that starts has a whole budget to itself: it fails only when it overruns that,
    // not because the calls before it spent most of the tick. The tick's own deadline is back
    // once it returns, and decides whether the next call starts.
    const BudgetState tick = save_budget(engine.budget);
    if (tick.armed) arm_default_budget(engine.budget);
    ostrel_engine_defer_interrupt_check(engine.context);
    run_deferred_callback(engine, callback.get(), call.context_object, call.params);
    restore_budget(engine.budget, tick);
  }
  if (next < batch.size()) {
    // In order, ahead of the calls queued since.
    MutexLock lock(engine.deferred_hooks.lock);
    engine.deferred_hooks.calls.insert(engine.deferred_hooks.calls.begin(),
                                       std::make_move_iterator(batch.begin() + next),
                                       std::make_move_iterator(batch.end()));
  }
}

void release_ufunction_hooks(JSMod& engine) {
  std::vector<std::unique_ptr<HookRecord>> records;
  {
    MutexLock lock(engine.hooks.lock);
    records.swap(engine.hooks.records);
  }
  for (auto& record : records) {
    if (record->function && (record->pre_id != 0 || record->post_id != 0) &&
        !withdraw_host_hook(record->function, record->pre_id, record->post_id))
      log_warning(L"stop(): UFunction pointer is stale during unregister, skipping engine unregister\n");
    record->function = nullptr;
    record->pre_callback.reset();
    record->post_callback.reset();
  }
}

JSValue js_register_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kRegisterHook, [&] {
    return register_hook(
        ctx, argc, argv,
        {"RegisterHook requires at least 2 arguments: function_name, pre_callback [, post_callback]", true});
  });
}

JSValue js_hook_ufunction(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kHookUFunction, [&] {
    return register_hook(
        ctx, argc, argv,
        {"HookUFunction requires at least 2 arguments: ufunction, pre_callback [, post_callback]", false});
  });
}

JSValue js_unregister_hook(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kUnregisterHook, [&]() -> JSValue {
    if (argc < 2) return JS_ThrowTypeError(ctx, "UnregisterHook requires 2 arguments: pre_id, post_id");
    std::int32_t pre_id = 0;
    std::int32_t post_id = 0;
    if (JS_ToInt32(ctx, &pre_id, argv[0]) != 0)
      return conversion_failure(ctx, "First argument must be a number (pre_id)");
    if (JS_ToInt32(ctx, &post_id, argv[1]) != 0)
      return conversion_failure(ctx, "Second argument must be a number (post_id)");
    JSMod* engine = engine_or_throw(ctx);
    if (!engine) return JS_EXCEPTION;
    return JS_NewBool(ctx, unregister_ufunction_hook(*engine, pre_id, post_id));
  });
}

void release_deferred_hook_calls(JSMod& engine) {
  std::vector<DeferredHookCall> dropped;  // freed outside the lock
  MutexLock lock(engine.deferred_hooks.lock);
  dropped.swap(engine.deferred_hooks.calls);
}

}  // namespace JSScript
