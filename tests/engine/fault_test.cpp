// Real faults inside script calls, contained by the guarded wrappers. A contained fault abandons
// the frames it skips without running their destructors, so this binary runs without leak
// detection.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/script_loader.h"
#include "platform/fault_guard.h"
#include "platform/memory_probe.h"
#include "runtime/fault_isolation.h"
#include "runtime/limits.h"
#include "support/engine_fixture.h"
#include "support/faulting_device.h"

using testsupport::EngineFixture;

namespace {

void* g_bad_page = nullptr;

// A native function that reads memory nobody may read: a real access violation.
JSValue fault_now(JSContext*, JSValueConst, int, JSValueConst*) {
  return JS_NewInt32(nullptr, *static_cast<volatile const int*>(g_bad_page));
}

// A native function that recurses until its thread's stack runs out: a real stack overflow.
volatile bool g_stop_recursion = false;

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (g_stop_recursion) return frame[0];
  return recurse(depth + 1) + frame[0];
}

JSValue overflow_now(JSContext*, JSValueConst, int, JSValueConst*) { return JS_NewInt32(nullptr, recurse(0)); }

// Objects of the class Fragile fault when they are freed: their finalizer reads the bad page.
JSClassID g_fragile_class = 0;

void free_fragile(JSRuntime*, JSValue) { (void)*static_cast<volatile const int*>(g_bad_page); }

JSValue make_fragile(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return JS_NewObjectClass(ctx, static_cast<int>(g_fragile_class));
}

JSValue run_gc(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  JS_RunGC(JS_GetRuntime(ctx));
  return JS_UNDEFINED;
}

class GuardedFaults : public EngineFixture {
 protected:
  void SetUp() override {
    g_bad_page = platform::reserve_pages(platform::page_size());
    platform::protect(g_bad_page, platform::page_size(), platform::Protection::none);
    start_engine();
    install_faulting_globals();
  }
  void TearDown() override { platform::release_pages(g_bad_page, platform::page_size()); }

  // faultNow(), makeFragile() and runGC() in the engine's current context.
  void install_faulting_globals() {
    JSContext* ctx = engine->context;
    g_fragile_class = 0;
    JS_NewClassID(engine->runtime, &g_fragile_class);
    JSClassDef def{};
    def.class_name = "Fragile";
    def.finalizer = free_fragile;
    JS_NewClass(engine->runtime, g_fragile_class, &def);
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "faultNow", JS_NewCFunction(ctx, fault_now, "faultNow", 0));
    JS_SetPropertyStr(ctx, global, "makeFragile", JS_NewCFunction(ctx, make_fragile, "makeFragile", 0));
    JS_SetPropertyStr(ctx, global, "runGC", JS_NewCFunction(ctx, run_gc, "runGC", 0));
    JS_SetPropertyStr(ctx, global, "overflowNow", JS_NewCFunction(ctx, overflow_now, "overflowNow", 0));
    JS_FreeValue(ctx, global);
  }

  // Faults in the middle of a garbage collection: a cycle holding a Fragile object is collected.
  static constexpr const char* kBreakTheCollector = "(() => { const a = makeFragile(); a.self = a; })(); runGC();";
};

}  // namespace

TEST_F(GuardedFaults, CallFaultIsContainedAndRecorded) {
  JSContext* ctx = engine->context;
  JSValue function = JS_Eval(ctx, "(function () { return faultNow(); })", 36, "<test>", JS_EVAL_TYPE_GLOBAL);
  JSValue result = JS_NewInt32(ctx, 12345);
  EXPECT_FALSE(JSScript::guarded_call(ctx, function, JS_UNDEFINED, 0, nullptr, &result));
  EXPECT_EQ(JS_VALUE_GET_INT(result), 12345);  // left untouched
  EXPECT_EQ(platform::last_fault_code(), platform::kAccessViolation);
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_JS_CALL_SEH");
  EXPECT_EQ(records[0].category, L"Runtime");
  EXPECT_EQ(records[0].operation, L"JS_Call");
  EXPECT_EQ(records[0].message, L"SEH exception caught in JS_Call");
  EXPECT_EQ(records[0].fault_code, 0xC0000005u);
  EXPECT_EQ(records[0].context, L"-");
  JS_FreeValue(ctx, function);
}

// The stack runs out three times in a row inside a script call; each time the call is abandoned,
// recorded like any fault, and the thread's stack is whole again for the next one. Script
// recursion then still ends in the engine's own RangeError, long before the stack does.
TEST_F(GuardedFaults, StackOverflowsOneAfterAnotherAreContainedAndRecorded) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(engine->execute_string("overflowNow()", "<overflow>"));
    EXPECT_EQ(platform::last_fault_code(), platform::kStackOverflow);
  }
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); i += 2) {
    EXPECT_EQ(records[i].code, L"E_JS_EVAL_SEH");
    EXPECT_EQ(records[i].fault_code, 0xC00000FDu);
    EXPECT_EQ(records[i + 1].code, L"E_EXECUTE_STRING_SEH");
  }
  EXPECT_EQ(eval("function down(n) { return down(n + 1) + 1; } try { down(0) } catch (e) { e.name }"), "RangeError");
  EXPECT_EQ(eval("[1, 2, 3].map(x => x * 2).join()"), "2,4,6");
}

TEST_F(GuardedFaults, ExecuteStringFaultWritesTwoRecords) {
  EXPECT_FALSE(engine->execute_string("faultNow()", "<fault>"));
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, L"E_JS_EVAL_SEH");
  EXPECT_EQ(records[0].operation, L"JS_Eval");
  EXPECT_EQ(records[0].fault_code, 0xC0000005u);
  EXPECT_EQ(records[0].context, L"<fault>");
  EXPECT_EQ(records[1].code, L"E_EXECUTE_STRING_SEH");
  EXPECT_EQ(records[1].operation, L"ExecuteString");
  EXPECT_EQ(records[1].message, L"JS_Eval SEH exception in execute_string");
  EXPECT_EQ(records[1].context, L"<fault>");
}

TEST_F(GuardedFaults, ScriptLoadFaultWritesTwoRecordsAndOtherModsStillLoad) {
  testsupport::write_mod(mods.path(), "a-faults", "faultNow()");
  testsupport::write_mod(mods.path(), "b-fine", "print('fine')");
  EXPECT_TRUE(engine->load_scripts());
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 2u);
  const std::wstring file = (mods.path() / "a-faults" / "js" / "main.js").wstring();
  EXPECT_EQ(records[0].code, L"E_JS_EVAL_SEH");
  EXPECT_EQ(records[0].context, file);
  EXPECT_EQ(records[1].code, L"E_SCRIPT_EVAL_SEH");
  EXPECT_EQ(records[1].operation, L"LoadAndExecuteScript");
  EXPECT_EQ(records[1].message, L"JS_Eval SEH exception while loading script");
  EXPECT_EQ(records[1].context, file);
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] fine\n"));
  EXPECT_FALSE(capture.contains("Script executed successfully: " + platform::to_narrow(file)));
}

TEST_F(GuardedFaults, PendingJobFaultGivesMinusTwo) {
  EXPECT_TRUE(engine->execute_string("Promise.resolve().then(() => faultNow())", "<eval>"));
  JSContext* job_context = nullptr;
  EXPECT_EQ(JSScript::guarded_execute_pending_job(engine->runtime, &job_context), -2);
  const auto records = simhost::stability_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_JS_PENDING_JOB_SEH");
  EXPECT_EQ(records[0].message, L"SEH exception caught in JS_ExecutePendingJob");
}

TEST_F(GuardedFaults, WithExecBudgetFaultThrowsAndRestoresTheBudget) {
  EXPECT_EQ(eval("try { __withExecBudget(100, faultNow) } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: __withExecBudget failed due to exception");
  EXPECT_FALSE(engine->budget.armed);
  EXPECT_EQ(simhost::count_stability_records(L"E_JS_CALL_SEH"), 1u);
}

TEST_F(GuardedFaults, TheEngineKeepsWorkingAfterAFault) {
  EXPECT_FALSE(engine->execute_string("function deep(n) { return n ? deep(n - 1) : faultNow(); } deep(20)", "<a>"));
  // Exceptions after the fault still carry a stack, and scripts still run.
  EXPECT_FALSE(engine->execute_string("function thrower() { throw new Error('after'); } thrower()", "<b>"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Exception [ExecuteString]: Error: after\n"));
  EXPECT_TRUE(capture.contains("at thrower (<b>:1:")) << capture.text();
  EXPECT_FALSE(capture.contains("at deep")) << "frames of the faulted call are gone";
  EXPECT_EQ(eval("[1, 2, 3].map(x => x * 2).join()"), "2,4,6");
}

TEST_F(GuardedFaults, ThreeFaultingTicksInARowEnableSafeModeOnce) {
  // The budget line is logged by the tick itself, outside any guarded script call: the device's
  // fault escapes the phase and reaches the tick's own guard.
  testsupport::FaultingDevice faulting(L"Pending job budget hit");
  simhost::ScopedDefaultDevices devices({&capture, &faulting});
  engine->budget.max_jobs_per_tick = 1;
  eval("for (let i = 0; i < 20; i++) Promise.resolve().then(() => {})");
  for (int i = 0; i < 4; ++i) engine->tick();
  EXPECT_EQ(simhost::count_stability_records(L"E_TICK_SEH"), 4u);
  const auto records = simhost::stability_records();
  for (const auto& r : records) {
    if (r.code != L"E_TICK_SEH") continue;
    EXPECT_EQ(r.category, L"Runtime");
    EXPECT_EQ(r.operation, L"TickLoop");
    EXPECT_EQ(r.message, L"SEH exception escaped tick_impl and was isolated");
    EXPECT_EQ(r.fault_code, 0xC0000005u);
  }
  EXPECT_EQ(engine->tick_fault_streak, 4u);
  EXPECT_TRUE(engine->breakers.safe_mode);
  const auto safe = capture.matching("SAFE MODE ENABLED");
  ASSERT_EQ(safe.size(), 1u);
  EXPECT_EQ(platform::to_narrow(safe[0].text),
            "[Ostrel.JavaScript] SAFE MODE ENABLED: Tick loop encountered repeated SEH exceptions\n");
  EXPECT_EQ(safe[0].level, 3);
  EXPECT_EQ(capture.count("[Seh] JavaScript::tick_impl caught exception 0xC0000005"), 4u);
  EXPECT_FALSE(engine->in_tick);
  EXPECT_FALSE(engine->budget.armed);

  // A clean tick ends the streak; the engine still runs scripts.
  engine->budget.max_jobs_per_tick = 256;
  engine->tick();
  EXPECT_EQ(engine->tick_fault_streak, 0u);
  EXPECT_EQ(eval("'alive'"), "alive");
}

TEST_F(GuardedFaults, AFaultInsideAReportsConversionIsContained) {
  // The thrown value's own conversion faults while the exception is reported.
  EXPECT_FALSE(engine->execute_string(
      "function deep(n) { if (n) return deep(n - 1); throw { toString() { return faultNow(); } }; } deep(10)", "<a>"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Exception [ExecuteString]: (exception text unavailable)\n"));
  EXPECT_EQ(simhost::count_stability_records(L"E_JS_CALL_SEH"), 1u);
  // The frames the fault abandoned are forgotten: later stacks show only live frames.
  capture.clear();
  EXPECT_FALSE(engine->execute_string("function thrower() { throw new Error('after'); } thrower()", "<b>"));
  EXPECT_TRUE(capture.contains("Stack:     at thrower (<b>:1:")) << capture.text();
  EXPECT_FALSE(capture.contains("at deep")) << capture.text();
  EXPECT_FALSE(capture.contains("toString")) << capture.text();
  EXPECT_EQ(eval("new Error('x').stack"), "    at <eval> (<test>:1:5)\n");
}

TEST_F(GuardedFaults, AFaultWhileFreeingAnObjectLeavesTheCollectorWorking) {
  // The object is freed as its last reference goes, and its finalizer faults.
  EXPECT_FALSE(engine->execute_string("(() => { makeFragile(); })()", "<free>"));
  EXPECT_EQ(simhost::count_stability_records(L"E_JS_EVAL_SEH"), 1u);
  // The engine still frees: far more than its memory limit comes and goes.
  EXPECT_TRUE(engine->execute_string(
      "for (let i = 0; i < 300; i++) new ArrayBuffer(1 << 20); print('300 MiB came and went')", "<alloc>"))
      << capture.text();
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] 300 MiB came and went\n"));
  // And still reports, with stacks.
  EXPECT_FALSE(engine->execute_string("function thrower() { throw new Error('reported'); } thrower()", "<b>"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Exception [ExecuteString]: Error: reported\n"));
  EXPECT_TRUE(capture.contains("Stack:     at thrower (<b>:1:"));
  // Nothing was left that needs a restart.
  EXPECT_FALSE(engine->runtime_untrusted);
  engine->tick();
  EXPECT_FALSE(capture.contains("Restarting"));
}

TEST_F(GuardedFaults, AFaultInTheMiddleOfACollectionRestartsTheEngineAtTheNextUpdate) {
  testsupport::write_mod(mods.path(), "keeper", "print('keeper loaded'); setInterval(() => {}, 1000);");
  ASSERT_TRUE(engine->load_scripts());
  capture.clear();
  EXPECT_FALSE(engine->execute_string(kBreakTheCollector, "<collect>"));
  EXPECT_TRUE(engine->runtime_untrusted);
  // Nothing runs on the broken runtime any more.
  JSValue ignored = JS_UNDEFINED;
  EXPECT_FALSE(JSScript::guarded_eval(engine->context, "1", 1, "<refused>", JS_EVAL_TYPE_GLOBAL, &ignored));

  engine->tick();
  const auto restart = capture.matching("Restarting the JavaScript engine");
  ASSERT_EQ(restart.size(), 1u) << capture.text();
  EXPECT_EQ(platform::to_narrow(restart[0].text),
            "[Ostrel.JavaScript] Restarting the JavaScript engine: a fault inside the engine's garbage collector left "
            "it untrustworthy\n");
  EXPECT_EQ(restart[0].level, 4);
  const auto records = simhost::stability_records();
  const auto record = std::find_if(records.begin(), records.end(),
                                   [](const simhost::StabilityRecord& r) { return r.code == L"E_ENGINE_RESTART"; });
  ASSERT_NE(record, records.end());
  EXPECT_EQ(record->category, L"Runtime");
  EXPECT_EQ(record->operation, L"EngineRestart");
  EXPECT_EQ(record->message, L"Engine restarted after a fault inside the engine's garbage collector");
  EXPECT_EQ(record->fault_code, 0xC0000005u);
  // A new runtime, with the mods loaded again.
  EXPECT_FALSE(engine->runtime_untrusted);
  EXPECT_TRUE(engine->initialized);
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] keeper loaded\n"));
  EXPECT_EQ(engine->timers.entries.size(), 1u);
  EXPECT_TRUE(engine->execute_string("print('after the restart')", "<after>"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] after the restart\n"));
}

TEST_F(GuardedFaults, AModWhoseLoadBreaksTheEngineIsNotLoadedAgain) {
  testsupport::write_mod(mods.path(), "breaker", kBreakTheCollector);
  testsupport::write_mod(mods.path(), "keeper", "print('keeper loaded');");
  ASSERT_TRUE(engine->load_scripts());
  engine->tick();  // restarts
  const std::string breaker = (mods.path() / "breaker" / "js" / "main.js").string();
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Not loading " + breaker +
                               " again: its last load left the engine untrustworthy\n"))
      << capture.text();
  EXPECT_GE(capture.count("[Ostrel.JavaScript] keeper loaded\n"), 1u);
  EXPECT_EQ(simhost::count_stability_records(L"E_ENGINE_RESTART"), 1u);
  EXPECT_FALSE(engine->runtime_untrusted);
  engine->tick();
  EXPECT_EQ(simhost::count_stability_records(L"E_ENGINE_RESTART"), 1u);
}

TEST_F(GuardedFaults, AnEngineThatKeepsBreakingStaysStopped) {
  for (std::uint32_t i = 0; i <= JSScript::kMaxRestartsInARow; ++i) {
    install_faulting_globals();
    EXPECT_FALSE(engine->execute_string(kBreakTheCollector, "<collect>"));
    engine->tick();
  }
  EXPECT_EQ(simhost::count_stability_records(L"E_ENGINE_RESTART"), JSScript::kMaxRestartsInARow);
  EXPECT_EQ(simhost::count_stability_records(L"E_ENGINE_DISABLED"), 1u);
  EXPECT_TRUE(capture.contains("restarts in a row); it stays stopped"));
  EXPECT_FALSE(engine->initialized);
  engine->tick();  // nothing happens any more
  EXPECT_FALSE(engine->execute_string("1", "<none>"));
}
