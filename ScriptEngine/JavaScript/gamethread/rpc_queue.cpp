#include "gamethread/rpc_queue.h"

#include "runtime/js_mod.h"

namespace JSScript {

void register_rpc_dispatcher(JSMod& engine) {
  if (engine.rpc_dispatcher_registered) return;
  engine.rpc_dispatcher_registered = true;
}

}  // namespace JSScript
