// The tick: its guard, re-entry, the job pump and its budgets.
#include <gtest/gtest.h>

#include "facade/facade.h"
#include "runtime/budget.h"
#include "support/engine_fixture.h"
#include "support/manual_clock.h"

using testsupport::EngineFixture;

namespace {

JSScript::JSMod* g_engine = nullptr;

// Lets a script reach the tick from inside a tick, as a callback into the facade would.
JSValue reenter_tick(JSContext*, JSValueConst, int, JSValueConst*) {
  g_engine->tick();
  return JS_UNDEFINED;
}

class Tick : public EngineFixture {
 protected:
  void SetUp() override {
    start_engine();
    g_engine = engine.get();
    JSValue global = JS_GetGlobalObject(engine->context);
    JS_SetPropertyStr(engine->context, global, "reenterTick",
                      JS_NewCFunction(engine->context, reenter_tick, "reenterTick", 0));
    JS_FreeValue(engine->context, global);
    eval("globalThis.log = []");
  }
};

}  // namespace

// An idle tick ran no callback: it is no success of one that keeps failing.
TEST_F(Tick, AnIdleTickRecordsNothingAndLogsNothing) {
  engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures = 3;
  engine->tick();
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 3u);
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(engine->in_tick);
  EXPECT_FALSE(engine->budget.armed);
  EXPECT_EQ(engine->budget.deadline_us.load(), 0);
}

TEST_F(Tick, ThreeHundredPromisesTakeTwoTicks) {
  // The count budget is the subject: the budget's clock stands still, so that a slow or busy
  // machine does not end the first tick early.
  testsupport::ManualClock clock;
  eval("globalThis.done = 0; for (let i = 0; i < 300; i++) Promise.resolve().then(() => done++)");
  engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures = 2;
  engine->tick();
  EXPECT_EQ(eval("done"), "256");
  EXPECT_EQ(logged(), std::vector<std::string>{"3 [Ostrel.JavaScript] Pending job budget hit (jobs=256, budget=256, "
                                               "time_budget_ms=6)\n"});
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 2u);  // a hit budget records nothing
  engine->tick();
  EXPECT_EQ(eval("done"), "300");
  EXPECT_EQ(logged().size(), 1u);
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 0u);
}

TEST_F(Tick, AReactionThatNeverEndsIsPressureNotAFailure) {
  eval("Promise.resolve().then(() => { while (true) {} }); Promise.resolve().then(() => log.push('next'))");
  engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures = 2;
  engine->tick();
  const auto lines = logged();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "3 [Ostrel.JavaScript] Budget interrupt [ExecutePendingJob]: InternalError: interrupted\n");
  EXPECT_EQ(lines.back(),
            "3 [Ostrel.JavaScript] ExecutePendingJob interrupted by execution budget; treating as pressure, not a Hook "
            "failure\n");
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 2u);
  EXPECT_EQ(eval("log.join()"), "");  // the pump stopped at the interrupted job
  engine->tick();
  EXPECT_EQ(eval("log.join()"), "next");
}

TEST_F(Tick, AThrowingJobIsAHookFailureAndEndsThePump) {
  eval("queueMicrotask(() => { throw new TypeError('job failed'); }); queueMicrotask(() => log.push('later'))");
  engine->tick();
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 1u);
  EXPECT_EQ(logged().front(), "4 [Ostrel.JavaScript] Exception [ExecutePendingJob]: TypeError: job failed\n");
  EXPECT_EQ(eval("log.join()"), "");
  engine->tick();
  EXPECT_EQ(eval("log.join()"), "later");
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 0u);
}

TEST_F(Tick, ATickFromInsideATickReturnsAtOnce) {
  eval("setTimeout(() => { Promise.resolve().then(() => log.push('job')); reenterTick(); log.push('after'); }, 0)");
  engine->tick();
  EXPECT_EQ(eval("log.join()"), "after,job");
}

TEST_F(Tick, NotInitialisedOrStoppedEnginesDoNotTick) {
  engine->stop();
  capture.clear();
  engine->tick();
  EXPECT_TRUE(logged().empty());
}

TEST_F(Tick, TimersAndPromisesChainAcrossTicks) {
  eval(R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    (async () => { log.push('a'); await wait(0); log.push('b'); await wait(0); log.push('c'); })();
  )");
  EXPECT_EQ(eval("log.join()"), "a");
  engine->tick();
  EXPECT_EQ(eval("log.join()"), "a,b");
  engine->tick();
  EXPECT_EQ(eval("log.join()"), "a,b,c");
}

TEST_F(Tick, AnExceptionLeavingTheTickIsContainedLikeAFault) {
#if !defined(OSTREL_TESTING_EXPORTS)
  GTEST_SKIP() << "the plug-in was built without its testing exports (OSTREL_TESTING_EXPORTS)";
#else
  // The job pump runs outside every phase's own handler.
  ostrel_testing_throw_in_job_pumps(1);
  eval("for (let i = 0; i < 5; i++) Promise.resolve().then(() => {})");
  engine->tick();
  EXPECT_FALSE(engine->in_tick);
  EXPECT_FALSE(engine->budget.armed);
  EXPECT_EQ(engine->tick_fault_streak, 1u);
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_TICK_SEH");
  EXPECT_EQ(records[0].fault_code, 0xE06D7363u);
  engine->tick();  // and the next tick runs normally
  EXPECT_EQ(engine->tick_fault_streak, 0u);
#endif
}
