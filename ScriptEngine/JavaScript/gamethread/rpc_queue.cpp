#include "gamethread/rpc_queue.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "gamethread/dispatcher.h"
#include "host/host_callbacks.h"
#include "objects/uobject_wrapper.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "sdk/seh.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// The function's path name for the log, "<unknown>" when there is none. Only a live function is
// asked: the memory of one that is gone may hold anything by now.
std::wstring function_name(const ObjectIdentity& function) {
  std::wstring name;
  if (is_identity_live(function)) {
    try {
      name = function.object->GetPathName(nullptr);
    } catch (...) {
      name.clear();
    }
  }
  return name.empty() ? L"<unknown>" : name;
}

void run_call(QueuedRpcCall& call) {
  const bool live = is_identity_live(call.object) && is_identity_live(call.function);
  const std::wstring name = function_name(call.function);
  if (!live) {
    log_error(L"Game thread RPC: stale UObject/UFunction pointer, skipping call (function={})\n", name);
    return;
  }
  log_normal(L"Executing queued RPC call on game thread (function={})\n", name);
  if (!Seh::SafeProcessEvent(call.object.object, static_cast<UFunction*>(call.function.object), call.parameters.data()))
    log_error(L"Game thread ProcessEvent CRASHED (SEH 0x{:08X})\n", Seh::GetLastSehCode());
}

// The host's ProcessEvent pre-callback, on the game thread.
void drain_rpc_callback(Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) {
  host_callback({L"Game thread RPC dispatcher exception: {}\n", L"Game thread RPC dispatcher unknown exception\n"},
                [](JSMod& engine) {
                  if (!on_event_loop_thread(engine)) drain_rpc_queue(engine);
                });
}

}  // namespace

bool setup_game_thread_dispatcher(JSMod& engine) {
  if (engine.rpc_queue.registered) return true;
  log_normal(L"Setting up game thread dispatcher for RPC calls...\n");
  engine.rpc_queue.registered =
      register_process_event_pre_callback(HostCallback::rpc_dispatcher, L"GameThreadRpcDispatcher", drain_rpc_callback);
  if (engine.rpc_queue.registered)
    log_normal(L"Game thread dispatcher registered successfully\n");
  else
    log_warning(
        L"Game thread dispatcher failed to register, net functions will call ProcessEvent "
        L"directly\n");
  return engine.rpc_queue.registered;
}

void enqueue_rpc_call(JSMod& engine, UObject* object, UFunction* function, ParameterBlock parameters) {
  std::size_t depth = 0;
  {
    MutexLock lock(engine.rpc_queue.lock);
    engine.rpc_queue.calls.push_back(QueuedRpcCall{identity_of(object), identity_of(function), std::move(parameters)});
    depth = engine.rpc_queue.calls.size();
  }
  if (depth > kRpcQueueDepthWarning) log_warning(L"Game thread RPC queue depth is high: {}\n", depth);
}

void drain_rpc_queue(JSMod& engine) {
  std::vector<QueuedRpcCall> batch;
  {
    MutexLock lock(engine.rpc_queue.lock);
    if (engine.rpc_queue.calls.empty()) return;
    batch.swap(engine.rpc_queue.calls);
  }
  if (batch.size() > 1) log_warning(L"Draining {} queued game thread RPC calls\n", batch.size());
  for (QueuedRpcCall& call : batch) {
    try {
      run_call(call);
    } catch (...) {
      log_error(L"Game thread RPC single call exception\n");
    }
    // On the game thread, right after the call: what its parameters hold now goes back to the engine.
    release_queued_call(call);
  }
}

void release_queued_call(QueuedRpcCall& call) noexcept {
  // A function that is gone took its properties along: the values they described cannot be taken
  // apart any more (their storage is lost, which beats reading freed descriptors); the strings,
  // found by their slots alone, are still freed.
  if (call.parameters && !is_identity_live(call.function)) call.parameters.forget_value_slots();
  call.parameters.release();
}

void release_rpc_queue(JSMod& engine) {
  // Queued calls give their parameter blocks back to the engine's allocator outside the lock.
  std::vector<QueuedRpcCall> calls;
  {
    MutexLock lock(engine.rpc_queue.lock);
    calls.swap(engine.rpc_queue.calls);
  }
  for (QueuedRpcCall& call : calls) release_queued_call(call);
}

}  // namespace JSScript
