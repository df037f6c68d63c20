// Exception reports, the promise rejection tracker and the execution budget.
#include <gtest/gtest.h>

#include <limits>

#include "engine/globals.h"
#include "gamethread/dispatcher.h"
#include "gamethread/rpc_queue.h"
#include "host/host_callbacks.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/limits.h"
#include "support/demo_engine_fixture.h"
#include "support/engine_fixture.h"
#include "support/game_loop.h"
#include "support/watchdog.h"

using testsupport::DemoEngineFixture;
using testsupport::EngineFixture;

TEST_F(EngineFixture, ExceptionReports) {
  start_engine();
  struct Case {
    const char* source;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"throw 42", {"4 [Ostrel.JavaScript] Exception [ExecuteString]: 42\n", "4 [Ostrel.JavaScript] Detail: name\n"}},
      {"throw ''",
       {"4 [Ostrel.JavaScript] Exception [ExecuteString]: (unknown exception)\n",
        "4 [Ostrel.JavaScript] Detail: name\n"}},
      {"throw { toString() { throw 1; } }",
       {"4 [Ostrel.JavaScript] Exception [ExecuteString]: (unknown exception)\n",
        "4 [Ostrel.JavaScript] Detail: name\n"}},
      {"function f() { null.x; }\nf();",
       {"4 [Ostrel.JavaScript] Exception [ExecuteString]: TypeError: cannot read property 'x' of null\n",
        "4 [Ostrel.JavaScript] Detail: name\n",
        "4 [Ostrel.JavaScript] Stack:     at f (name:1:15)\n    at <eval> (name:2:1)\n\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    capture.clear();
    EXPECT_FALSE(engine->execute_string(c.source, "name"));
    EXPECT_EQ(logged(), c.lines);
  }
}

TEST_F(EngineFixture, ReportWithoutLabelOrDetail) {
  start_engine();
  JS_ThrowRangeError(engine->context, "out of range");
  EXPECT_FALSE(JSScript::report_js_exception(engine->context, nullptr, ""));
  const auto lines = logged();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "4 [Ostrel.JavaScript] Exception [JSException]: RangeError: out of range\n");
  EXPECT_FALSE(JS_HasException(engine->context));
  EXPECT_FALSE(JSScript::report_js_exception(nullptr, "x", ""));
}

TEST_F(EngineFixture, AReportsConversionsRunUnderADeadlineOfTheirOwn) {
  testsupport::Watchdog watchdog("reports of hostile thrown values");
  struct Case {
    const char* source;
    std::vector<std::string> lines;  // the report's first lines
  };
  const Case cases[] = {
      {"throw { toString() { for (;;) {} } }",
       {"4 [Ostrel.JavaScript] Exception [ExecuteString]: (exception text unavailable)\n",
        "4 [Ostrel.JavaScript] Detail: name\n"}},
      {"const e = new Error('x'); Object.defineProperty(e, 'stack', { get() { for (;;) {} } }); throw e;",
       {"4 [Ostrel.JavaScript] Exception [ExecuteString]: Error: x\n", "4 [Ostrel.JavaScript] Detail: name\n",
        "4 [Ostrel.JavaScript] Stack: (stack unavailable)\n"}},
      {"Object.defineProperty(Number.prototype, 'stack', { get() { for (;;) {} } }); throw 7;",
       {"4 [Ostrel.JavaScript] Exception [ExecuteString]: 7\n", "4 [Ostrel.JavaScript] Detail: name\n",
        "4 [Ostrel.JavaScript] Stack: (stack unavailable)\n"}},
      // The budget's interrupt is told apart by what it is, not by a text a script can change (the
      // engine falls back to an error's message when its conversion fails).
      {"Error.prototype.toString = function () { for (;;) {} }; __withExecBudget(5, () => { for (;;) {} });",
       {"3 [Ostrel.JavaScript] Budget interrupt [ExecuteString]: interrupted\n",
        "3 [Ostrel.JavaScript] Detail: name\n"}},
      {"Error.prototype.toString = function () { return 'not what it is'; }; __withExecBudget(5, () => { for (;;) {} "
       "});",
       {"3 [Ostrel.JavaScript] Budget interrupt [ExecuteString]: not what it is\n",
        "3 [Ostrel.JavaScript] Detail: name\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    start_engine();
    EXPECT_FALSE(engine->execute_string(c.source, "name"));
    auto lines = logged();
    if (lines.size() > c.lines.size()) lines.resize(c.lines.size());
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(engine->budget.armed);  // the caller's budget is back
    EXPECT_EQ(eval("'still running'"), "still running");
  }

  // In a timer, under the tick's budget: the tick ends and the report is written.
  start_engine();
  eval("setTimeout(() => { throw { toString() { for (;;) {} } }; }, 0)");
  engine->tick();
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Exception [TimerCallback]: (exception text unavailable)\n"))
      << capture.text();

  // A rejection's reason converts under the same deadline.
  start_engine();
  EXPECT_TRUE(engine->execute_string("Promise.reject({ toString() { for (;;) {} } })", "<eval>"));
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_UNHANDLED_PROMISE_REJECTION");
  EXPECT_EQ(records[0].message, L"(reason text unavailable)");
}

TEST_F(EngineFixture, TextsFromScriptsAreCutInTheLogAndTheRecords) {
  start_engine();
  const std::string mark = "... [truncated, 4194304 bytes in all]";
  EXPECT_TRUE(engine->execute_string("print('p'.repeat(4 << 20))", "<eval>"));
  EXPECT_FALSE(engine->execute_string("throw 't'.repeat(4 << 20)", "<eval>"));
  // Two bytes a character after one of one: the limit falls inside a character, the cut before it.
  EXPECT_TRUE(engine->execute_string("Promise.reject('a' + '\u00e9'.repeat(2 << 20))", "<eval>"));
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1 [Ostrel.JavaScript] " + std::string(JSScript::kMaxLoggedTextBytes, 'p') + mark + "\n");
  EXPECT_EQ(lines[1], "4 [Ostrel.JavaScript] Exception [ExecuteString]: " +
                          std::string(JSScript::kMaxLoggedTextBytes, 't') + mark + "\n");
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, L"a" + std::wstring(JSScript::kMaxLoggedTextBytes / 2 - 1, L'\u00e9') +
                                    L"... [truncated, 4194305 bytes in all]");
  // Short texts are untouched.
  capture.clear();
  EXPECT_TRUE(engine->execute_string("print('short')", "<eval>"));
  EXPECT_EQ(logged(), std::vector<std::string>{"1 [Ostrel.JavaScript] short\n"});
}

// However long a text a script passes, a log line shows at most the cut of it: every global, called
// with a long text in each argument place, and with live objects in the places that take them.
TEST_F(DemoEngineFixture, LongTextsPassedToAnyGlobalAreCutInTheLog) {
  // writeFile and downloadFile write what they are given under the names they are given (an object's
  // name is "[object Object]"): here, in the test's own directory.
  testsupport::TempDir scratch;
  testsupport::CurrentDirectory in_scratch(scratch.path());
  start_demo();
  // The globals that work on the game thread get one (as after a load pass that found scripts).
  ASSERT_TRUE(JSScript::setup_game_thread_dispatcher(*engine));
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  testsupport::GameLoop game([this] { simhost::Call(demo->character_object, L"GetHealth"); });
  eval("globalThis.long = 'L'.repeat(" + std::to_string(2 * JSScript::kMaxLoggedTextBytes) + ")");
  eval("globalThis.fn = () => {}");
  const char* shapes[] = {
      "long, long, long, long", "hero, long, long, long", "hero, long, fx, long", "fx, long, hero, long",
      "long, fn, fn, fn",       "hero, long, fn, fn",     "long, long, fn, fn",
  };
  for (const JSScript::GlobalApiRow& row : JSScript::global_api()) {
    if (!row.function) continue;
    for (const char* shape : shapes) {
      SCOPED_TRACE(std::string(row.manifest.name) + "(" + shape + ")");
      eval(std::string("try { ") + row.manifest.name + "(" + shape + ") } catch (e) {}");
      engine->tick();
    }
  }
  // The widget functions that work inside a function sent to the game thread.
  for (const char* call : {"__umgConstructWidget(hero, long, long)", "__umgConstructWidget(long, long, long)",
                           "__umgSetUserWidgetRoot(hero, long)"}) {
    SCOPED_TRACE(call);
    eval(std::string("try { __umgDispatchSync(() => ") + call + ") } catch (e) {}");
  }
  game.stop();
  JSScript::withdraw_host_callbacks();
  for (const std::string& line : logged()) {
    EXPECT_LE(line.size(), JSScript::kMaxLoggedTextBytes + 1024) << line.substr(0, 120);
  }
}

TEST_F(EngineFixture, UnhandledRejectionIsRecordedOnce) {
  start_engine();
  EXPECT_TRUE(engine->execute_string("globalThis.p = Promise.reject(new Error('x'))", "<eval>"));
  auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_UNHANDLED_PROMISE_REJECTION");
  EXPECT_EQ(records[0].category, L"Runtime");
  EXPECT_EQ(records[0].operation, L"PromiseRejectionTracker");
  EXPECT_EQ(records[0].message, L"Error: x");
  EXPECT_EQ(records[0].fault_code, 0u);
  EXPECT_EQ(records[0].context, L"-");
  // A handler attached later changes nothing.
  EXPECT_TRUE(engine->execute_string("p.catch(() => {})", "<eval>"));
  JSContext* job_context = nullptr;
  while (JS_ExecutePendingJob(engine->runtime, &job_context) > 0) {
  }
  EXPECT_EQ(simhost::stability_records().size(), 1u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(EngineFixture, BudgetInterruptIsAWarningAndCannotBeSwallowed) {
  start_engine();
  EXPECT_FALSE(engine->execute_string(
      "try { __withExecBudget(5, () => { try { while (true) {} } catch (e) { globalThis.swallowed = true; } }); }\n"
      "catch (e) { globalThis.caught = true; }",
      "spin.js"));
  const auto lines = logged();
  ASSERT_GE(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "3 [Ostrel.JavaScript] Budget interrupt [ExecuteString]: InternalError: interrupted\n");
  EXPECT_EQ(lines[1], "3 [Ostrel.JavaScript] Detail: spin.js\n");
  for (const auto& l : lines) EXPECT_EQ(l[0], '3') << l;
  EXPECT_EQ(eval("String(globalThis.swallowed) + String(globalThis.caught)"), "undefinedundefined");
  EXPECT_FALSE(engine->budget.armed);  // put back as it was
}

TEST_F(EngineFixture, WithExecBudgetOfZeroRunsWithoutADeadline) {
  start_engine();
  JSScript::arm_budget(engine->budget, 15);  // an outer budget much shorter than the callback
  const auto saved = JSScript::save_budget(engine->budget);
  // The callback runs to its end; the outer code, back under its expired budget, may then be
  // interrupted at its next check.
  eval(
      "__withExecBudget(0, () => { const end = Date.now() + 60; while (Date.now() < end) {} globalThis.inner = 'done'; "
      "})");
  EXPECT_TRUE(engine->budget.armed);
  EXPECT_EQ(engine->budget.deadline_us.load(), saved.deadline_us);  // the outer one is back
  JSScript::disarm_budget(engine->budget);
  EXPECT_EQ(eval("inner"), "done");
  EXPECT_EQ(eval("__withExecBudget(-1, () => 7) + __withExecBudget(NaN, () => 1)"), "8");
}

TEST_F(EngineFixture, BudgetsPastTheClocksRangeNeverRunOut) {
  start_engine();
  // Each would end the callback after a millisecond if it became a tiny budget, or overflow the
  // deadline's arithmetic.
  for (const char* budget : {"9223372036854000", "Infinity", "1e300", "Number.MAX_VALUE", "2 ** 63"}) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(eval(std::string("__withExecBudget(") + budget +
                   ", () => { const end = Date.now() + 30; while (Date.now() < end) {} return 'done'; })"),
              "done");
    EXPECT_FALSE(engine->budget.armed);
  }
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(JSScript::budget_deadline_after(9223372036854000.0), kLatest);
  EXPECT_EQ(JSScript::budget_deadline_after(std::numeric_limits<double>::infinity()), kLatest);
  // Within the range, nothing changes: a span is truncated, and one under a microsecond is 1 ms.
  const std::int64_t now = JSScript::budget_now_us();
  const std::int64_t in_a_minute = JSScript::budget_deadline_after(60000.0);
  EXPECT_GE(in_a_minute, now + 60000000);
  EXPECT_LT(in_a_minute, now + 61000000);
  const std::int64_t tiny = JSScript::budget_deadline_after(0.0001);
  EXPECT_GE(tiny, now + 1000);
  EXPECT_LT(tiny, now + 1000000);
}

TEST_F(EngineFixture, TinyBudgetsBecomeOneMillisecond) {
  start_engine();
  EXPECT_EQ(eval("globalThis.start = Date.now(); __withExecBudget(0.0001, () => { while (true) { globalThis.spun = "
                 "Date.now() - start; } })"),
            "throws InternalError: interrupted");
  // Interrupted about a millisecond in, long before the 50 ms a larger budget would have allowed.
  EXPECT_LT(std::stoi(eval("spun")), 50);
  EXPECT_EQ(
      eval("__withExecBudget(50, () => { const end = Date.now() + 5; while (Date.now() < end) {} return 'ok'; })"),
      "ok");
}

TEST_F(EngineFixture, ExecuteStringWithoutAContext) {
  engine = std::make_unique<JSScript::JSMod>();
  capture.clear();
  EXPECT_FALSE(engine->execute_string("1", "x"));
  EXPECT_EQ(logged(), std::vector<std::string>{"4 [Ostrel.JavaScript] Context not initialized\n"});
}
