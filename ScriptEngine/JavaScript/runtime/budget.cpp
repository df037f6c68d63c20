#include "runtime/budget.h"

#include "platform/clock.h"
#include "runtime/js_mod.h"

namespace JSScript {

std::int64_t budget_now_us() { return static_cast<std::int64_t>(static_cast<double>(platform::steady_ns()) / 1e9 * 1e6); }

void arm_budget(JSMod& engine, double milliseconds) {
  auto span = static_cast<std::int64_t>(milliseconds * 1000.0);
  if (span <= 0) span = 1000;
  // Deadline first: the handler must never see an armed budget with a stale deadline.
  engine.budget_deadline_us.exchange(budget_now_us() + span);
  engine.budget_armed.exchange(true);
}

void arm_default_budget(JSMod& engine) { arm_budget(engine, engine.job_time_budget_ms); }

void disarm_budget(JSMod& engine) {
  engine.budget_armed.exchange(false);
  engine.budget_deadline_us.exchange(0);
}

BudgetState save_budget(const JSMod& engine) { return {engine.budget_armed.load(), engine.budget_deadline_us.load()}; }

void restore_budget(JSMod& engine, const BudgetState& state) {
  engine.budget_deadline_us.exchange(state.deadline_us);
  engine.budget_armed.exchange(state.armed);
}

int interrupt_handler(JSRuntime*, void* opaque) {
  auto* engine = static_cast<JSMod*>(opaque);
  if (!engine || !engine->budget_armed.load(std::memory_order_relaxed)) return 0;
  std::int64_t deadline = engine->budget_deadline_us.load(std::memory_order_relaxed);
  if (deadline <= 0) return 0;
  return budget_now_us() >= deadline ? 1 : 0;
}

}  // namespace JSScript
