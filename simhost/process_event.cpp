// ProcessEvent and everything that rides on it: the ProcessEvent callbacks, function hooks, the
// UFunction-bind and LoadMap callbacks, and script delegates.
//
// Registries are copy-on-write: a firing takes a snapshot of the list (one shared pointer copy
// under a short lock) and calls without any lock held, so callbacks may register and unregister
// freely, also their own entry. An entry removed meanwhile is skipped by the rest of the firing.
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sdk/hooks.h"
#include "simhost/object_system.h"
#include "simhost/property_kinds.h"

namespace simhost {
namespace {

// One registered callback. Copies of a list share the same Entry, so a removal flag set here also
// reaches snapshots that are already being walked.
template <class Callable>
struct Entry {
  std::uint64_t id;
  Callable callable;
  Hook::FCallbackOptions options;
  std::atomic<bool> removed{false};
};

// Holds the callbacks of one event. A published List is not changed again: add and remove build a
// new one and swap the pointer under mutex_. list_ is null until the first add and after clear,
// and count_ follows its size.
template <class Callable>
class Registry {
 public:
  using List = std::vector<std::shared_ptr<Entry<Callable>>>;

  void add(std::shared_ptr<Entry<Callable>> entry) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<List>(list_ ? *list_ : List());
    next->push_back(std::move(entry));
    list_ = std::move(next);
    count_.store(list_->size(), std::memory_order_release);
  }
  // Does not wait for a call already running on another thread, so whatever the callback uses must
  // stay valid until that call ends.
  bool remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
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
  void clear() {
    std::lock_guard lock(mutex_);
    if (list_)
      for (auto& e : *list_) e->removed.store(true);
    list_.reset();
    count_.store(0);
  }
  // Lets a firing skip the mutex when nothing is registered. The answer can be stale at once, so
  // callers still test the snapshot for null.
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  std::shared_ptr<const List> snapshot() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<List> list_;
  std::atomic<std::size_t> count_{0};
};

// One counter serves all the registries, so an id names one callback across them. It starts at 1,
// which leaves 0 to mean that nothing was registered.
std::atomic<std::uint64_t> g_next_callback_id{1};

// Created on first use and not freed, so it stays usable while static objects are destroyed at
// exit. The other registry accessors work the same way.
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
using HookList = std::vector<std::shared_ptr<FunctionHook>>;

// total counts the hooks of all functions, so hooks_of can return early without the mutex. The map
// and next_id are guarded by mutex.
struct FunctionHooks {
  std::mutex mutex;
  std::unordered_map<const UFunction*, std::shared_ptr<const HookList>> by_function;
  std::atomic<std::size_t> total{0};
  int next_id = 1;
};
FunctionHooks& function_hooks() {
  static auto* h = new FunctionHooks();
  return *h;
}

// ProcessEvent keeps the returned pointer for the whole call, which keeps the hooks alive even if
// they are unregistered meanwhile.
std::shared_ptr<const HookList> hooks_of(const UFunction* function) {
  auto& h = function_hooks();
  if (h.total.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard lock(h.mutex);
  auto it = h.by_function.find(function);
  return it == h.by_function.end() ? nullptr : it->second;
}

template <class Callable>
Hook::CallbackId register_in(Registry<Callable>& registry, Callable callable, Hook::FCallbackOptions options) {
  if (!callable) return 0;
  auto entry = std::make_shared<Entry<Callable>>();
  entry->id = g_next_callback_id.fetch_add(1);
  entry->callable = std::move(callable);
  entry->options = std::move(options);
  // Read before the move below leaves entry null.
  const Hook::CallbackId id = entry->id;
  registry.add(std::move(entry));
  return id;
}

constexpr std::size_t kMaxOutParms = 64;

void run_pe_callbacks(Registry<Hook::ProcessEventCallback>& registry, UObject* object, UFunction* function,
                      void* params) {
  if (registry.empty()) return;
  auto list = registry.snapshot();
  if (!list) return;
  // Counts only callbacks that run: with three entries and the second removed, the others get 0
  // and 1.
  std::int32_t index = 0;
  for (auto& e : *list) {
    if (e->removed.load(std::memory_order_acquire)) continue;
    Hook::TCallbackIterationData<void> data{index++};
    e->callable(data, object, function, params);
  }
}

}  // namespace

void notify_function_bound(UFunction* function) {
  auto& registry = bind_post();
  if (registry.empty()) return;
  auto list = registry.snapshot();
  if (!list) return;
  std::int32_t index = 0;
  for (auto& e : *list) {
    if (e->removed.load(std::memory_order_acquire)) continue;
    Hook::TCallbackIterationData<void> data{index++};
    e->callable(data, function);
  }
}

void run_load_map_callbacks(bool pre, UObject* engine, FWorldContext& world_context, FURL& url, FString& error) {
  auto& registry = pre ? load_map_pre() : load_map_post();
  auto list = registry.snapshot();
  if (!list) return;
  bool result = true;
  std::int32_t index = 0;
  for (auto& e : *list) {
    if (e->removed.load(std::memory_order_acquire)) continue;
    Hook::TCallbackIterationData<bool> data{false, &result, index++};
    e->callable(data, reinterpret_cast<UEngine*>(engine), world_context, url, nullptr, error);
  }
}

void clear_function_hooks() {
  auto& h = function_hooks();
  std::lock_guard lock(h.mutex);
  // A ProcessEvent in progress holds its own reference to a list, so the hooks must be marked as
  // well as dropped. next_id is kept, so new hooks do not reuse the old ids.
  for (auto& [function, list] : h.by_function)
    for (auto& hook : *list) hook->removed.store(true);
  h.by_function.clear();
  h.total.store(0);
}

}  // namespace simhost

// ProcessEvent

void UObject::ProcessEvent(UFunction* function, void* params) {
  // A call runs in this order: pre callbacks, pre hooks, the function, post hooks, post callbacks.
  // A null function ends it before any of them.
  if (!function) return;
  simhost::run_pe_callbacks(simhost::pe_pre(), this, function, params);

  FFrame frame(this, function, params, nullptr, function->GetChildProperties());
  frame.CurrentNativeFunction_ = function;
  // Out-parameters are reached through their records, pointing into the parameter block.
  alignas(FOutParmRec) unsigned char record_storage[sizeof(FOutParmRec) * simhost::kMaxOutParms];
  // The records live on this call's stack, so a hook must not keep the frame or its OutParms_
  // after it returns.
  auto* records = reinterpret_cast<FOutParmRec*>(record_storage);
  if (params && function->HasAnyFunctionFlags(FUNC_HasOutParms)) {
    // last points at the link to fill next, so the records keep property order. With parameters A,
    // B and C, where B and C are out, OutParms_ leads to B, then C, then null.
    FOutParmRec** last = &frame.OutParms_;
    std::size_t used = 0;
    for (FProperty* p = function->GetPropertyLink(); p && used < simhost::kMaxOutParms; p = p->GetPropertyLinkNext()) {
      // Stopping here relies on parameters standing before other properties in the link.
      if (!p->HasAnyPropertyFlags(CPF_Parm)) break;
      if (!p->HasAnyPropertyFlags(CPF_OutParm)) continue;
      FOutParmRec* out =
          new (&records[used++]) FOutParmRec{p, p->ContainerPtrToValuePtr<std::uint8_t>(params), nullptr};
      *last = out;
      last = &out->NextOutParm;
    }
  }
  void* result = nullptr;
  // Offset 0xFFFF means there is no return value. result is then null, as it is when params is
  // null, so a hook must test it before use.
  if (params && function->GetReturnValueOffset() != 0xFFFF)
    result = static_cast<std::uint8_t*>(params) + function->GetReturnValueOffset();

  // Taken once for both loops, after the pre callbacks. A hook that a pre callback registers joins
  // this call; one registered by a hook or by the function itself waits for the next call. A hook
  // removed during the function does not get its post call, even if its pre part ran.
  auto hooks = simhost::hooks_of(function);
  UnrealScriptFunctionCallableContext context{this, frame, result};
  if (hooks)
    for (auto& h : *hooks)
      if (h->pre && !h->removed.load(std::memory_order_acquire)) h->pre(context, h->custom_data);
  function->Invoke(this, frame, result);
  if (hooks)
    for (auto& h : *hooks)
      if (h->post && !h->removed.load(std::memory_order_acquire)) h->post(context, h->custom_data);

  simhost::run_pe_callbacks(simhost::pe_post(), this, function, params);
}

// Stores the given pointers without copying the data, so the parameter block must outlive the
// frame.
FFrame::FFrame(UObject* object, UFunction* node, void* locals, FFrame* previous, FField* property_chain)
    : Node_(node),
      Object_(object),
      Locals_(static_cast<std::uint8_t*>(locals)),
      PreviousFrame_(previous),
      PropertyChainForCompiledIn_(property_chain) {}

FFrame::~FFrame() = default;

// Walks the whole property link, not just the parameters. An out-parameter record takes precedence
// over Locals_, because its value may lie outside this frame's block. An unknown name gives null.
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
  std::lock_guard lock(h.mutex);
  auto hook = std::make_shared<simhost::FunctionHook>();
  // Each hook takes two ids: the first gets {1, 2}, the next {3, 4}, so {0, 0} is free to report a
  // null function. Either callback may be null, and ProcessEvent then skips that half. custom_data
  // is passed on as a bare pointer and must stay valid as long as the hook can run.
  hook->pre_id = h.next_id++;
  hook->post_id = h.next_id++;
  hook->pre = pre_callback;
  hook->post = post_callback;
  hook->custom_data = custom_data;
  auto& slot = h.by_function[function];
  auto next = std::make_shared<simhost::HookList>(slot ? *slot : simhost::HookList());
  next->push_back(hook);
  slot = std::move(next);
  h.total.fetch_add(1);
  return {hook->pre_id, hook->post_id};
}

void UObjectGlobals::UnregisterHook(UFunction* function, std::pair<int, int> ids) {
  auto& h = simhost::function_hooks();
  std::lock_guard lock(h.mutex);
  auto it = h.by_function.find(function);
  if (it == h.by_function.end()) return;
  auto next = std::make_shared<simhost::HookList>();
  std::size_t removed = 0;
  for (auto& hook : *it->second) {
    // Both ids must match, so a caller has to keep the whole pair from RegisterHook.
    if (hook->pre_id == ids.first && hook->post_id == ids.second) {
      hook->removed.store(true);
      ++removed;
    } else {
      next->push_back(hook);
    }
  }
  // Erasing the key keeps empty lists out of the map.
  if (next->empty())
    h.by_function.erase(it);
  else
    it->second = std::move(next);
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
Hook::CallbackId Hook::RegisterLoadMapPreCallback(LoadMapCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::load_map_pre(), std::move(callback), std::move(options));
}
Hook::CallbackId Hook::RegisterLoadMapPostCallback(LoadMapCallback callback, FCallbackOptions options) {
  return simhost::register_in(simhost::load_map_post(), std::move(callback), std::move(options));
}

bool Hook::UnregisterCallback(CallbackId id) {
  // The search stops at the first registry that held the id; an unknown id gives false. Ids from
  // RegisterHook come from a separate counter and must not be passed here, since the same number
  // may name an unrelated callback.
  return simhost::pe_pre().remove(id) || simhost::pe_post().remove(id) || simhost::bind_post().remove(id) ||
         simhost::load_map_pre().remove(id) || simhost::load_map_post().remove(id);
}

// Script delegates

bool FScriptDelegate::ProcessDelegate(void* params) const {
  UObject* object = Object.Get();
  if (!object || FunctionName.IsNone()) return false;
  // The name is looked up on each call, so the binding holds no function pointer. Returning true
  // means ProcessEvent was called, not that the function succeeded.
  UFunction* function = object->GetFunctionByNameInChain(FunctionName);
  if (!function) return false;
  object->ProcessEvent(function, params);
  return true;
}

std::int32_t FMulticastScriptDelegate::ProcessMulticastDelegate(void* params) const {
  // Bindings may change while the list is called.
  TArray<FScriptDelegate> copy = InvocationList;
  // The bindings share one params block, so what one writes the next one sees. With three
  // bindings, one of them unresolved, the result is 2.
  std::int32_t called = 0;
  for (const FScriptDelegate& d : copy) called += d.ProcessDelegate(params) ? 1 : 0;
  return called;
}
