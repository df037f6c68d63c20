#include "gamethread/dispatcher.h"

#include "runtime/js_mod.h"

namespace JSScript {

void register_umg_dispatcher(JSMod& engine) {
  if (engine.umg_dispatcher_registered) return;
  engine.umg_dispatcher_registered = true;
}

}  // namespace JSScript
