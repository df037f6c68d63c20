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

std::int64_t budget_now_us();
void arm_budget(JSMod& engine, double milliseconds);
void arm_default_budget(JSMod& engine);
void disarm_budget(JSMod& engine);
BudgetState save_budget(const JSMod& engine);
void restore_budget(JSMod& engine, const BudgetState& state);
int interrupt_handler(JSRuntime* runtime, void* engine);

}  // namespace JSScript

namespace JSScript {
// Global __withExecBudget(budgetMs, callback): runs callback under a budget of its own.
JSValue js_with_exec_budget(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
}  // namespace JSScript
