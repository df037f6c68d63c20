// setTimeout, setInterval, clearTimeout, clearInterval and the Timer breaker.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "runtime/breaker.h"
#include "services/timers.h"
#include "support/engine_fixture.h"
#include "support/manual_clock.h"

using testsupport::EngineFixture;

namespace {

class Timers : public EngineFixture {
 protected:
  void SetUp() override {
    start_engine();
    eval("globalThis.log = []");
  }
  std::string order() { return eval("log.join()"); }
  void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Every timer becomes due now, instead of waiting for it.
  void make_all_due() {
    JSScript::MutexLock lock(engine->timers.lock);
    for (auto& t : engine->timers.entries) t.due = 0.0;
  }
  // For tests of what several timers do in one tick: a tick budget no machine runs out of, so that
  // a busy machine does not leave the later ones for the next tick.
  void unhurried() { engine->budget.job_time_budget_ms = 60000; }
};

}  // namespace

TEST_F(Timers, TimeoutOfZeroFiresOnTheNextTickNeverAtOnce) {
  EXPECT_EQ(eval("setTimeout(() => log.push('fired'), 0); log.push('scheduled'); typeof setTimeout(() => {}, 0)"),
            "number");
  EXPECT_EQ(order(), "scheduled");
  engine->tick();
  EXPECT_EQ(order(), "scheduled,fired");
  engine->tick();
  EXPECT_EQ(order(), "scheduled,fired");
}

TEST_F(Timers, ATimerAddedByACallbackFiresOnALaterTick) {
  eval("setTimeout(() => { log.push('outer'); setTimeout(() => log.push('inner'), 0); }, 0)");
  engine->tick();
  EXPECT_EQ(order(), "outer");
  engine->tick();
  EXPECT_EQ(order(), "outer,inner");
}

TEST_F(Timers, IdsRiseAndAreSharedByBothKinds) {
  EXPECT_EQ(eval("[setTimeout(() => {}, 5), setInterval(() => {}, 5), setTimeout(() => {}, 5)].join()"), "1,2,3");
}

TEST_F(Timers, EitherClearCancelsEitherKind) {
  eval(
      "globalThis.i = setInterval(() => log.push('interval'), 10); globalThis.t = setTimeout(() => "
      "log.push('timeout'), 0);"
      "clearTimeout(i); clearInterval(t);");
  sleep_ms(15);
  engine->tick();
  EXPECT_EQ(order(), "");
  EXPECT_TRUE(engine->timers.entries.empty());
}

TEST_F(Timers, IntervalsHaveATenMillisecondFloorAndRunAgain) {
  eval("setInterval(() => log.push('i'), 1)");
  ASSERT_EQ(engine->timers.entries.size(), 1u);
  EXPECT_DOUBLE_EQ(engine->timers.entries[0].interval, 0.010);
  make_all_due();
  const double before = static_cast<double>(platform::steady_ns()) / 1e9;
  engine->tick();
  EXPECT_EQ(order(), "i");
  EXPECT_GE(engine->timers.entries[0].due, before + 0.010);  // next due one interval after this pass
  make_all_due();
  engine->tick();
  EXPECT_EQ(order(), "i,i");
}

TEST_F(Timers, ClearingATimerCollectedInTheSamePassStillRunsItOnce) {
  eval(
      "globalThis.victim = 0;"
      "setTimeout(() => { log.push('first'); clearInterval(victim); }, 0);"
      "victim = setInterval(() => log.push('victim'), 10);");
  unhurried();
  make_all_due();
  engine->tick();
  EXPECT_EQ(order(), "first,victim");
  make_all_due();
  engine->tick();
  EXPECT_EQ(order(), "first,victim");
  EXPECT_TRUE(engine->timers.entries.empty());
}

TEST_F(Timers, DelaysOfEveryKind) {
  struct Case {
    const char* call;
    int fired_after_one_tick;
  };
  const Case cases[] = {
      {"setTimeout(() => log.push(1), -1)", 1},                                                   // negative: at once
      {"setTimeout(() => log.push(1), NaN)", 1},                                                  // NaN: due at once
      {"setTimeout(() => log.push(1), 'abc')", 1},                                                // converts to NaN
      {"setTimeout(() => log.push(1), Infinity)", 0},                                             // never
      {"setTimeout(() => log.push(1), '1e9')", 0},    {"setInterval(() => log.push(1), -5)", 0},  // clamped to 10 ms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    eval("log = []");
    eval(c.call);
    engine->tick();
    EXPECT_EQ(eval("log.length"), std::to_string(c.fired_after_one_tick));
    eval("for (let id = 1; id < 100; id++) clearTimeout(id)");
    engine->tick();
  }
  // A NaN interval is due on every tick.
  eval("log = []; setInterval(() => log.push(1), NaN)");
  engine->tick();
  engine->tick();
  engine->tick();
  EXPECT_EQ(eval("log.length"), "3");
}

TEST_F(Timers, ArgumentErrorsAndIgnoredClears) {
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {
      {"setTimeout()", "TypeError: setTimeout requires 2 arguments: callback, delay"},
      {"setTimeout(() => {})", "TypeError: setTimeout requires 2 arguments: callback, delay"},
      {"setTimeout('code', 0)", "TypeError: First argument must be a callback function"},
      {"setTimeout(null, 0)", "TypeError: First argument must be a callback function"},
      {"setTimeout(() => {}, Symbol('d'))", "TypeError: Second argument must be a number (delay in ms)"},
      {"setInterval(() => {})", "TypeError: setInterval requires 2 arguments: callback, interval"},
      {"setInterval({}, 10)", "TypeError: First argument must be a callback function"},
      {"setInterval(() => {}, 10n)", "TypeError: Second argument must be a number (interval in ms)"},
      {"clearTimeout()", "undefined"},
      {"clearTimeout('not a number')", "undefined"},
      {"clearInterval({})", "undefined"},
      {"clearTimeout(Symbol('x'))", "undefined"},
      {"clearInterval(123456)", "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(eval(std::string("try { String(") + c.call + ") } catch (e) { e.name + ': ' + e.message }"), c.result);
  }
}

TEST_F(Timers, ACallbackThatClearsEveryTimerOrThrowsFromAPromiseChain) {
  // Both one-shots run in the first tick: the budget's clock stands still, so the clearing one
  // never leaves the other for the next tick (which would find it cleared). The intervals are far
  // from due, whenever the ticks come: only the clearing removes them.
  testsupport::ManualClock clock;
  eval(
      "for (let i = 0; i < 5; i++) setInterval(() => log.push('i' + i), 60000);"
      "setTimeout(() => { for (let id = 0; id < 50; id++) clearTimeout(id); log.push('cleared'); }, 0);"
      "setTimeout(() => Promise.resolve().then(() => Promise.reject(new Error('deep'))).then(() => log.push('no')), "
      "0);");
  engine->tick();
  engine->tick();
  EXPECT_EQ(order(), "cleared");
  EXPECT_TRUE(engine->timers.entries.empty());
  // The rejection nobody handles is recorded once: the inner promise is handled by the chain that
  // adopts it before the tick ends.
  EXPECT_EQ(simhost::count_stability_records(L"E_UNHANDLED_PROMISE_REJECTION"), 1u);
  eval("setTimeout(() => log.push('still running'), 0)");
  engine->tick();
  EXPECT_EQ(order(), "cleared,still running");
}

TEST_F(Timers, FourFailuresAndASuccessResetTheCount) {
  eval("globalThis.n = 0; setInterval(() => { if (++n <= 4) throw new Error('fail ' + n); }, NaN)");
  for (int i = 0; i < 4; ++i) engine->tick();
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 4u);
  engine->tick();
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 0u);
  EXPECT_FALSE(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].open);
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "4 [Ostrel.JavaScript] Exception [TimerCallback]: Error: fail 1\n");
}

TEST_F(Timers, ThrowingIntervalsOpenTheBreaker) {
  unhurried();
  eval("for (let i = 0; i < 5; i++) setInterval(() => { throw 42; }, NaN); setTimeout(() => log.push('late'), 20)");
  engine->tick();
  EXPECT_TRUE(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].open);
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 5u);
  EXPECT_TRUE(engine->breakers.safe_mode);
  EXPECT_EQ(capture.count("[Ostrel.JavaScript] SAFE MODE ENABLED: Subsystem Timer reached failure threshold (5)\n"),
            1u);
  EXPECT_EQ(capture.matching("SAFE MODE ENABLED")[0].level, 3);
  // "throw 42": the message is 42, no stack.
  EXPECT_EQ(capture.count("[Ostrel.JavaScript] Exception [TimerCallback]: 42\n"), 5u);
  EXPECT_EQ(capture.count("Stack:"), 0u);
  EXPECT_EQ(capture.count("Detail:"), 0u);
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_SUBSYSTEM_CIRCUIT_OPEN");
  EXPECT_EQ(records[0].category, L"Timer");
  EXPECT_EQ(records[0].operation, L"TimerCallback");
  EXPECT_EQ(records[0].message, L"JS exception");

  // The next pass cancels everything, and no new timer is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  engine->tick();
  EXPECT_TRUE(engine->timers.entries.empty());
  EXPECT_EQ(order(), "");
  EXPECT_EQ(eval("try { setTimeout(() => {}, 0) } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: Timer subsystem disabled by circuit breaker");
  EXPECT_EQ(eval("try { setInterval(() => {}, 0) } catch (e) { e.message }"),
            "Timer subsystem disabled by circuit breaker");
  // Failures after the opening are not counted, and stop() closes the breaker again.
  JSScript::record_failure(engine->breakers, JSScript::FaultSubsystem::Timer, L"TimerCallback", L"JS exception");
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 5u);
  EXPECT_EQ(simhost::stability_records().size(), 1u);
  engine->stop();
  ASSERT_TRUE(engine->init());
  EXPECT_FALSE(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].open);
  EXPECT_FALSE(engine->breakers.safe_mode);
  EXPECT_EQ(eval("typeof setTimeout(() => {}, 0)"), "number");
}

TEST_F(Timers, BreakerOutOfRangeSubsystems) {
  EXPECT_TRUE(JSScript::is_subsystem_open(engine->breakers, 4u));
  EXPECT_TRUE(JSScript::is_subsystem_open(engine->breakers, 0xFFFFFFFFu));
  JSScript::record_failure(engine->breakers, 7u, nullptr, L"");
  JSScript::record_success(engine->breakers, 7u);
  EXPECT_FALSE(JSScript::is_subsystem_open(engine->breakers, 0u));
  EXPECT_STREQ(JSScript::subsystem_name(9), L"Unknown");
  // A breaker opened with neither operation nor detail still says what happened.
  for (int i = 0; i < 5; ++i) JSScript::record_failure(engine->breakers, 3u, nullptr, L"");
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, L"Delegate");
  EXPECT_EQ(records[0].operation, L"UnknownOperation");
  EXPECT_EQ(records[0].message, L"Subsystem Delegate reached failure threshold (5)");
}

TEST_F(Timers, BudgetInterruptedTimerCountsAsAFailure) {
  eval("setTimeout(() => { while (true) {} }, 0)");
  engine->tick();
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 1u);
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Budget interrupt [TimerCallback]: InternalError: interrupted\n"));
}

TEST_F(Timers, AOneShotThatClearsItsOwnIdChangesNothing) {
  unhurried();
  eval(
      "globalThis.self = setTimeout(() => { clearTimeout(self); log.push('ran'); }, 0); setTimeout(() => "
      "log.push('other'), 0)");
  engine->tick();
  EXPECT_EQ(order(), "ran,other");
  EXPECT_TRUE(engine->timers.entries.empty());
}

TEST_F(Timers, AnOwnBudgetInsideANearlySpentTick) {
  // Inside the tick's 6 ms the callback asks for a budget of its own and works well past the
  // tick's deadline; afterwards the tick's expired deadline applies again at once. The work is
  // time on a clock that moves only when the script moves it.
  testsupport::ManualClock clock;
  testsupport::ManualClock::offer_to(engine->context);
  eval(R"(setTimeout(() => {
    log.push(__withExecBudget(60000, () => { advanceClock(30); return 'own budget'; }));
    for (;;) {}
  }, 0))");
  engine->tick();
  EXPECT_EQ(order(), "own budget");
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Budget interrupt [TimerCallback]: InternalError: interrupted\n"));
}

TEST_F(Timers, TimersTheTickCannotAffordWaitForTheNextTick) {
  // The first callback spends the tick's whole budget; ten more, each a few thousand steps of
  // work, are due in the same tick. They are not started to be interrupted: they run on the next
  // tick, and only the callback that really ran out of time counts as a failure.
  eval(
      "setTimeout(() => { for (;;) {} }, 0);"
      "for (let i = 0; i < 10; i++) setTimeout(() => { let s = 0; for (let k = 0; k < 20000; k++) s += k; "
      "log.push(i); }, 0);");
  engine->tick();
  EXPECT_EQ(order(), "");
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 1u);
  EXPECT_EQ(capture.count("Budget interrupt [TimerCallback]"), 1u);
  EXPECT_EQ(engine->timers.entries.size(), 10u);  // back in the schedule, still one-shots
  unhurried();
  engine->tick();
  EXPECT_EQ(order(), "0,1,2,3,4,5,6,7,8,9");
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 0u);
  EXPECT_FALSE(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].open);
  EXPECT_FALSE(engine->breakers.safe_mode);
  EXPECT_TRUE(engine->timers.entries.empty());
}

TEST_F(Timers, ATimerThatWaitedGoesFirstSoASlowIntervalBeforeItCannotStarveIt) {
  // The interval, first in the list, spends the whole budget of every tick it runs in.
  eval(
      "setInterval(() => { log.push('interval'); for (;;) {} }, 0);"
      "setTimeout(() => log.push('timeout'), 0);");
  make_all_due();
  engine->tick();
  EXPECT_EQ(order(), "interval");
  make_all_due();
  engine->tick();
  EXPECT_EQ(order(), "interval,timeout,interval");
  EXPECT_EQ(engine->timers.entries.size(), 1u);
}

TEST_F(Timers, ATimerClearedWhileItWaitedForTheNextTickStaysCleared) {
  // The first callback clears one of the timers collected with it, then spends the budget.
  eval(
      "globalThis.cleared = 0;"
      "setTimeout(() => { clearTimeout(cleared); for (;;) {} }, 0);"
      "cleared = setTimeout(() => log.push('cleared one'), 0);"
      "globalThis.kept = setInterval(() => log.push('interval'), 60000);"
      "setTimeout(() => log.push('kept one'), 0);");
  make_all_due();
  engine->tick();
  unhurried();
  engine->tick();
  EXPECT_EQ(order(), "interval,kept one");
  eval("clearInterval(kept)");
  engine->tick();
  EXPECT_TRUE(engine->timers.entries.empty());
}

TEST_F(Timers, ManyTrivialTimersEachRunExactlyOnce) {
  // Far more than one tick's budget affords: they spread over ticks, none is lost or run twice,
  // and none is cut off by the budget before it began.
  constexpr int kTimers = 5000;
  eval("globalThis.runs = new Uint8Array(" + std::to_string(kTimers) + "); for (let i = 0; i < " +
       std::to_string(kTimers) + "; i++) setTimeout(() => runs[i]++, 0);");
  int ticks = 0;
  while (!engine->timers.entries.empty() && ticks < 10 * kTimers) {
    engine->tick();
    ++ticks;
  }
  EXPECT_TRUE(engine->timers.entries.empty());
  EXPECT_EQ(eval("runs.every((n) => n === 1)"), "true");
  EXPECT_EQ(capture.count("Budget interrupt"), 0u) << capture.text();
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Timer].failures, 0u);
}
