#pragma once
// Calls of network functions, queued by scripts for the game thread.
//
// The engine replicates a network function (FUNC_Net) from the game thread only, so CallFunction
// does not call one on the script thread: it packs the parameters and hands the call over,
//
//   if (setup_game_thread_dispatcher(engine)) {
//     enqueue_rpc_call(engine, object, function, std::move(block));  // the block is the queue's now
//     return JS_TRUE;                                                 // nothing comes back
//   }
//
// and a ProcessEvent pre-callback of the queue's own runs the calls on the game thread, in order of
// arrival, at the start of its next ProcessEvent call. Each call runs only when its object and its
// function are still the live objects of their slots (is_object_live); either way its parameter
// block is then released with every string and value it holds (ParameterBlock), on the game
// thread.
#include <vector>

#include "objects/parameter_block.h"
#include "objects/uobject_wrapper.h"
#include "runtime/mutex.h"

class UObject;
class UFunction;

namespace JSScript {

class JSMod;

// The object and function are kept by identity: memory the game frees before the call runs may by
// then hold another object.
struct QueuedRpcCall {
  ObjectIdentity object;
  ObjectIdentity function;
  ParameterBlock parameters;
};

// The network calls waiting for the game thread.
struct RpcQueue {
  Mutex lock;
  std::vector<QueuedRpcCall> calls GUARDED_BY(lock);
  bool registered = false;  // the queue's ProcessEvent pre-callback
};

// Registers the queue's ProcessEvent pre-callback (once per process: the host keeps it across
// engine restarts) and sets rpc_queue.registered. Does nothing once the flag is set. Returns
// the flag; false when the host refused, and the next network call tries again.
bool setup_game_thread_dispatcher(JSMod& engine);

// Event-loop thread: queues the call, which owns its parameter block (and the block's strings)
// from now on. Warns while more than kRpcQueueDepthWarning calls wait.
void enqueue_rpc_call(JSMod& engine, UObject* object, UFunction* function, ParameterBlock parameters);

// Game thread: runs every call queued before it (the pre-callback's body).
void drain_rpc_queue(JSMod& engine);

// Gives a call's parameter block back to the engine: every string it holds, and every other value
// through its parameter's property while the function (which owns those properties) is still
// live. Used after the call and for calls that stop drops unrun.
void release_queued_call(QueuedRpcCall& call) noexcept;

// The engine's stop: the calls still queued are dropped unrun, their blocks released.
void release_rpc_queue(JSMod& engine);

}  // namespace JSScript
