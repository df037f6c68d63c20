#pragma once
// The execution budget: a deadline on the steady clock that the runtime's interrupt handler
// enforces while script code runs.
#include <quickjs.h>

#include <atomic>
#include <cstdint>

#include "runtime/limits.h"

namespace JSScript {

// The engine's execution budget: while armed, script code running past the deadline is interrupted.
// The job pump's own limits are kept beside it.
struct ExecutionBudget {
  std::atomic<bool> armed{false};
  std::atomic<std::int64_t> deadline_us{0};
  std::uint32_t max_jobs_per_tick = kMaxJobsPerTick;
  double job_time_budget_ms = kDefaultJobBudgetMs;  // also the default budget of a tick's code
};

struct BudgetState {
  bool armed = false;
  std::int64_t deadline_us = 0;
};

// Every deadline is read on one clock: the steady clock, unless another was put in its place.
// Tests put a clock there that moves only when they move it, so that what a budget cuts short
// never depends on the speed of the machine. Process-wide; null restores the steady clock.
using BudgetClock = std::int64_t (*)();
void set_budget_clock(BudgetClock clock);
std::int64_t budget_now_us();
// The deadline milliseconds from now: a span under a microsecond is 1 ms; a span past the end of
// the clock's range is the largest deadline (it never comes).
std::int64_t budget_deadline_after(double milliseconds);
void arm_budget(ExecutionBudget& budget, double milliseconds);
void arm_default_budget(ExecutionBudget& budget);
void disarm_budget(ExecutionBudget& budget);
// True when the budget is armed and its deadline has passed.
bool budget_spent(const ExecutionBudget& budget);
BudgetState save_budget(const ExecutionBudget& budget);
void restore_budget(ExecutionBudget& budget, const BudgetState& state);

// The runtime's interrupt handler: asks the runtime state's budget (opaque is the RuntimeState).
int interrupt_handler(JSRuntime* runtime, void* opaque);

// Global __withExecBudget(budgetMs, callback): runs callback under a budget of its own.
JSValue js_with_exec_budget(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript

extern "C" {
// The engine asks the interrupt handler once every so many steps of script code. This starts that
// count afresh, so that script code started now runs a while before the budget is consulted again
// (engine_recovery.c, which reaches the engine's inside).
void ostrel_engine_defer_interrupt_check(JSContext* ctx);
}
