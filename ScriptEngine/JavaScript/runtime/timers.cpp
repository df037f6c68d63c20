/*
 * The tick's entry point for timers, which needs a script context.
 */
#include "runtime/timers.h"

#include "runtime/js_mod.h"

namespace JSScript {

void process_timers(JSMod& engine) {
  if (!engine.context) return;
}

}  // namespace JSScript
