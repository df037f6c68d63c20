#include "runtime/budget.h"

#include <atomic>
#include <limits>

#include "platform/clock.h"
#include "runtime/engine_recovery.h"
#include "runtime/fault_isolation.h"
#include "runtime/runtime_state.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"

namespace JSScript {

namespace {

std::int64_t steady_clock_us() {
  return static_cast<std::int64_t>(static_cast<double>(platform::steady_ns()) / 1e9 * 1e6);
}

std::atomic<BudgetClock> g_budget_clock{steady_clock_us};

}  // namespace

void set_budget_clock(BudgetClock clock) { g_budget_clock.store(clock ? clock : steady_clock_us); }

std::int64_t budget_now_us() { return g_budget_clock.load(std::memory_order_relaxed)(); }

std::int64_t budget_deadline_after(double milliseconds) {
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t now = budget_now_us();
  const double span = milliseconds * 1000.0;
  // A span that truncates to nothing (also NaN, zero and below) is one millisecond. One too large
  // for the clock's range (also infinity) is the latest deadline there is, which never comes:
  // 9e18 µs is below the largest 64-bit value, so the conversion below is always defined.
  if (!(span >= 1.0)) return now + 1000;
  if (span >= 9.0e18) return kLatest;
  const auto whole = static_cast<std::int64_t>(span);
  return whole > kLatest - now ? kLatest : now + whole;
}

void arm_budget(ExecutionBudget& budget, double milliseconds) {
  // Deadline first: the handler must never see an armed budget with a stale deadline.
  budget.deadline_us.exchange(budget_deadline_after(milliseconds));
  budget.armed.exchange(true);
}

void arm_default_budget(ExecutionBudget& budget) { arm_budget(budget, budget.job_time_budget_ms); }

void disarm_budget(ExecutionBudget& budget) {
  budget.armed.exchange(false);
  budget.deadline_us.exchange(0);
}

bool budget_spent(const ExecutionBudget& budget) {
  return budget.armed.load() && budget_now_us() >= budget.deadline_us.load();
}

BudgetState save_budget(const ExecutionBudget& budget) { return {budget.armed.load(), budget.deadline_us.load()}; }

void restore_budget(ExecutionBudget& budget, const BudgetState& state) {
  budget.deadline_us.exchange(state.deadline_us);
  budget.armed.exchange(state.armed);
}

int interrupt_handler(JSRuntime*, void* opaque) {
  auto* state = static_cast<RuntimeState*>(opaque);
  if (!state || !state->budget.armed.load()) return 0;
  const std::int64_t deadline = state->budget.deadline_us.load();
  if (deadline <= 0) return 0;
  if (budget_now_us() < deadline) return 0;
  // Which module's top-level code is stopped, while its frames are still there to say.
  char name[1024];
  if (state->context && state->interrupted_module_body.empty() &&
      ostrel_running_module_body(state->context, name, sizeof name))
    state->interrupted_module_body = name;
  return 1;
}

namespace {

JSValue with_exec_budget(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "__withExecBudget requires 2 arguments: budgetMs, callback");
  double budget_ms = 0;
  if (JS_ToFloat64(ctx, &budget_ms, argv[0]) != 0)
    return conversion_failure(ctx, "First argument must be a number (budgetMs)");
  if (!JS_IsFunction(ctx, argv[1])) return JS_ThrowTypeError(ctx, "Second argument must be a callback function");
  RuntimeState* state = runtime_state_or_throw(ctx);
  if (!state) return JS_EXCEPTION;

  const BudgetState saved = save_budget(state->budget);
  if (budget_ms > 0)
    arm_budget(state->budget, budget_ms);
  else
    disarm_budget(state->budget);  // 0, negative or NaN: no deadline at all
  // The callback may free its own registration; hold a reference while it runs.
  JSValue callback = JS_DupValue(ctx, argv[1]);
  JSValue result = JS_UNDEFINED;
  const bool returned = guarded_call(ctx, callback, JS_UNDEFINED, 0, nullptr, &result);
  JS_FreeValue(ctx, callback);
  restore_budget(state->budget, saved);
  if (!returned) return JS_ThrowInternalError(ctx, "__withExecBudget failed due to exception");
  return result;
}

}  // namespace

JSValue js_with_exec_budget(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "__withExecBudget"}, [&] { return with_exec_budget(ctx, argc, argv); });
}

}  // namespace JSScript
