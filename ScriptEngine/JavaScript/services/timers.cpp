#include "services/timers.h"

#include <algorithm>
#include <vector>

#include "engine/js_mod.h"
#include "platform/clock.h"
#include "runtime/breaker.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"

namespace JSScript {
namespace {

double now_seconds() { return static_cast<double>(platform::steady_ns()) / 1e9; }

// The entry with the id, or end. The list is in id order: ids only grow, entries are appended and
// removal keeps the order.
std::vector<TimerEntry>::iterator find_timer(std::vector<TimerEntry>& timers, std::int32_t id) {
  auto it = std::lower_bound(timers.begin(), timers.end(), id,
                             [](const TimerEntry& t, std::int32_t wanted) { return t.id < wanted; });
  return it != timers.end() && it->id == id ? it : timers.end();
}

struct TimerKind {
  const char* name;
  const char* arity_error;
  const char* delay_error;
  double minimum_ms;
  bool repeat;
};

constexpr TimerKind kTimeout{"setTimeout", "setTimeout requires 2 arguments: callback, delay",
                             "Second argument must be a number (delay in ms)", 0.0, false};
constexpr TimerKind kInterval{"setInterval", "setInterval requires 2 arguments: callback, interval",
                              "Second argument must be a number (interval in ms)", kMinIntervalMs, true};

JSValue schedule(JSContext* ctx, int argc, JSValueConst* argv, const TimerKind& kind) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "%s", kind.arity_error);
  if (!JS_IsFunction(ctx, argv[0])) return JS_ThrowTypeError(ctx, "First argument must be a callback function");
  double delay = 0;
  if (JS_ToFloat64(ctx, &delay, argv[1]) != 0) return conversion_failure(ctx, kind.delay_error);
  // NaN stays NaN: such a timer is due at once (and, repeating, on every tick).
  if (delay < kind.minimum_ms) delay = kind.minimum_ms;
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  if (is_subsystem_open(engine->breakers, FaultSubsystem::Timer))
    return JS_ThrowInternalError(ctx, "Timer subsystem disabled by circuit breaker");
  bool full = false;
  {
    MutexLock lock(engine->timers.lock);
    full = at_registration_limit(engine->timers.entries.size());
  }
  if (full) return throw_registration_limit(ctx, kind.name);
  return JS_NewInt32(ctx, add_timer(*engine, ctx, argv[0], delay, kind.repeat));
}

// clearTimeout and clearInterval alike: either cancels either kind.
JSValue clear_timer(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  std::int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) != 0) return drop_catchable_exception(ctx) ? JS_UNDEFINED : JS_EXCEPTION;
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_UNDEFINED;
  MutexLock lock(engine->timers.lock);
  auto it = find_timer(engine->timers.entries, id);
  if (it != engine->timers.entries.end()) {
    it->cancelled = true;
    it->cleared = true;  // also when collected in this pass: it must not go back to the schedule
  }
  return JS_UNDEFINED;
}

}  // namespace

std::int32_t add_timer(JSMod& engine, JSContext* ctx, JSValueConst callback, double delay_ms, bool repeat) {
  MutexLock lock(engine.timers.lock);
  const std::int32_t id = engine.timers.next_id++;
  const double d = delay_ms / 1000.0;
  TimerEntry entry;
  entry.context = ctx;
  entry.callback = OwnedValue::dup(ctx, callback);
  entry.id = id;
  entry.due = now_seconds() + d;
  entry.interval = repeat ? d : 0.0;
  entry.repeat = repeat;
  engine.timers.entries.push_back(std::move(entry));
  return id;
}

bool run_timer_callback(JSMod& engine, JSValueConst callback) {
  return run_script_callback(engine, engine.context, {FaultSubsystem::Timer, "TimerCallback"}, callback);
}

void process_timers(JSMod& engine) {
  if (!engine.context) return;
  {
    // Most ticks have no timer at all; they need neither the clock nor the breaker.
    MutexLock lock(engine.timers.lock);
    if (engine.timers.entries.empty()) return;
  }
  if (is_subsystem_open(engine.breakers, FaultSubsystem::Timer)) {
    MutexLock lock(engine.timers.lock);
    for (auto& t : engine.timers.entries) t.cancelled = true;
  }

  // Only ids are collected: a pass may collect far more timers than the tick's budget affords, and
  // taking them must cost next to nothing.
  struct Due {
    std::int32_t id;
    double due;  // when it was due: a timer the tick could not afford is due again at once
    bool waited;
  };
  std::vector<Due> batch;
  const double now = now_seconds();
  bool any_waited = false;
  {
    MutexLock lock(engine.timers.lock);
    for (auto& t : engine.timers.entries) {
      if (t.cancelled || t.running || t.due > now) continue;
      batch.push_back({t.id, t.due, t.waited});
      any_waited |= t.waited;
      t.waited = false;
      t.running = true;
      if (t.repeat)
        t.due = now + t.interval;  // from now: a late interval does not catch up
      else
        t.cancelled = true;
    }
  }
  // Timers the last tick could not afford go first: callbacks that spend every tick's budget
  // must not keep the timers behind them in the list waiting for good.
  if (any_waited) std::stable_partition(batch.begin(), batch.end(), [](const Due& d) { return d.waited; });

  std::size_t next = 0;
  for (; next < batch.size(); ++next) {
    // Once the tick's budget is spent, what has not started waits for the next tick: a callback
    // started now would only be interrupted, and would count as a failure it did not make. The
    // first one always starts, so that timers make progress whatever the phases before them took.
    if (next > 0 && budget_spent(engine.budget)) break;
    OwnedValue callback;
    {
      // The entry keeps its callback until the end of the pass, even when cleared meanwhile.
      MutexLock lock(engine.timers.lock);
      auto it = find_timer(engine.timers.entries, batch[next].id);
      if (it == engine.timers.entries.end() || !it->context) continue;
      callback = OwnedValue::dup(it->context, it->callback.get());
    }
    // The callback gets to its first instruction: the engine does not ask the budget again before
    // it has run a while.
    ostrel_engine_defer_interrupt_check(engine.context);
    run_timer_callback(engine, callback.get());
    callback.reset();
    MutexLock lock(engine.timers.lock);
    auto it = find_timer(engine.timers.entries, batch[next].id);
    if (it != engine.timers.entries.end()) it->running = false;
  }
  if (next < batch.size()) {
    MutexLock lock(engine.timers.lock);
    for (; next < batch.size(); ++next) {
      auto it = find_timer(engine.timers.entries, batch[next].id);
      if (it == engine.timers.entries.end()) continue;
      it->running = false;
      if (it->cleared) continue;  // cleared in this pass: stays cancelled
      it->cancelled = false;      // a one-shot is pending again
      it->due = batch[next].due;
      it->waited = true;
    }
  }

  MutexLock lock(engine.timers.lock);
  for (auto& t : engine.timers.entries)
    if (t.cancelled && t.context) {
      t.callback.reset();
      t.context = nullptr;
    }
  engine.timers.entries.erase(std::remove_if(engine.timers.entries.begin(), engine.timers.entries.end(),
                                             [](const TimerEntry& t) { return t.cancelled; }),
                              engine.timers.entries.end());
}

JSValue js_set_timeout(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "setTimeout"}, [&] { return schedule(ctx, argc, argv, kTimeout); });
}

JSValue js_set_interval(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "setInterval"}, [&] { return schedule(ctx, argc, argv, kInterval); });
}

JSValue js_clear_timeout(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "clearTimeout"}, [&] { return clear_timer(ctx, argc, argv); });
}

JSValue js_clear_interval(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "clearInterval"}, [&] { return clear_timer(ctx, argc, argv); });
}

void release_timers(JSMod& engine) {
  std::vector<TimerEntry> released;  // their callbacks are freed outside the lock
  MutexLock lock(engine.timers.lock);
  released.swap(engine.timers.entries);
}

}  // namespace JSScript
