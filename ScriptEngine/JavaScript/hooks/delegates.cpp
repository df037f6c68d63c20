#include "hooks/delegates.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/js_mod.h"
#include "hooks/delegates_state.h"
#include "hooks/ufunction_hooks.h"
#include "objects/host_guard.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/js_value.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/mutex.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"
#include "sdk/memory.h"

namespace JSScript {

struct DelegateBinding {
  std::int32_t id = 0;
  JSContext* context = nullptr;
  OwnedValue callback;
  ObjectIdentity owner;  // by identity: the owner's memory may hold another object by the unbind
  std::wstring delegate_name;
  FName signature_name;
  std::uint64_t shared_hook_id = 0;
};

struct SharedSignatureHook {
  std::uint64_t id = 0;
  JSContext* context = nullptr;
  UFunction* signature_function = nullptr;
  FName signature_name;
  FNativeFuncPtr saved_func_ptr = nullptr;
  std::uint32_t saved_function_flags = 0;
  std::uint8_t saved_native = 0;
  std::int32_t pre_id = 0;
  std::int32_t post_id = 0;
  std::int32_t ref_count = 0;
  OwnedValue dispatch_function;
};

// A class's function-map entry this code added: (class, name).
using FuncMapEntry = std::pair<const UClass*, std::pair<std::uint32_t, std::uint32_t>>;

// The engine's delegate bindings and the shared hooks that carry them: used on the event-loop
// thread only, but for the set of function-map entries, which has a lock of its own.
struct Delegates {
  std::vector<DelegateBinding> delegate_bindings;
  std::int32_t next_delegate_callback_id = 0;
  std::unordered_map<std::uint64_t, SharedSignatureHook> shared_signature_hooks;
  std::unordered_map<const UFunction*, std::uint64_t> signature_hook_ids;
  std::uint64_t next_shared_hook_id = 1;
  Mutex func_map_lock;
  std::set<FuncMapEntry> injected_func_map_entries GUARDED_BY(func_map_lock);
};

void DelegatesRelease::operator()(Delegates* delegates) const noexcept { delete delegates; }

DelegatesState make_delegates_state() { return DelegatesState(new Delegates()); }

namespace {

constexpr EFunctionFlags kNativeFlag = FUNC_Native;

// The body a signature function gets: the broadcast reaches the function's hooks, nothing else.
void empty_native_body(UObject*, FFrame&, void*) {}

FuncMapEntry func_map_entry(const UClass* cls, FName name) {
  return {cls, {name.GetComparisonIndex(), name.GetNumber()}};
}

std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::wstring full_name_of(const UObject* object) {
  std::wstring name;
  if (!is_object_live(object)) return L"<stale>";
  guarded_host_call(L"GetFullName", [&] { name = object->GetFullName(); });
  return name;
}

struct FunctionState {
  FNativeFuncPtr func = nullptr;
  std::uint32_t flags = 0;
};

bool read_function_state(const UFunction* function, FunctionState& out) {
  return guarded_host_call(L"UFunction state", [&] {
    out.func = function->GetFuncPtr();
    out.flags = function->GetFunctionFlags();
  });
}

// What a signature function had before it was made native.
struct SavedFunction {
  UFunction* function = nullptr;
  FNativeFuncPtr func = nullptr;
  EFunctionFlags flags = FUNC_None;
};

SavedFunction saved_function(const SharedSignatureHook& hook) {
  return {hook.signature_function, hook.saved_func_ptr, static_cast<EFunctionFlags>(hook.saved_function_flags)};
}

// Gives the function back the body and flags it had; only while it is still the live object it
// was (a world that went took it along).
void restore_function(const SavedFunction& saved) {
  if (!saved.function || !is_object_live(saved.function)) return;
  guarded_host_call(L"UFunction restore", [&] {
    saved.function->SetFuncPtr(saved.func);
    saved.function->SetFunctionFlags(saved.flags);
  });
}

// A function that is not native yet becomes native with the empty body.
void make_native(UFunction* function) {
  guarded_host_call(L"UFunction make native", [&] {
    const EFunctionFlags flags = function->GetFunctionFlags();
    if (flags & kNativeFlag) return;
    function->SetFunctionFlags(flags | kNativeFlag);
    function->SetFuncPtr(&empty_native_body);
  });
}

// The header of an engine array: {data, count, capacity}.
struct ArrayView {
  FScriptDelegate* data = nullptr;
  std::int32_t num = 0;
  std::int32_t max = 0;
};
static_assert(sizeof(ArrayView) == sizeof(TArray<FScriptDelegate>));
static_assert(std::is_trivially_copyable_v<FScriptDelegate>);

bool read_list(const FMulticastScriptDelegate* list, ArrayView& out) {
  if (!platform::guarded_load(&list->InvocationList, out)) return false;
  if (out.num < 0 || out.num > out.max)
    throw std::length_error("Array failed invariants check, ArrayNum exceeds ArrayMax.");
  return true;
}

// How many entries name (object, function), and how many there are; false when the list could not
// be read.
bool count_entries(const FMulticastScriptDelegate* list, UObject* object, FName function_name, std::int32_t& total,
                   std::int32_t& ours, std::int32_t* first = nullptr) {
  ArrayView view;
  if (!read_list(list, view)) return false;
  total = view.num;
  ours = 0;
  for (std::int32_t i = 0; i < view.num; ++i) {
    FScriptDelegate entry;
    if (!platform::guarded_load(view.data + i, entry)) return false;
    if (!(entry.FunctionName == function_name)) continue;
    UObject* resolved = nullptr;
    if (!guarded_host_call(L"FWeakObjectPtr::Get", [&] { resolved = entry.Object.Get(); })) return false;
    if (resolved != object) continue;
    if (ours++ == 0 && first) *first = i;
  }
  return true;
}

// Appends the entry to the engine's array, growing its storage through the engine's allocator.
void append_entry(FMulticastScriptDelegate* list, const FScriptDelegate& entry) {
  ArrayView view;
  if (!read_list(list, view)) throw std::runtime_error("invocation list unreadable");
  if (view.num == view.max) {
    const std::int32_t new_max = view.max < 4 ? 4 : view.max * 2;
    auto* grown = static_cast<FScriptDelegate*>(FMemory::Malloc(sizeof(FScriptDelegate) * new_max));
    if (!grown) throw std::bad_alloc();
    if (view.num > 0 && !platform::guarded_read(grown, view.data, sizeof(FScriptDelegate) * view.num)) {
      FMemory::Free(grown);
      throw std::runtime_error("invocation list unreadable");
    }
    ArrayView next{grown, view.num, new_max};
    if (!platform::guarded_store(&list->InvocationList, next)) {
      FMemory::Free(grown);
      throw std::runtime_error("invocation list unwritable");
    }
    if (view.data) FMemory::Free(view.data);
    view = next;
  }
  if (!platform::guarded_store(view.data + view.num, entry)) throw std::runtime_error("invocation list unwritable");
  const std::int32_t num = view.num + 1;
  if (!platform::guarded_store(reinterpret_cast<std::uint8_t*>(&list->InvocationList) + offsetof(ArrayView, num), num))
    throw std::runtime_error("invocation list unwritable");
}

FScriptDelegate script_delegate(UObject* object, FName function_name) {
  FScriptDelegate d;
  guarded_host_call(L"FWeakObjectPtr", [&] { d.Object = object; });
  d.FunctionName = function_name;
  return d;
}

// Owner, delegate name, target and function name of BindDelegate and UnbindDelegate.
struct EngineBindingArguments {
  UObject* owner = nullptr;
  std::wstring delegate_name;
  UObject* target = nullptr;
  std::wstring function_name;
};

// Null when the arguments are good; else the exception to return.
bool read_engine_binding_arguments(JSContext* ctx, int argc, JSValueConst* argv, const char* arity_error,
                                   EngineBindingArguments& out, JSValue& error) {
  if (argc < 4) {
    error = JS_ThrowTypeError(ctx, "%s", arity_error);
    return false;
  }
  out.owner = get_uobject(ctx, argv[0]);
  if (!out.owner) {
    error = JS_ThrowTypeError(ctx, "First argument must be a UObject (delegate owner)");
    return false;
  }
  {
    ScriptString name(ctx, argv[1]);
    if (!name) {
      error = conversion_failure(ctx, "Second argument must be a string (delegate name)");
      return false;
    }
    out.delegate_name = engine_name(name);
  }
  out.target = get_uobject(ctx, argv[2]);
  if (!out.target) {
    error = JS_ThrowTypeError(ctx, "Third argument must be a UObject (target object)");
    return false;
  }
  ScriptString function(ctx, argv[3]);
  if (!function) {
    error = conversion_failure(ctx, "Fourth argument must be a string (function name)");
    return false;
  }
  out.function_name = platform::to_wide(function.str());
  return true;
}

// Whether two values are laid out alike: the same kind and size, the same struct, and for
// containers the same element types.
bool same_type(const FProperty* a, const FProperty* b) {
  if (!a || !b) return a == b;
  if (a->GetClass() != b->GetClass() || a->GetElementSize() != b->GetElementSize() ||
      a->GetArrayDim() != b->GetArrayDim())
    return false;
  if (a->IsA<FStructProperty>())
    return static_cast<const FStructProperty*>(a)->GetStruct() == static_cast<const FStructProperty*>(b)->GetStruct();
  if (a->IsA<FArrayProperty>())
    return same_type(static_cast<const FArrayProperty*>(a)->GetInner(),
                     static_cast<const FArrayProperty*>(b)->GetInner());
  if (a->IsA<FSetProperty>())
    return same_type(static_cast<const FSetProperty*>(a)->GetElementProp(),
                     static_cast<const FSetProperty*>(b)->GetElementProp());
  if (a->IsA<FMapProperty>())
    return same_type(static_cast<const FMapProperty*>(a)->GetKeyProp(),
                     static_cast<const FMapProperty*>(b)->GetKeyProp()) &&
           same_type(static_cast<const FMapProperty*>(a)->GetValueProp(),
                     static_cast<const FMapProperty*>(b)->GetValueProp());
  return true;
}

const FProperty* next_parameter(const FProperty* p) {
  while (p && !p->HasAnyPropertyFlags(CPF_Parm)) p = next_struct_member(p);
  return p;
}

// Whether a function can take a delegate's calls. A broadcast calls it with a frame laid out by
// the delegate's signature function, so its parameters must be the signature's, in order, of the
// same types and directions, with the same return value (as the engine's own signature check
// has it); otherwise the function would read and write its values at the wrong places.
bool takes_calls_of(const UFunction* signature, const UFunction* function) {
  const FProperty* a = next_parameter(first_struct_member(signature));
  const FProperty* b = next_parameter(first_struct_member(function));
  for (; a && b; a = next_parameter(next_struct_member(a)), b = next_parameter(next_struct_member(b))) {
    for (const std::uint64_t direction : {CPF_OutParm, CPF_ReturnParm, CPF_ReferenceParm})
      if (a->HasAnyPropertyFlags(direction) != b->HasAnyPropertyFlags(direction)) return false;
    if (!same_type(a, b)) return false;
  }
  return !a && !b;
}

JSValue bind_delegate(JSContext* ctx, int argc, JSValueConst* argv) {
  EngineBindingArguments a;
  JSValue error = JS_UNDEFINED;
  if (!read_engine_binding_arguments(
          ctx, argc, argv, "BindDelegate requires 4 arguments: delegateOwner, delegateName, targetObject, functionName",
          a, error))
    return error;
  const MulticastDelegate delegate = find_multicast_delegate(a.owner, a.delegate_name);
  if (!delegate) {
    log_error(L"BindDelegate: '{}' not found or not a multicast delegate\n", wide_log_text(a.delegate_name));
    return JS_FALSE;
  }
  const FName function_name(std::wstring_view(a.function_name), FNAME_Add);
  const UFunction* signature = delegate.property->GetSignatureFunction();
  const UFunction* function = nullptr;
  guarded_host_call(L"BindDelegate", [&] { function = a.target->GetClass()->FindFunctionByName(function_name); });
  if (signature && function && !takes_calls_of(signature, function)) {
    log_error(L"BindDelegate: '{}' cannot take the calls of '{}': its parameters differ from '{}'\n",
              wide_log_text(a.function_name), wide_log_text(a.delegate_name), signature->GetName());
    return JS_FALSE;
  }
  FScriptDelegate d = script_delegate(a.target, function_name);
  fix_weak_ptr(d.Object, a.target);
  if (!guarded_host_call(L"AddDelegate", [&] { delegate.property->AddDelegate(d, a.owner, delegate.value); }))
    return JS_FALSE;
  ensure_delegate(delegate.property, delegate.value, a.target, function_name, d.Object);
  log_normal(L"BindDelegate: bound '{}' -> target func '{}'\n", wide_log_text(a.delegate_name),
             wide_log_text(a.function_name));
  return JS_TRUE;
}

JSValue unbind_delegate(JSContext* ctx, int argc, JSValueConst* argv) {
  EngineBindingArguments a;
  JSValue error = JS_UNDEFINED;
  if (!read_engine_binding_arguments(
          ctx, argc, argv,
          "UnbindDelegate requires 4 arguments: delegateOwner, delegateName, targetObject, functionName", a, error))
    return error;
  const MulticastDelegate delegate = find_multicast_delegate(a.owner, a.delegate_name);
  if (!delegate) return JS_FALSE;
  const FScriptDelegate d = script_delegate(a.target, FName(std::wstring_view(a.function_name), FNAME_Find));
  if (!guarded_host_call(L"RemoveDelegate", [&] { delegate.property->RemoveDelegate(d, a.owner, delegate.value); }))
    return JS_FALSE;
  return JS_TRUE;
}

JSValue clear_delegate(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "ClearDelegate requires 2 arguments: delegateOwner, delegateName");
  UObject* owner = get_uobject(ctx, argv[0]);
  if (!owner) return JS_ThrowTypeError(ctx, "First argument must be a UObject");
  std::wstring name;
  {
    ScriptString text(ctx, argv[1]);
    if (!text) return conversion_failure(ctx, "Second argument must be a string");
    name = platform::to_wide(text.str());
  }
  const MulticastDelegate delegate = find_multicast_delegate(owner, name);
  if (!delegate) return JS_FALSE;
  if (!guarded_host_call(L"ClearDelegate", [&] { delegate.property->ClearDelegate(owner, delegate.value); }))
    return JS_FALSE;
  return JS_TRUE;
}

// DelegateDispatch: the post callback of a shared signature hook.
JSValue delegate_dispatch(JSContext* ctx, int argc, JSValueConst* argv, JSValueConst* data) {
  std::int64_t id = 0;
  if (JS_ToInt64(ctx, &id, data[0]) != 0) return drop_catchable_exception(ctx) ? JS_UNDEFINED : JS_EXCEPTION;
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_UNDEFINED;
  Delegates& r = *engine->delegates;
  auto hook_it = r.shared_signature_hooks.find(static_cast<std::uint64_t>(id));
  if (hook_it == r.shared_signature_hooks.end()) return JS_UNDEFINED;
  if (engine->breakers.safe_mode || is_subsystem_open(engine->breakers, FaultSubsystem::Delegate) || argc < 1)
    return JS_UNDEFINED;
  UObject* owner = get_uobject(ctx, argv[0]);
  if (!owner) return JS_UNDEFINED;
  std::vector<OwnedValue> due;
  for (const DelegateBinding& b : r.delegate_bindings)
    if (b.shared_hook_id == static_cast<std::uint64_t>(id) && b.owner.object == owner && b.context == ctx &&
        is_identity_live(b.owner) && !JS_IsUndefined(b.callback.get()))
      due.push_back(OwnedValue::dup(ctx, b.callback.get()));
  if (due.empty()) return JS_UNDEFINED;
  const std::string name = platform::to_narrow(hook_it->second.signature_name.ToString());
  for (OwnedValue& callback : due) {
    call_script_callback(
        engine, ctx,
        {.subsystem = FaultSubsystem::Delegate, .operation = "DelegateDispatch", .report_label = "DelegateCallback"},
        callback.get(), JS_UNDEFINED, argc, argv, [&] { return name; });
    callback.reset();
    if (!runtime_is_trusted(JS_GetRuntime(ctx))) break;
  }
  return JS_UNDEFINED;
}

JSValue js_delegate_dispatch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValueConst* data) {
  return script_boundary(ctx, {.name = "DelegateDispatch", .error = nullptr, .unknown_error = nullptr},
                         [&] { return delegate_dispatch(ctx, argc, argv, data); });
}

// Registers the hook's UFunction hook with the dispatch function as its post callback.
bool register_shared_hook(JSMod& engine, JSContext* ctx, SharedSignatureHook& hook) {
  const auto ids =
      register_ufunction_hook(engine, ctx, hook.signature_function, JS_UNDEFINED, hook.dispatch_function.get());
  if (ids.first > 0 && ids.second > 0) {
    hook.pre_id = ids.first;
    hook.post_id = ids.second;
    return true;
  }
  // A half the host gave is taken back: nothing may fire into a hook that is not kept.
  if (ids.first != 0 || ids.second != 0) unregister_ufunction_hook(engine, ids.first, ids.second);
  return false;
}

SharedSignatureHook* acquire_shared_signature_hook(JSMod* engine, JSContext* ctx, UFunction* signature) {
  if (!engine || !ctx || !signature) return nullptr;
  Delegates& r = *engine->delegates;
  if (auto found = r.signature_hook_ids.find(signature); found != r.signature_hook_ids.end()) {
    SharedSignatureHook& hook = r.shared_signature_hooks.at(found->second);
    if (hook.context != ctx) {
      log_error(L"BindDelegateCallback: shared signature hook ctx mismatch for {}\n", full_name_of(signature));
      return nullptr;
    }
    if (hook.pre_id <= 0 || hook.post_id <= 0) {
      make_native(signature);
      try {
        if (!register_shared_hook(*engine, ctx, hook)) {
          log_error(L"BindDelegateCallback: failed to reactivate shared signature hook {} for {}\n", hook.id,
                    full_name_of(signature));
          return nullptr;
        }
      } catch (...) {
        hook.pre_id = 0;
        throw;
      }
    }
    ++hook.ref_count;
    log_normal(L"BindDelegateCallback: reusing shared signature hook {} for {}\n", hook.id, full_name_of(signature));
    return &hook;
  }

  SharedSignatureHook hook;
  hook.id = r.next_shared_hook_id++;
  hook.context = ctx;
  hook.signature_function = signature;
  FunctionState state;
  if (!read_function_state(signature, state)) return nullptr;
  guarded_host_call(L"GetFName", [&] { hook.signature_name = signature->GetFName(); });
  hook.saved_func_ptr = state.func;
  hook.saved_function_flags = state.flags;
  hook.saved_native = (state.flags & kNativeFlag) ? 1 : 0;
  make_native(signature);

  const bool small = hook.id <= 0x7FFFFFFFu;
  JSValue data =
      small ? JS_NewInt32(ctx, static_cast<std::int32_t>(hook.id)) : JS_NewFloat64(ctx, static_cast<double>(hook.id));
  JSValue dispatch = JS_NewCFunctionData(ctx, js_delegate_dispatch, 3, 0, 1, &data);
  JS_FreeValue(ctx, data);
  if (JS_IsException(dispatch)) {
    drop_catchable_exception(ctx);
    restore_function(saved_function(hook));
    return nullptr;
  }
  hook.dispatch_function = OwnedValue(ctx, dispatch);
  try {
    if (!register_shared_hook(*engine, ctx, hook)) {
      hook.dispatch_function.reset();
      restore_function(saved_function(hook));
      return nullptr;
    }
  } catch (...) {
    restore_function(saved_function(hook));
    throw;
  }
  hook.ref_count = 1;
  const std::uint64_t id = hook.id;
  r.signature_hook_ids[signature] = id;
  SharedSignatureHook& kept = r.shared_signature_hooks.emplace(id, std::move(hook)).first->second;
  log_normal(L"BindDelegateCallback: created shared signature hook {} for {}\n", id, full_name_of(signature));
  return &kept;
}

void release_shared_signature_hook(JSMod& engine, std::uint64_t id) {
  Delegates& r = *engine.delegates;
  auto it = r.shared_signature_hooks.find(id);
  if (it == r.shared_signature_hooks.end()) return;
  SharedSignatureHook& hook = it->second;
  if (hook.ref_count > 0) --hook.ref_count;
  if (hook.ref_count > 0) {
    log_normal(L"UnbindDelegateCallback: shared signature hook {} ref_count={}\n", id, hook.ref_count);
    return;
  }
  log_normal(
      L"UnbindDelegateCallback: shared signature hook {} is idle; unregistering detour and leaving "
      L"native stub\n",
      id);
  if (hook.pre_id > 0 || hook.post_id > 0) unregister_ufunction_hook(engine, hook.pre_id, hook.post_id);
  hook.pre_id = 0;
  hook.post_id = 0;
}

// Enters the signature function into the owner class's function map once.
bool inject_into_func_map(Delegates& r, UObject* owner, UFunction* signature, FName signature_name) {
  UClass* cls = nullptr;
  guarded_host_call(L"GetClassPrivate", [&] { cls = owner->GetClassPrivate(); });
  if (!cls) return false;
  const FuncMapEntry entry = func_map_entry(cls, signature_name);
  bool present = false;
  {
    MutexLock lock(r.func_map_lock);
    present = r.injected_func_map_entries.count(entry) != 0;
  }
  if (!present) {
    // Other threads look functions up in the class while this adds: through the host's own add,
    // which its lookups are safe against.
    if (!guarded_host_call(L"AddFunctionToFunctionMap",
                           [&] { cls->AddFunctionToFunctionMap(signature, signature_name); }))
      return false;
    MutexLock lock(r.func_map_lock);
    r.injected_func_map_entries.insert(entry);
  }
  log_normal(L"BindDelegateCallback: injected sigFunc '{}' into owner FuncMap\n", signature_name.ToString());
  return true;
}

std::int32_t bind_delegate_callback(JSMod& engine, JSContext* ctx, UObject* owner, const std::wstring& name,
                                    JSValueConst callback) {
  Delegates& r = *engine.delegates;
  bool added = false;
  SharedSignatureHook* hook = nullptr;
  FScriptDelegate d;
  auto fail = [&](const wchar_t* reason) {
    record_failure(engine.breakers, FaultSubsystem::Delegate, L"BindDelegateCallback", reason);
    return -1;
  };
  try {
    const MulticastDelegate delegate = find_multicast_delegate(owner, name);
    if (!delegate) {
      log_error(L"BindDelegateCallback: delegate '{}' not found\n", wide_log_text(name));
      return fail(L"Delegate property not found");
    }
    UFunction* signature = nullptr;
    guarded_host_call(L"GetSignatureFunction", [&] { signature = delegate.property->GetSignatureFunction(); });
    if (!signature) {
      log_error(L"BindDelegateCallback: signature function not found for '{}'\n", wide_log_text(name));
      return fail(L"Signature function not found");
    }
    FName signature_name;
    guarded_host_call(L"GetFName", [&] { signature_name = signature->GetFName(); });
    if (!inject_into_func_map(r, owner, signature, signature_name)) {
      log_error(L"BindDelegateCallback: failed to inject sigFunc into FuncMap\n");
      return fail(L"FuncMap injection failed");
    }
    hook = acquire_shared_signature_hook(&engine, ctx, signature);
    if (!hook) {
      log_error(L"BindDelegateCallback: failed to acquire shared signature hook\n");
      return fail(L"Shared signature hook acquisition failed");
    }
    const std::uint64_t hook_id = hook->id;
    d = script_delegate(owner, signature_name);
    fix_weak_ptr(d.Object, owner);
    if (!is_object_live(owner)) {
      log_warning(
          L"BindDelegateCallback: owner UObject became invalid before AddDelegate; aborting bind "
          L"for '{}'\n",
          wide_log_text(name));
      release_shared_signature_hook(engine, hook_id);
      hook = nullptr;
      return fail(L"Owner UObject invalid pre-AddDelegate");
    }
    if (!guarded_host_call(L"AddDelegate", [&] { delegate.property->AddDelegate(d, owner, delegate.value); }))
      throw std::runtime_error("AddDelegate faulted");
    added = true;
    ensure_delegate(delegate.property, delegate.value, owner, signature_name, d.Object);
    {
      std::int32_t total = 0, ours = 0;
      const FMulticastScriptDelegate* list = nullptr;
      guarded_host_call(L"GetMulticastDelegate",
                        [&] { list = delegate.property->GetMulticastDelegate(delegate.value); });
      if (list && count_entries(list, owner, signature_name, total, ours))
        log_normal(L"BindDelegateCallback: InvocationList total={} ourEntry={}\n", total, ours);
      else
        log_warning(L"BindDelegateCallback: InvocationList read SEH exception\n");
    }
    {
      UFunction* found = nullptr;
      guarded_host_call(L"FindFunctionByName",
                        [&] { found = owner->GetClassPrivate()->FindFunctionByName(signature_name, false); });
      log_normal(L"BindDelegateCallback: FuncMap verify found={:016X} expected={:016X}\n", address_of(found),
                 address_of(signature));
      FunctionState state;
      read_function_state(signature, state);
      log_normal(L"BindDelegateCallback: sigFunc FuncPtr={:016X} FUNC_Native={}\n",
                 address_of(reinterpret_cast<const void*>(state.func)), (state.flags & kNativeFlag) ? 1 : 0);
    }
    const std::int32_t id = r.next_delegate_callback_id++;
    DelegateBinding binding;
    binding.id = id;
    binding.context = ctx;
    binding.callback = OwnedValue::dup(ctx, callback);
    binding.owner = identity_of(owner);
    binding.delegate_name = name;
    binding.signature_name = signature_name;
    binding.shared_hook_id = hook_id;
    r.delegate_bindings.push_back(std::move(binding));
    log_normal(L"BindDelegateCallback: bound '{}' (sigFunc='{}') -> callback id {}\n", wide_log_text(name),
               full_name_of(signature), id);
    record_success(engine.breakers, FaultSubsystem::Delegate);
    return id;
  } catch (...) {
    // What was done is undone before the failure is counted.
    if (added && is_object_live(owner)) {
      if (const MulticastDelegate delegate = find_multicast_delegate(owner, name))
        guarded_host_call(L"RemoveDelegate", [&] { delegate.property->RemoveDelegate(d, owner, delegate.value); });
    }
    if (hook) release_shared_signature_hook(engine, hook->id);
    try {
      throw;
    } catch (const std::exception& e) {
      log_error(L"BindDelegateCallback exception: {}\n", platform::to_wide(e.what()));
      return fail(L"std::exception");
    } catch (...) {
      log_error(L"BindDelegateCallback unknown exception\n");
      return fail(L"unknown exception");
    }
  }
}

JSValue bind_delegate_callback_from_script(JSContext* ctx, int argc, JSValueConst* argv) {
  JSMod* engine = engine_from_context(ctx);
  if (!engine || engine->breakers.safe_mode || is_subsystem_open(engine->breakers, FaultSubsystem::Delegate))
    return JS_NewInt32(ctx, -1);
  if (argc < 3)
    return JS_ThrowTypeError(ctx, "BindDelegateCallback requires 3 arguments: delegateOwner, delegateName, callback");
  UObject* owner = get_uobject(ctx, argv[0]);
  if (!owner) return JS_ThrowTypeError(ctx, "First argument must be a UObject (delegate owner)");
  std::wstring name;
  {
    ScriptString text(ctx, argv[1]);
    if (!text) return conversion_failure(ctx, "Second argument must be a string (delegate name)");
    name = platform::to_wide(text.str());
  }
  if (!JS_IsFunction(ctx, argv[2])) return JS_ThrowTypeError(ctx, "Third argument must be a function (callback)");
  if (at_registration_limit(engine->delegates->delegate_bindings.size()))
    return throw_registration_limit(ctx, "BindDelegateCallback");
  return JS_NewInt32(ctx, bind_delegate_callback(*engine, ctx, owner, name, argv[2]));
}

JSValue unbind_delegate_callback(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "UnbindDelegateCallback requires 1 argument: callbackId");
  std::int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) != 0) return drop_catchable_exception(ctx) ? JS_FALSE : JS_EXCEPTION;
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_FALSE;
  Delegates& r = *engine->delegates;
  auto it = std::find_if(r.delegate_bindings.begin(), r.delegate_bindings.end(),
                         [id](const DelegateBinding& b) { return b.id == id; });
  if (it == r.delegate_bindings.end()) {
    record_failure(engine->breakers, FaultSubsystem::Delegate, L"UnbindDelegateCallback", L"Callback id not found");
    return JS_FALSE;
  }
  if (is_identity_live(it->owner)) {
    try {
      UObject* owner = it->owner.object;
      if (const MulticastDelegate delegate = find_multicast_delegate(owner, it->delegate_name)) {
        const FScriptDelegate d = script_delegate(owner, it->signature_name);
        guarded_host_call(L"RemoveDelegate", [&] { delegate.property->RemoveDelegate(d, owner, delegate.value); });
      }
    } catch (...) {
    }
  } else {
    log_warning(L"UnbindDelegateCallback: owner UObject is stale, skipping RemoveDelegate for '{}'\n",
                wide_log_text(it->delegate_name));
  }
  // The binding leaves the list before anything can run: its callback may be the one running now.
  DelegateBinding binding = std::move(*it);
  r.delegate_bindings.erase(it);
  binding.callback.reset();
  release_shared_signature_hook(*engine, binding.shared_hook_id);
  log_normal(L"UnbindDelegateCallback: removed callback {}\n", id);
  record_success(engine->breakers, FaultSubsystem::Delegate);
  return JS_TRUE;
}

}  // namespace

MulticastDelegate find_multicast_delegate(UObject* owner, const std::wstring& name) {
  if (!owner) return {};
  const FName fname(std::wstring_view(name), FNAME_Find);
  if (fname.IsNone()) return {};
  MulticastDelegate found;
  guarded_host_call(L"find_multicast_delegate", [&] {
    FProperty* p = owner->GetPropertyByNameInChain(fname);
    if (!p || !p->IsA(FMulticastDelegateProperty::StaticClass())) return;
    found.property = static_cast<FMulticastDelegateProperty*>(p);
    found.value = reinterpret_cast<std::uint8_t*>(owner) + p->GetOffset_Internal();
  });
  return found.value ? found : MulticastDelegate{};
}

void fix_weak_ptr(FWeakObjectPtr& weak, UObject* object) {
  if (weak.ObjectSerialNumber != 0 || weak.ObjectIndex < 1) return;
  const std::int32_t index = weak.ObjectIndex;
  FUObjectItem* item = nullptr;
  UObject* held = nullptr;
  std::int32_t serial = 0;
  const bool read = guarded_host_call(L"fix_weak_ptr", [&] {
    item = FUObjectArray::IndexToObject(index);
    if (!item) return;
    held = item->GetUObject();
    serial = item->GetSerialNumber();
  });
  if (!read) {
    log_error(L"fix_weak_ptr: SEH exception\n");
    return;
  }
  if (!item) return;
  if (held != object) {
    log_error(L"fix_weak_ptr: FUObjectItem UObject mismatch, skipping\n");
    return;
  }
  if (serial != 0) {
    log_normal(L"fix_weak_ptr: FUObjectItem serial already {} (idx={})\n", serial, index);
  } else {
    serial = 1;
    if (!platform::guarded_store(&item->SerialNumber, serial)) {
      log_error(L"fix_weak_ptr: SEH exception\n");
      return;
    }
    log_normal(L"fix_weak_ptr: wrote synthetic serial {} into FUObjectItem[{}]\n", serial, index);
  }
  weak.ObjectSerialNumber = serial;
  log_normal(L"fix_weak_ptr: sd.ObjectSerialNumber={} ObjectIndex={}\n", weak.ObjectSerialNumber, weak.ObjectIndex);
}

bool ensure_delegate(FMulticastDelegateProperty* property, void* value, UObject* object, FName function_name,
                     const FWeakObjectPtr& weak) {
  const FMulticastScriptDelegate* list = nullptr;
  if (!guarded_host_call(L"ensure_delegate", [&] { list = property->GetMulticastDelegate(value); })) {
    log_error(L"ensure_delegate: SEH exception\n");
    return false;
  }
  if (!list) return false;
  std::int32_t total = 0, ours = 0, first = -1;
  if (!count_entries(list, object, function_name, total, ours, &first)) {
    log_error(L"ensure_delegate: SEH exception\n");
    return false;
  }
  if (ours > 0) {
    log_normal(L"ensure_delegate: entry already present (idx={})\n", first);
    return true;
  }
  log_warning(L"ensure_delegate: entry NOT found (total={}), adding via fallback\n", total);
  FScriptDelegate entry;
  entry.Object = weak;
  entry.FunctionName = function_name;
  append_entry(const_cast<FMulticastScriptDelegate*>(list), entry);
  ArrayView after;
  if (!read_list(list, after)) return false;
  log_normal(L"ensure_delegate: after Add total={}\n", after.num);
  return after.num > total;
}

void restore_signature_functions_on_game_thread(JSMod& engine) {
  // What to give back, taken here: the registries are this thread's, the functions the game's.
  std::vector<SavedFunction> saved;
  std::vector<SharedSignatureHook*> hooks;
  for (auto& [id, hook] : engine.delegates->shared_signature_hooks) {
    if (!hook.signature_function) continue;
    saved.push_back(saved_function(hook));
    hooks.push_back(&hook);
  }
  if (saved.empty() || !engine.umg_dispatcher_registered) return;
  void* done = engine.umg_dispatcher.dispatch_sync(
      [saved = std::move(saved)]() -> void* {
        for (const SavedFunction& function : saved) restore_function(function);
        return reinterpret_cast<void*>(1);
      },
      kStopOnGameThreadTimeout);
  // Given back: reset_delegate_registries leaves these functions alone.
  if (done)
    for (SharedSignatureHook* hook : hooks) hook->signature_function = nullptr;
}

void reset_delegate_registries(JSMod& engine) {
  Delegates& r = *engine.delegates;
  std::vector<DelegateBinding> bindings;
  bindings.swap(r.delegate_bindings);
  bindings.clear();
  for (auto& [id, hook] : r.shared_signature_hooks) {
    if (hook.pre_id > 0 || hook.post_id > 0) unregister_ufunction_hook(engine, hook.pre_id, hook.post_id);
    hook.pre_id = 0;
    hook.post_id = 0;
    restore_function(saved_function(hook));
    hook.dispatch_function.reset();
    hook.ref_count = 0;
  }
  r.shared_signature_hooks.clear();
  r.signature_hook_ids.clear();
  r.next_delegate_callback_id = 0;
  r.next_shared_hook_id = 1;
  MutexLock lock(r.func_map_lock);
  r.injected_func_map_entries.clear();
}

std::size_t delegate_binding_count(const JSMod& engine) { return engine.delegates->delegate_bindings.size(); }

SharedHookState shared_hook_state(const JSMod& engine, const UFunction* signature_function) {
  const Delegates& r = *engine.delegates;
  auto found = r.signature_hook_ids.find(signature_function);
  if (found == r.signature_hook_ids.end()) return {};
  const SharedSignatureHook& hook = r.shared_signature_hooks.at(found->second);
  return {hook.id, hook.pre_id, hook.post_id, hook.ref_count};
}

namespace {
// Functions whose every exception makes them answer false (a standard one logged, when logged).
constexpr Boundary false_on_exception(const char* name, bool logged) {
  Boundary boundary{
      .name = name, .error = nullptr, .unknown_error = nullptr, .fallback = BoundaryFallback::false_value};
  if (!logged) boundary.log_line = nullptr;
  return boundary;
}
}  // namespace

JSValue js_bind_delegate(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, false_on_exception("BindDelegate", true), [&] { return bind_delegate(ctx, argc, argv); });
}

JSValue js_unbind_delegate(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, false_on_exception("UnbindDelegate", false),
                         [&] { return unbind_delegate(ctx, argc, argv); });
}

JSValue js_clear_delegate(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, false_on_exception("ClearDelegate", false),
                         [&] { return clear_delegate(ctx, argc, argv); });
}

JSValue js_bind_delegate_callback(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "BindDelegateCallback"},
                         [&] { return bind_delegate_callback_from_script(ctx, argc, argv); });
}

JSValue js_unbind_delegate_callback(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, false_on_exception("UnbindDelegateCallback", true),
                         [&] { return unbind_delegate_callback(ctx, argc, argv); });
}

}  // namespace JSScript
