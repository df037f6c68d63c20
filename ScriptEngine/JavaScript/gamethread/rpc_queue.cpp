#include "gamethread/rpc_queue.h"

#include "runtime/js_mod.h"

namespace JSScript {

void register_rpc_dispatcher(JSMod& engine) {
  if (engine.rpc_dispatcher_registered) return;
  // The pre-callback comes with the queue; until then nothing is registered and the flag says so.
}

}  // namespace JSScript
