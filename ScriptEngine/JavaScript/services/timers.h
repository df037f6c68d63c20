#pragma once
// setTimeout / setInterval and the tick phase that fires them.
#include <quickjs.h>

#include <cstdint>
#include <vector>

#include "runtime/js_value.h"
#include "runtime/mutex.h"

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
  bool cleared = false;  // a script cleared it (a one-shot is also cancelled when it is collected)
  bool waited = false;   // due in the last tick, which could not afford it: it goes first in the next
};

// The engine's timers.
struct Timers {
  Mutex lock;
  std::vector<TimerEntry> entries GUARDED_BY(lock);
  std::int32_t next_id GUARDED_BY(lock) = 1;
};

// Schedules callback after delay_ms (repeating every delay_ms when repeat); returns its id.
std::int32_t add_timer(JSMod& engine, JSContext* ctx, JSValueConst callback, double delay_ms, bool repeat);
// Tick phase: runs the timers that are due.
void process_timers(JSMod& engine);
// The engine's stop: every timer goes, unrun.
void release_timers(JSMod& engine);
// Calls one timer callback and counts the outcome against the Timer breaker.
bool run_timer_callback(JSMod& engine, JSValueConst callback);

JSValue js_set_timeout(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_set_interval(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
// Either cancels either kind of timer.
JSValue js_clear_timeout(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_clear_interval(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
