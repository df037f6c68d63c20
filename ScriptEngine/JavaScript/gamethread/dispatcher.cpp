#include "gamethread/dispatcher.h"

#include "runtime/js_mod.h"

namespace JSScript {

void register_umg_dispatcher(JSMod& engine) {
  if (engine.umg_dispatcher_registered) return;
  // The pre-callback comes with the dispatcher's queue; until then nothing is registered and the
  // flag says so.
}

}  // namespace JSScript
