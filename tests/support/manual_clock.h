#pragma once
// A clock for the execution budget that stands still until the test moves it: what a budget cuts
// short is then decided by the test, not by how fast or how busy the machine is. Scripts move it
// with advanceClock(ms) once it is offered to their context.
#include <quickjs.h>

#include <atomic>
#include <cstdint>

#include "runtime/budget.h"

namespace testsupport {

class ManualClock {
 public:
  ManualClock() {
    now_us_.store(kStart);
    JSScript::set_budget_clock(&now_us);
  }
  ~ManualClock() { JSScript::set_budget_clock(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  static void advance_ms(double ms) { now_us_.fetch_add(static_cast<std::int64_t>(ms * 1000.0)); }

  // Offers the global advanceClock(ms) to the context's scripts.
  static void offer_to(JSContext* ctx) {
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "advanceClock", JS_NewCFunction(ctx, advance_from_script, "advanceClock", 1));
    JS_FreeValue(ctx, global);
  }

 private:
  // Far from zero, so that no deadline computed from it is mistaken for "none".
  static constexpr std::int64_t kStart = 1'000'000'000;

  static std::int64_t now_us() { return now_us_.load(); }
  static JSValue advance_from_script(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    double ms = 0;
    if (argc > 0 && JS_ToFloat64(ctx, &ms, argv[0]) != 0) return JS_EXCEPTION;
    advance_ms(ms);
    return JS_UNDEFINED;
  }

  static inline std::atomic<std::int64_t> now_us_{kStart};
};

}  // namespace testsupport
