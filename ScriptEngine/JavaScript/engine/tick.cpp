// The engine's tick: drains what other threads queued, runs due timers, settles network
// results, and pumps promise jobs under a count and a time budget.
#include <exception>

#include "engine/capabilities.h"
#include "engine/js_mod.h"
#include "engine/script_loader.h"
#include "platform/fault_guard.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/log.h"
#include "runtime/stack_limit.h"
#include "sdk/seh.h"

namespace JSScript {
namespace {

void pump_jobs(JSMod& engine) {
#if defined(OSTREL_TESTING_EXPORTS)
  throw_if_job_pump_is_to_fail();
#endif
  JSContext* last_context = nullptr;
  int rc = 0;
  std::uint32_t jobs = 0;
  bool left_by_error = false;
  std::int64_t start_us = 0;
  if (engine.budget.max_jobs_per_tick > 0) {
    for (;;) {
      // No time has passed before the first job: the clock is read only once there is a job.
      // The budget's clock: the same time as the deadlines of the script code the jobs run.
      if (jobs == 0 ? engine.budget.job_time_budget_ms <= 0.0
                    : static_cast<double>(budget_now_us() - start_us) / 1000.0 >= engine.budget.job_time_budget_ms)
        break;
      if (!JS_IsJobPending(engine.runtime)) {  // what running the queue would answer, without running it
        rc = 0;
        left_by_error = true;
        break;
      }
      if (jobs == 0) start_us = budget_now_us();
      engine.interrupted_module_body.clear();
      rc = guarded_execute_pending_job(engine.runtime, &last_context);
      if (rc <= 0) {
        left_by_error = true;
        break;
      }
      if (++jobs >= engine.budget.max_jobs_per_tick) break;
    }
  }
  bool budget_hit = false;
  if (!left_by_error && JS_IsJobPending(engine.runtime)) {
    budget_hit = true;
    log_warning(L"Pending job budget hit (jobs={}, budget={}, time_budget_ms={})\n", jobs,
                engine.budget.max_jobs_per_tick, engine.budget.job_time_budget_ms);
  }
  if (rc == -2) {
    record_failure(engine.breakers, FaultSubsystem::Hook, L"ExecutePendingJob", L"SEH exception");
  } else if (rc < 0) {
    JSContext* ctx = last_context ? last_context : engine.context;
    if (fail_interrupted_module_load(engine, ctx)) {
      // Reported as that mod's failed load.
    } else if (report_js_exception(ctx, "ExecutePendingJob", "")) {
      log_warning(
          L"ExecutePendingJob interrupted by execution budget; treating as pressure, not a Hook "
          L"failure\n");
    } else {
      record_failure(engine.breakers, FaultSubsystem::Hook, L"ExecutePendingJob", L"JS exception");
    }
  } else if (!budget_hit && jobs > 0) {
    // Only jobs that ran are a success: an idle pump is none, or a hook callback that fails
    // once a tick would never fail twice in a row.
    record_success(engine.breakers, FaultSubsystem::Hook);
  }
}

}  // namespace

void tick_impl(JSMod& engine) {
  for (const TickPhase& phase : tick_phases()) {
    // A fault that left the runtime untrustworthy ends the tick: nothing more runs on it.
    if (!runtime_is_trusted(engine.runtime)) return;
    try {
      phase.run(engine);
    } catch (const std::exception& e) {
      log_error(L"{} exception: {}\n", phase.name, platform::to_wide(e.what()));
    } catch (...) {
      log_error(L"{} unknown exception\n", phase.name);
    }
  }
  if (!runtime_is_trusted(engine.runtime)) return;
  pump_jobs(engine);
  settle_module_loads(engine);
  record_unhandled_rejections(engine.rejections);
}

void JSMod::tick() {
  if (!initialized || !context || in_tick) return;
  if (!restart_if_untrusted()) return;
  if (restarts_in_a_row > 0 && ++ticks_since_restart >= kTicksThatEndARestartRun) restarts_in_a_row = 0;
  MutexLock lock(tick_lock);
  in_tick = true;
  fit_stack_limit(runtime);
  arm_default_budget(budget);

  Seh::FilterAndLogContext filter{L"JavaScript", L"tick_impl"};
  // Every exception: a C++ exception leaving tick_impl is contained and counted like a fault, so
  // the tick always ends here and never leaves in_tick set or the budget armed. Script code runs
  // here outside the narrower guards too (a property set that reaches a script's setter), so a
  // fault is repaired like one inside them.
  const bool faulted = guarded_engine_code(
                           runtime, [this] { tick_impl(*this); }, Seh::filter_and_log_adapter, &filter)
                           .faulted;

  disarm_budget(budget);
  in_tick = false;
  if (!faulted) {
    tick_fault_streak = 0;
    return;
  }
  ++tick_fault_streak;
  Seh::LogStabilityError(L"E_TICK_SEH", L"Runtime", L"TickLoop", L"SEH exception escaped tick_impl and was isolated",
                         Seh::GetLastSehCode(), 0, L"-");
  if (tick_fault_streak > kToleratedTickFaults && !breakers.safe_mode.exchange(true))
    log_warning(L"SAFE MODE ENABLED: {}\n", L"Tick loop encountered repeated SEH exceptions");
}

}  // namespace JSScript
