#pragma once
// The execution budget: a deadline on the steady clock that the runtime's interrupt handler
// enforces while script code runs.
#include <quickjs.h>

#include <cstdint>

namespace JSScript {

class JSMod;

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
void arm_budget(JSMod& engine, double milliseconds);
void arm_default_budget(JSMod& engine);
void disarm_budget(JSMod& engine);
// True when the budget is armed and its deadline has passed.
bool budget_spent(const JSMod& engine);
BudgetState save_budget(const JSMod& engine);
void restore_budget(JSMod& engine, const BudgetState& state);
int interrupt_handler(JSRuntime* runtime, void* engine);

}  // namespace JSScript

extern "C" {
// The engine asks the interrupt handler once every so many steps of script code. This starts that
// count afresh, so that script code started now runs a while before the budget is consulted again
// (engine_recovery.c, which reaches the engine's inside).
void ostrel_engine_defer_interrupt_check(JSContext* ctx);
}

namespace JSScript {
// Global __withExecBudget(budgetMs, callback): runs callback under a budget of its own.
JSValue js_with_exec_budget(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
}  // namespace JSScript
