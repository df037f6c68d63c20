#pragma once
// setTimeout / setInterval and the tick phase that fires them.
#include <cstdint>

#include "runtime/js_value.h"

namespace JSScript {

class JSMod;

struct TimerEntry {
  JSContext* context = nullptr;  // null once the callback has been released
  OwnedValue callback;
  std::int32_t id = 0;
  double due = 0.0;       // steady-clock seconds
  double interval = 0.0;  // seconds; 0 for a one-shot timer
  bool repeat = false;
  bool cancelled = false;
  bool running = false;
};

// Tick phase: runs the timers that are due.
void process_timers(JSMod& engine);

}  // namespace JSScript
