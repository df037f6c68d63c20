// ProcessEvent and everything that rides on it: the ProcessEvent callbacks, function hooks, the
// UFunction-bind and LoadMap callbacks, and script delegates.
//
// Registries are copy-on-write: a firing takes a snapshot of the list (one shared pointer copy
// under a short lock) and calls without any lock held, so callbacks may register and unregister
// freely, also their own entry. An entry removed meanwhile is skipped by the rest of the firing.
#if defined(_WIN32)
#include <malloc.h>
#define stack_alloc _alloca
#else
#include <alloca.h>
#define stack_alloc alloca
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "sdk/hooks.h"
#include "sdk/program.h"
#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"

namespace simhost {
namespace {

template <class Callable>
struct Entry {
  std::uint64_t id;
  Callable callable;
  Hook::FCallbackOptions options;
  std::atomic<bool> removed{false};
};

template <class Callable>
class Registry {
 public:
  using List = std::vector<std::shared_ptr<Entry<Callable>>>;

  void add(std::shared_ptr<Entry<Callable>> entry) {
    platform::MutexLock lock(mutex_);
    auto next = std::make_shared<List>(list_ ? *list_ : List());
    next->push_back(std::move(entry));
    list_ = std::move(next);
    count_.store(list_->size(), std::memory_order_release);
  }
  bool remove(std::uint64_t id) {
    platform::MutexLock lock(mutex_);
    if (!list_) return false;
    auto next = std::make_shared<List>();
    bool found = false;
    for (auto& e : *list_) {
      if (e->id == id && !found) {
        e->removed.store(true);
        found = true;
      } else {
        next->push_back(e);
      }
    }
    if (!found) return false;
    list_ = std::move(next);
    count_.store(list_->size(), std::memory_order_release);
    return true;
  }
  // Removes every entry with an id of at least first_id; returns how many.
  std::size_t remove_from(std::uint64_t first_id) {
    platform::MutexLock lock(mutex_);
    if (!list_) return 0;
    auto next = std::make_shared<List>();
    std::size_t removed = 0;
    for (auto& e : *list_) {
      if (e->id >= first_id) {
        e->removed.store(true);
        ++removed;
      } else {
        next->push_back(e);
      }
    }
    list_ = std::move(next);
    count_.store(list_->size(), std::memory_order_release);
    return removed;
  }
  void clear() {
    platform::MutexLock lock(mutex_);
    if (list_)
      for (auto& e : *list_) e->removed.store(true);
    list_.reset();
    count_.store(0);
  }
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  std::shared_ptr<const List> snapshot() const {
    platform::MutexLock lock(mutex_);
    return list_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::shared_ptr<List> list_ GUARDED_BY(mutex_);
  std::atomic<std::size_t> count_{0};
};

std::atomic<std::uint64_t> g_next_callback_id{1};

Registry<Hook::ProcessEventCallback>& pe_pre() {
  static auto* r = new Registry<Hook::ProcessEventCallback>();
  return *r;
}
Registry<Hook::ProcessEventCallback>& pe_post() {
  static auto* r = new Registry<Hook::ProcessEventCallback>();
  return *r;
}
Registry<Hook::UFunctionBindCallback>& bind_post() {
  static auto* r = new Registry<Hook::UFunctionBindCallback>();
  return *r;
}
Registry<Hook::StaticConstructObjectCallback>& construct_post() {
  static auto* r = new Registry<Hook::StaticConstructObjectCallback>();
  return *r;
}
Registry<Hook::LoadMapCallback>& load_map_pre() {
  static auto* r = new Registry<Hook::LoadMapCallback>();
  return *r;
}
Registry<Hook::LoadMapCallback>& load_map_post() {
  static auto* r = new Registry<Hook::LoadMapCallback>();
  return *r;
}

// Function hooks: one list of (pre, post) pairs per function.
struct FunctionHook {
  int pre_id;
  int post_id;
  UnrealScriptFunctionCallable pre;
  UnrealScriptFunctionCallable post;
  void* custom_data;
  std::atomic<bool> removed{false};
};
// The lists hold plain pointers (a registration copies pointers, not reference counts); the hooks
// are owned by the registry below.
using HookList = std::vector<FunctionHook*>;

// A call in progress walks its function's list through a plain pointer: no reference count is
// held across the native body (a fault caught around ProcessEvent would skip its release). A list
// that was replaced is retired, and freed at the first change that finds no call walking any list
// (the calls count themselves in before they look a list up). A fault that jumps out of calls
// leaves them counted until the guard that caught it gives their count back (SafeProcessEvent
// does); until then retired lists only wait. A hook taken out is retired the same way.
std::atomic<std::int64_t> g_walking_calls{0};
thread_local std::int64_t t_walking_calls = 0;

struct FunctionHooks {
  platform::Mutex mutex;
  std::unordered_map<const UFunction*, std::shared_ptr<const HookList>> by_function GUARDED_BY(mutex);
  std::vector<std::shared_ptr<const HookList>> retired GUARDED_BY(mutex);
  std::unordered_map<const FunctionHook*, std::unique_ptr<FunctionHook>> owned GUARDED_BY(mutex);
  std::vector<std::unique_ptr<FunctionHook>> retired_hooks GUARDED_BY(mutex);
  std::atomic<std::size_t> total{0};
  // One bit per hooked function (a hash of its address): a call of a function that is not hooked
  // passes without the mutex, as in the engine, where a hook patches only its own function.
  std::atomic<std::uint64_t> hooked_bits{0};
  int next_id GUARDED_BY(mutex) = 1;

  static std::uint64_t bit_of(const UFunction* function) {
    auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function));
    a ^= a >> 17;
    a *= 0x9E3779B97F4A7C15ull;
    return 1ull << (a >> 58);
  }

  // Under the mutex, before the list that held it is replaced: calls skip the hook from now on.
  void retire(FunctionHook* hook) REQUIRES(mutex) {
    hook->removed.store(true);
    auto it = owned.find(hook);
    if (it == owned.end()) return;
    retired_hooks.push_back(std::move(it->second));
    owned.erase(it);
  }

  // Under the mutex: the function's list becomes next (none when it is empty).
  void replace(const UFunction* function, std::shared_ptr<HookList> next) REQUIRES(mutex) {
    auto it = by_function.find(function);
    if (it != by_function.end()) retired.push_back(std::move(it->second));
    if (g_walking_calls.load() == 0) {
      retired.clear();
      retired_hooks.clear();
    }
    if (next && !next->empty())
      by_function[function] = std::move(next);
    else if (it != by_function.end())
      by_function.erase(it);
    std::uint64_t bits = 0;
    for (const auto& entry : by_function) bits |= bit_of(entry.first);
    hooked_bits.store(bits, std::memory_order_release);
  }
};
FunctionHooks& function_hooks() {
  static auto* h = new FunctionHooks();
  return *h;
}

const HookList* hooks_of(const UFunction* function) {
  auto& h = function_hooks();
  if ((h.hooked_bits.load(std::memory_order_acquire) & FunctionHooks::bit_of(function)) == 0) return nullptr;
  platform::MutexLock lock(h.mutex);
  auto it = h.by_function.find(function);
  return it == h.by_function.end() ? nullptr : it->second.get();
}

std::atomic<std::size_t> g_refused_registrations{0};

// Takes one refusal, if any are left.
bool refuse_this_registration() {
  std::size_t left = g_refused_registrations.load();
  while (left > 0)
    if (g_refused_registrations.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

template <class Callable>
Hook::CallbackId register_in(Registry<Callable>& registry, Callable callable, Hook::FCallbackOptions options) {
  if (!callable || refuse_this_registration()) return 0;
  auto entry = std::make_shared<Entry<Callable>>();
  entry->id = g_next_callback_id.fetch_add(1);
  entry->callable = std::move(callable);
  entry->options = std::move(options);
  const Hook::CallbackId id = entry->id;
  registry.add(std::move(entry));
  return id;
}

// Runs every entry not removed meanwhile, each with its position in this firing.
template <class Callable, class... Args>
void run_callbacks(Registry<Callable>& registry, Args&&... args) {
  if (registry.empty()) return;
  auto list = registry.snapshot();
  if (!list) return;
  std::int32_t index = 0;
  for (auto& e : *list) {
    if (e->removed.load(std::memory_order_acquire)) continue;
    Hook::TCallbackIterationData<void> data{index++};
    e->callable(data, args...);
  }
}

void run_pe_callbacks(Registry<Hook::ProcessEventCallback>& registry, UObject* object, UFunction* function,
                      void* params) {
  run_callbacks(registry, object, function, params);
}

}  // namespace

void refuse_callback_registrations(std::size_t count) { g_refused_registrations.store(count); }

void notify_function_bound(UFunction* function) { run_callbacks(bind_post(), function); }

void notify_constructed_callbacks(UObject* object) { run_callbacks(construct_post(), object); }

void run_load_map_callbacks(bool pre, UObject* engine, FWorldContext& world_context, FURL& url,
                            UPendingNetGame* pending, FString& error) {
  auto& registry = pre ? load_map_pre() : load_map_post();
  auto list = registry.snapshot();
  if (!list) return;
  bool result = true;
  std::int32_t index = 0;
  for (auto& e : *list) {
    if (e->removed.load(std::memory_order_acquire)) continue;
    Hook::TCallbackIterationData<bool> data{false, &result, index++};
    e->callable(data, reinterpret_cast<UEngine*>(engine), world_context, url, pending, error);
  }
}

CallableMark mark_callables() {
  auto& h = function_hooks();
  platform::MutexLock lock(h.mutex);
  return CallableMark{g_next_callback_id.load(), h.next_id, VorlinProgram::get_program().keydown_event_count()};
}

std::size_t drop_callables_since(const CallableMark& mark) {
  std::size_t dropped = pe_pre().remove_from(mark.callback_id) + pe_post().remove_from(mark.callback_id) +
                        bind_post().remove_from(mark.callback_id) + construct_post().remove_from(mark.callback_id) +
                        load_map_pre().remove_from(mark.callback_id) + load_map_post().remove_from(mark.callback_id);
  {
    auto& h = function_hooks();
    platform::MutexLock lock(h.mutex);
    std::vector<const UFunction*> functions;
    for (auto& [function, list] : h.by_function) functions.push_back(function);
    for (const UFunction* function : functions) {
      auto next = std::make_shared<HookList>();
      std::size_t removed = 0;
      for (auto& hook : *h.by_function[function]) {
        if (hook->pre_id >= mark.hook_id) {
          h.retire(hook);
          ++removed;
        } else {
          next->push_back(hook);
        }
      }
      if (removed == 0) continue;
      dropped += removed;
      h.total.fetch_sub(removed);
      h.replace(function, std::move(next));
    }
  }
  dropped += VorlinProgram::get_program().drop_keydown_events(mark.keydown_events);
  return dropped;
}

void forget_function_hooks(const void* function) {
  auto& h = function_hooks();
  if (h.total.load(std::memory_order_acquire) == 0) return;
  platform::MutexLock lock(h.mutex);
  auto it = h.by_function.find(static_cast<const UFunction*>(function));
  if (it == h.by_function.end()) return;
  for (FunctionHook* hook : *it->second) h.retire(hook);
  h.total.fetch_sub(it->second->size());
  h.replace(it->first, nullptr);
}

std::int64_t hook_walks_of_this_thread() { return t_walking_calls; }

void abandon_hook_walks(std::int64_t back_to) {
  const std::int64_t abandoned = t_walking_calls - back_to;
  if (abandoned <= 0) return;
  t_walking_calls = back_to;
  g_walking_calls.fetch_sub(abandoned);
}

std::size_t retired_hook_lists() {
  auto& h = function_hooks();
  platform::MutexLock lock(h.mutex);
  return h.retired.size();
}

void clear_function_hooks() {
  auto& h = function_hooks();
  platform::MutexLock lock(h.mutex);
  for (auto& [function, list] : h.by_function)
    for (auto& hook : *list) hook->removed.store(true);
  h.by_function.clear();
  h.retired.clear();
  h.owned.clear();
  h.retired_hooks.clear();
  h.total.store(0);
  h.hooked_bits.store(0);
}

}  // namespace simhost

// ProcessEvent

void UObject::ProcessEvent(UFunction* function, void* params) {
  if (!function) return;
  simhost::run_pe_callbacks(simhost::pe_pre(), this, function, params);

  // The call's own frame, on the stack as the engine keeps it: a copy of the caller's parameter
  // block (plus the function's locals). The body and the hooks read their inputs here; only the
  // out-parameter records and the return-value address lead back into the caller's block, so a
  // value written into the frame itself is lost when the call returns.
  const std::size_t parms_size = function->GetParmsSize();
  const std::size_t frame_size = std::max<std::size_t>(
      {parms_size, static_cast<std::size_t>(std::max(function->GetPropertiesSize(), 0)), sizeof(void*)});
  const std::size_t alignment = std::max<std::size_t>(static_cast<std::size_t>(function->GetMinAlignment()), 16);
  auto* raw = static_cast<std::uint8_t*>(stack_alloc(frame_size + alignment));
  auto* locals =
      reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + alignment - 1) / alignment * alignment);
  if (params)
    std::memcpy(locals, params, parms_size);
  else
    std::memset(locals, 0, parms_size);
  std::memset(locals + parms_size, 0, frame_size - parms_size);

  FField* property_chain = simhost::uses_object_properties() ? reinterpret_cast<FField*>(function->GetChildren())
                                                             : function->GetChildProperties();
  FFrame frame(this, function, locals, nullptr, property_chain);
  frame.CurrentNativeFunction_ = function;
  if (params && function->HasAnyFunctionFlags(FUNC_HasOutParms)) {
    std::size_t count = 0;
    for (FProperty* p = function->GetPropertyLink(); p && p->HasAnyPropertyFlags(CPF_Parm);
         p = p->GetPropertyLinkNext())
      if (p->HasAnyPropertyFlags(CPF_OutParm)) ++count;
    auto* records = static_cast<FOutParmRec*>(stack_alloc(sizeof(FOutParmRec) * (count ? count : 1)));
    FOutParmRec** last = &frame.OutParms_;
    std::size_t used = 0;
    for (FProperty* p = function->GetPropertyLink(); p && used < count; p = p->GetPropertyLinkNext()) {
      if (!p->HasAnyPropertyFlags(CPF_OutParm)) continue;
      FOutParmRec* out =
          new (&records[used++]) FOutParmRec{p, p->ContainerPtrToValuePtr<std::uint8_t>(params), nullptr};
      *last = out;
      last = &out->NextOutParm;
    }
  }
  void* result = nullptr;
  if (params && function->GetReturnValueOffset() != 0xFFFF)
    result = static_cast<std::uint8_t*>(params) + function->GetReturnValueOffset();

  // Counted in before the list is looked up, out once nothing reads it any more.
  simhost::g_walking_calls.fetch_add(1);
  ++simhost::t_walking_calls;
  const simhost::HookList* hooks = simhost::hooks_of(function);
  UnrealScriptFunctionCallableContext context{this, frame, result};
  if (hooks)
    for (auto& h : *hooks)
      if (h->pre && !h->removed.load(std::memory_order_acquire)) h->pre(context, h->custom_data);
  function->Invoke(this, frame, result);
  if (hooks)
    for (auto& h : *hooks)
      if (h->post && !h->removed.load(std::memory_order_acquire)) h->post(context, h->custom_data);
  --simhost::t_walking_calls;
  simhost::g_walking_calls.fetch_sub(1);
  // The frame's memory is the stack's again: what is read there later is not this call's.
  std::memset(locals, simhost::kDeadFrameFill, frame_size);

  simhost::run_pe_callbacks(simhost::pe_post(), this, function, params);
}

FFrame::FFrame(UObject* object, UFunction* node, void* locals, FFrame* previous, FField* property_chain)
    : Node_(node),
      Object_(object),
      Locals_(static_cast<std::uint8_t*>(locals)),
      PreviousFrame_(previous),
      PropertyChainForCompiledIn_(property_chain) {}

FFrame::~FFrame() = default;

void* FFrame::GetParamAddress(FName name) const {
  if (!Node_) return nullptr;
  for (FProperty* p = Node_->GetPropertyLink(); p; p = p->GetPropertyLinkNext()) {
    if (p->GetFName() != name) continue;
    for (FOutParmRec* out = OutParms_; out; out = out->NextOutParm)
      if (out->Property == p) return out->PropAddr;
    return Locals_ ? p->ContainerPtrToValuePtr<void>(Locals_) : nullptr;
  }
  return nullptr;
}

// Function hooks

std::pair<int, int> UObjectGlobals::RegisterHook(UFunction* function, UnrealScriptFunctionCallable pre_callback,
                                                 UnrealScriptFunctionCallable post_callback, void* custom_data) {
  if (!function) return {0, 0};
  auto& h = simhost::function_hooks();
  platform::MutexLock lock(h.mutex);
  auto owned = std::make_unique<simhost::FunctionHook>();
  simhost::FunctionHook* hook = owned.get();
  h.owned.emplace(hook, std::move(owned));
  hook->pre_id = h.next_id++;
  hook->post_id = h.next_id++;
  hook->pre = pre_callback;
  hook->post = post_callback;
  hook->custom_data = custom_data;
  auto it = h.by_function.find(function);
  auto next = std::make_shared<simhost::HookList>(it != h.by_function.end() ? *it->second : simhost::HookList());
  next->push_back(hook);
  h.replace(function, std::move(next));
  h.total.fetch_add(1);
  return {hook->pre_id, hook->post_id};
}

void UObjectGlobals::UnregisterHook(UFunction* function, std::pair<int, int> ids) {
  auto& h = simhost::function_hooks();
  platform::MutexLock lock(h.mutex);
  auto it = h.by_function.find(function);
  if (it == h.by_function.end()) return;
  auto next = std::make_shared<simhost::HookList>();
  std::size_t removed = 0;
  for (auto& hook : *it->second) {
    if (hook->pre_id == ids.first && hook->post_id == ids.second) {
      h.retire(hook);
      ++removed;
    } else {
      next->push_back(hook);
    }
  }
  if (removed == 0) return;
  h.replace(function, std::move(next));
  h.total.fetch_sub(removed);
}

// Engine callbacks

Hook::CallbackId Hook::RegisterProcessEventPreCallback(ProcessEventCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::pe_pre(), std::move(callback), std::move(options));
}
Hook::CallbackId Hook::RegisterProcessEventPostCallback(ProcessEventCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::pe_post(), std::move(callback), std::move(options));
}
Hook::CallbackId Hook::RegisterUFunctionBindPostCallback(UFunctionBindCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::bind_post(), std::move(callback), std::move(options));
}
Hook::CallbackId Hook::RegisterStaticConstructObjectPostCallback(StaticConstructObjectCallback callback,
                                                                 FCallbackOptions options) {
  return simhost::register_in(simhost::construct_post(), std::move(callback), std::move(options));
}
Hook::CallbackId Hook::RegisterLoadMapPreCallback(LoadMapCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::load_map_pre(), std::move(callback), std::move(options));
}
Hook::CallbackId Hook::RegisterLoadMapPostCallback(LoadMapCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::load_map_post(), std::move(callback), std::move(options));
}

bool Hook::UnregisterCallback(CallbackId id) {
  return simhost::pe_pre().remove(id) || simhost::pe_post().remove(id) || simhost::bind_post().remove(id) ||
         simhost::construct_post().remove(id) || simhost::load_map_pre().remove(id) ||
         simhost::load_map_post().remove(id);
}

// Script delegates

bool FScriptDelegate::ProcessDelegate(void* params) const {
  UObject* object = Object.Get();
  if (!object || FunctionName.IsNone()) return false;
  UFunction* function = object->GetFunctionByNameInChain(FunctionName);
  if (!function) return false;
  object->ProcessEvent(function, params);
  return true;
}

std::int32_t FMulticastScriptDelegate::ProcessMulticastDelegate(void* params) const {
  // Bindings may change while the list is called.
  TArray<FScriptDelegate> copy = InvocationList;
  std::int32_t called = 0;
  for (const FScriptDelegate& d : copy) called += d.ProcessDelegate(params) ? 1 : 0;
  return called;
}
