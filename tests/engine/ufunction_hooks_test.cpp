// Function hooks registered by scripts: argument checks, the callback run at once on the script's
// own thread (live out-parameters, the return slot) and the one queued from another thread (copies
// of every kind), unregistering (also from inside the callback), the Hook breaker and the stop.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/host_callbacks.h"
#include "runtime/breaker.h"
#include "sdk/ftext.h"
#include "simhost/engine/object_builder.h"
#include "support/hook_fixture.h"

using testsupport::HookFixture;

namespace {

// Scripts and assertions meet in the global array `calls`: hook callbacks push to it and the tests
// read it back with eval(). A function called through CallFunction runs its callbacks at once,
// while one fired through fire_on_game_thread() only queues them until engine->tick().
class UFunctionHooks : public HookFixture {
 protected:
  void SetUp() override {
    start_demo();
    // The array must exist before a test registers its first hook, because the callbacks push to
    // it without creating it.
    eval("globalThis.calls = [];");
  }

  // The path of a function of the fixture (or of the object given).
  std::string path(const wchar_t* function, UObject* object = nullptr) {
    // FNAME_Find looks the name up without adding it, so a misspelt function gives null. The check
    // below does not end the test, which is why the return still guards against null.
    UFunction* f = (object ? object : fx)->GetClass()->FindFunctionByName(FName(function, FNAME_Find));
    EXPECT_NE(f, nullptr);
    return f ? platform::to_narrow(f->GetPathName()) : std::string();
  }
  // An empty `fill` leaves the parameters as they start out, and `times` repeats the call within
  // one visit to the game thread. Tests read queued() straight afterwards, so they rely on the
  // firings being over when this returns.
  void fire_on_game_thread(const wchar_t* function, const std::function<void(simhost::ParamBlock&)>& fill = {},
                           int times = 1) {
    on_game_thread([&] {
      for (int i = 0; i < times; ++i) simhost::Call(fx, function, fill);
    });
  }
};

struct Case {
  std::string expression;
  const char* expected;
};

}  // namespace

TEST_F(UFunctionHooks, ArgumentsAreCheckedInOrder) {
  const std::string add_big = "'" + path(L"AddBig") + "'";
  // Several rows are wrong in more than one way to pin down which error wins: in HookUFunction({},
  // 5) the first argument is reported, not the second. UnregisterHook('abc', 'def') is no error,
  // since only a conversion that throws is one; it just finds no record.
  const Case cases[] = {
      {"RegisterHook()",
       "TypeError: RegisterHook requires at least 2 arguments: function_name, pre_callback [, post_callback]"},
      {"RegisterHook(" + add_big + ")",
       "TypeError: RegisterHook requires at least 2 arguments: function_name, pre_callback [, post_callback]"},
      {"RegisterHook({toString() { throw new Error('no'); }}, null)", "TypeError: Invalid function name"},
      {"RegisterHook(" + add_big + ", 5)", "TypeError: Second argument must be a callback function or null"},
      {"RegisterHook(" + add_big + ", null, 'x')", "TypeError: Third argument must be a callback function or null"},
      // The callbacks are checked before the path is looked up.
      {"RegisterHook('/Script/Nope.Nope:Nope', 5)", "TypeError: Second argument must be a callback function or null"},
      {"RegisterHook('/Script/Nope.Nope:Nope', null)", "ReferenceError: UFunction not found"},
      {"HookUFunction(fx)",
       "TypeError: HookUFunction requires at least 2 arguments: ufunction, pre_callback [, post_callback]"},
      {"HookUFunction({}, 5)", "TypeError: First argument must be a UFunction object"},
      {"HookUFunction(fx, () => {}, 7)", "TypeError: Third argument must be a callback function or null"},
      {"UnregisterHook(1)", "TypeError: UnregisterHook requires 2 arguments: pre_id, post_id"},
      {"UnregisterHook({valueOf() { throw 1; }}, 0)", "TypeError: First argument must be a number (pre_id)"},
      {"UnregisterHook(0, {valueOf() { throw 1; }})", "TypeError: Second argument must be a number (post_id)"},
      {"UnregisterHook('abc', 'def')", "false"},
      {"[RegisterHook.length, HookUFunction.length, UnregisterHook.length].join()", "3,3,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  // Two rows use the unknown path, but the one with 5 as callback stops before the lookup, so a
  // single line is logged.
  EXPECT_EQ(lines_with("3 [Ostrel.JavaScript] RegisterHook: UFunction not found: /Script/Nope.Nope:Nope"), 1);
}

TEST_F(UFunctionHooks, NullCallbacksRegisterBothHostHooksAndCallNothing) {
  // Both ids are above zero although neither side has a callback, so a script can pass the pair to
  // UnregisterHook like any other.
  EXPECT_EQ(eval("globalThis.ids = RegisterHook('" + path(L"AddBig") +
                 "', null); ids.length + ':' + (ids[0] > 0) + "
                 "(ids[1] > 0)"),
            "2:truetrue");
  EXPECT_EQ(lines_with("1 [Ostrel.JavaScript] Registered hook (pre_id="), 1);
  EXPECT_EQ(lines_with("for Function /Script/DemoGame.DemoFixture:AddBig"), 1);
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 2, 3)"), "5");
  // With no callback to run, even a firing from another thread must leave the queue empty.
  fire_on_game_thread(L"AddBig");
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(eval("UnregisterHook(ids[0], ids[1])"), "true");
}

TEST_F(UFunctionHooks, AtOnceOnTheScriptThreadOutParametersAreLiveUntilTheCallbackReturns) {
  // RenameOut changes its parameter in place, so one string passes through three hands: the pre
  // callback turns 'Start' into 'Changed', the function builds its longer text from that, and the
  // post callback replaces the result with 'Final'.
  eval("RegisterHook('" + path(L"RenameOut") +
       "', (self, params, ret) => {"
       "  calls.push('pre ' + self.GetName() + ' ' + params.length + ' ' + params[0].get() + ' ' + typeof ret);"
       "  params[0].set('Changed');"
       "  globalThis.kept = params[0];"
       "}, (self, params) => { calls.push('post ' + params[0].get()); params[0].set('Final'); });");
  // 'Final' was written by the post callback, so the outputs are collected only after it has
  // returned.
  EXPECT_EQ(eval("JSON.stringify(CallFunctionEx(fx, 'RenameOut', 'Start'))"),
            "{\"OutName\":\"Final\",\"__success\":true,\"__hasOutputs\":true}");
  EXPECT_EQ(eval("calls.join('|')"),
            "pre DemoFixture_0 1 Start bigint|post Renamed: Changed (a longer text that needs new storage)");
  // The frame is gone: the reference the script kept reaches nothing.
  EXPECT_EQ(eval("[kept.isValid(), kept.get(), kept.set('late'), String(kept)].join()"),
            "false,,false,[ParamRef invalid]");
}

TEST_F(UFunctionHooks, TheReturnSlotIsTheReturnBuffersAddress) {
  // `ret` is an address as a BigInt, hence the comparison with 0n. The hook has to be a post
  // callback, because the result is not written before the function has run; 42 fits in the one
  // byte that ReadByte fetches.
  eval("RegisterHook('" + path(L"AddBig") +
       "', null, (self, params, ret) => {"
       "  calls.push(params.join() + ' ' + (ret !== 0n) + ' ' + ReadByte(ret));"
       "});");
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 40, 2)"), "42");
  EXPECT_EQ(eval("calls.join()"), "40,2 true 42");
}

TEST_F(UFunctionHooks, OffTheScriptThreadEveryKindArrivesAsACopy) {
  // JSON cannot show a UObject usefully, so objects are replaced by their names. The `p &&` test
  // is needed because one parameter arrives as null, and reading GetName from null would throw.
  eval("RegisterHook('" + path(L"RecordEvent") +
       "', (self, params, ret) => {"
       "  calls.push(self.GetName(), typeof ret, params.length,"
       "             JSON.stringify(params.map(p => p && typeof p.GetName === 'function' ? 'UObject ' + p.GetName() : "
       "p)));"
       "});");
  UObject* hero = demo->character_object;
  fire_on_game_thread(L"RecordEvent", [&](simhost::ParamBlock& p) {
    p.Get<FString>(L"Label") = FString(u"Grüße, \"world\"");
    p.Get<FName>(L"Tag") = FName(L"Tagged");
    p.Get<FText>(L"Title").SetString(FString(u"A title"));
    p.Get<TArray<FString>>(L"Lines").Add(FString(u"one"));
    p.Get<TArray<FString>>(L"Lines").Add(FString(u"two"));
    p.Get<std::int32_t>(L"Count") = -7;
    p.Get<std::int64_t>(L"Big") = std::int64_t{1} << 40;
    p.Get<double>(L"Ratio") = 0.25;
    p.Get<bool>(L"bUrgent") = true;
    p.Get<std::uint8_t>(L"Team") = 2;
    p.Get<UObject*>(L"Source") = hero;
    p.Get<TArray<std::int32_t>>(L"Scores").Add(3);
  });
  EXPECT_EQ(eval("calls.length"), "0");  // nothing runs before the tick
  engine->tick();
  EXPECT_EQ(eval("calls.slice(0, 3).join()"), "DemoFixture_0,undefined,12");
  // The struct was never filled and arrives with its fields at zero. The last entry is Scores: an
  // element was added to it, yet this integer array arrives as null, unlike the string array
  // Lines.
  EXPECT_EQ(eval("calls[3]"),
            "[\"Grüße, \\\"world\\\"\",\"Tagged\",\"A title\",[\"one\",\"two\"],-7,1099511627776,0.25,true,2,"
            "\"UObject DemoCharacter_0\",{\"Strength\":0,\"Agility\":0,\"Level\":0,\"CritChance\":0},null]");
}

TEST_F(UFunctionHooks, SixtyFourBitValuesKeepTheirSize) {
  eval("RegisterHook('" + path(L"AddBig") + "', (self, params) => calls.push(params.join()));");
  // 2 to the power 40 does not fit in 32 bits, so a copy cut to that size would lose A entirely
  // and show 0.
  fire_on_game_thread(L"AddBig", [](simhost::ParamBlock& p) {
    p.Get<std::int64_t>(L"A") = std::int64_t{1} << 40;
    p.Get<std::int64_t>(L"B") = 5;
  });
  engine->tick();
  EXPECT_EQ(eval("calls.join()"), "1099511627776,5");
  // The sum, -1099511627771, is not zero and so counts as true, which lets && go on to the joined
  // calls. The first entry comes from the queued firing, the second from this immediate one.
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', -(2 ** 40), 5) && calls.join('|')"), "1099511627776,5|-1099511627776,5");
}

TEST_F(UFunctionHooks, OutParametersOffTheScriptThreadDegradeToCopiesWithAWarningPerFiring) {
  // A post callback's copy is taken after the function has run: with Frame set to 9, the
  // out-parameter already holds 81 when the queued callback sees it.
  eval("RegisterHook('" + path(L"OnFrameOut") + "', null, (self, params) => calls.push(params.join()));");
  fire_on_game_thread(
      L"OnFrameOut", [](simhost::ParamBlock& p) { p.Get<std::int32_t>(L"Frame") = 9; }, 2);
  EXPECT_EQ(lines_with("3 [Ostrel.JavaScript] Hook callback with OutParams arrived off event loop thread; degrading "
                       "to snapshot mode"),
            2);
  engine->tick();
  EXPECT_EQ(eval("calls.join('|')"), "9,81|9,81");
}

TEST_F(UFunctionHooks, FortyParametersBecomeThirtyTwoOnBothRoads) {
  eval("RegisterHook('" + path(L"SumForty") + "', (self, params) => calls.push(params.length + ':' + params[31]));");
  // Only the callback's view is cut to 32 entries. The function still receives all forty
  // arguments, as the sum of 1 to 40 is 820.
  EXPECT_EQ(eval("CallFunction(fx, 'SumForty', ...Array.from({length: 40}, (_, i) => i + 1))"), "820");
  // P31 is the last parameter that still reaches the callback, at index 31, so the 77 shows that
  // the cut comes after it and not before.
  fire_on_game_thread(L"SumForty", [](simhost::ParamBlock& p) { p.Get<std::int32_t>(L"P31") = 77; });
  engine->tick();
  EXPECT_EQ(eval("calls.join()"), "32:32,32:77");
}

TEST_F(UFunctionHooks, UnregisterTakesTheFirstRecordWithEitherId) {
  const std::string p = path(L"AddBig");
  eval("globalThis.a = RegisterHook('" + p +
       "', () => calls.push('a'));"
       "globalThis.b = RegisterHook('" +
       p + "', () => calls.push('b'));");
  // Either id is enough, and the 0 matches nothing. Were 0 to match, the repeated call below would
  // remove b and return true.
  EXPECT_EQ(eval("UnregisterHook(a[0], 0)"), "true");
  EXPECT_EQ(eval("UnregisterHook(a[0], 0)"), "false");
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 1, 1); calls.join()"), "b");
  // The post id alone finds the record too, although b was registered without a post callback.
  EXPECT_EQ(eval("UnregisterHook(0, b[1])"), "true");
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 1, 1); calls.join()"), "b");
}

TEST_F(UFunctionHooks, ACallbackMayUnregisterItsOwnHookOnEitherRoad) {
  const std::string p = path(L"AddBig");
  // The callback reads `params` after removing its own hook, so the values must outlive the
  // record. The post callback of the same call is already cancelled, and the second call, with 3
  // and 4, reaches nothing.
  eval("globalThis.ids = RegisterHook('" + p +
       "', (self, params) => {"
       "  calls.push('pre ' + UnregisterHook(ids[0], ids[1]));"

       "  calls.push(params.join());"
       "}, () => calls.push('post'));");
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 1, 2); CallFunction(fx, 'AddBig', 3, 4); calls.join('|')"),
            "pre true|1,2");

  eval("calls = []; globalThis.ids = RegisterHook('" + p +
       "', (self, params) => {"
       "  calls.push('pre ' + UnregisterHook(ids[0], ids[1]) + ' ' + params.join());"
       "});");
  // Three firings are queued before any callback runs. B is left unset, which is why the callback
  // reports "8,0".
  fire_on_game_thread(
      L"AddBig", [](simhost::ParamBlock& b) { b.Get<std::int64_t>(L"A") = 8; }, 3);
  EXPECT_EQ(queued(), 3u);
  engine->tick();
  // The calls still queued behind the first are never run.
  EXPECT_EQ(eval("calls.join('|')"), "pre true 8,0");
}

TEST_F(UFunctionHooks, AQueuedCallOfAnUnregisteredHookNeverRuns) {
  eval("globalThis.ids = RegisterHook('" + path(L"AddBig") + "', () => calls.push('ran'));");
  fire_on_game_thread(L"AddBig");
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(eval("UnregisterHook(ids[0], ids[1])"), "true");
  // Unregistering empties the hook's part of the queue at once, without waiting for the tick to
  // skip it.
  EXPECT_EQ(queued(), 0u);
  engine->tick();
  EXPECT_EQ(eval("calls.length"), "0");
}

TEST_F(UFunctionHooks, AFiringDuringTheRecordsOwnCallbackIsDropped) {
  // The inner call still runs the function and returns 20; just its hook firing is dropped.
  // Otherwise the callback would call itself without end.
  eval("RegisterHook('" + path(L"AddBig") +
       "', (self, params) => {"
       "  calls.push(params.join());"
       "  calls.push('inner ' + CallFunction(fx, 'AddBig', 10, 10));"
       "});");
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 1, 1) + ' ' + calls.join('|')"), "2 1,1|inner 20");
}

TEST_F(UFunctionHooks, TheBreakerOpensAfterRepeatedFailuresAndDropsTheQueue) {
  // The push comes before the throw, so `calls` counts the runs that failed as well.
  eval("RegisterHook('" + path(L"AddBig") + "', () => { calls.push(1); throw new Error('hook broke'); });");
  // Eight calls are queued against a threshold of five: the fifth failure opens the breaker and
  // the remaining three are discarded unrun.
  fire_on_game_thread(L"AddBig", {}, 8);
  engine->tick();
  EXPECT_EQ(eval("calls.length"), "5");
  EXPECT_EQ(lines_with("Exception [DeferredHookCallback]: Error: hook broke"), 5);
  EXPECT_EQ(lines_with("SAFE MODE ENABLED: Subsystem Hook reached failure threshold (5)"), 1);
  EXPECT_TRUE(JSScript::is_subsystem_open(engine->breakers, JSScript::FaultSubsystem::Hook));
  EXPECT_EQ(queued(), 0u);
  // Firings do nothing now; the script learns why it cannot register more.
  fire_on_game_thread(L"AddBig");
  EXPECT_EQ(queued(), 0u);
  // The hooked function keeps working with the breaker open: it returns 2, while the count of
  // callback runs stays at 5.
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 1, 1) + ' ' + calls.length"), "2 5");
  EXPECT_EQ(outcome("RegisterHook('" + path(L"AddBig") + "', null)"),
            "InternalError: Hook registration disabled in safe mode");
  // Registration has two separate barriers, and safe mode is reported first. Clearing that flag
  // alone uncovers the second, the Hook breaker, which is still open.
  engine->breakers.safe_mode = false;
  EXPECT_EQ(outcome("RegisterHook('" + path(L"AddBig") + "', null)"),
            "InternalError: Hook subsystem disabled by circuit breaker");
}

// Ticks in between that run nothing of the subsystem's own are no successes: a callback that fails
// once a tick fails in a row.
TEST_F(UFunctionHooks, AHookFailingOnceATickOpensTheBreakerAllTheSame) {
  eval("RegisterHook('" + path(L"AddBig") + "', () => { calls.push(1); throw new Error('hook broke'); });");
  for (int i = 0; i < 5; ++i) {
    fire_on_game_thread(L"AddBig");
    engine->tick();
    // This second tick finds nothing queued. If it counted as a success, the failures would never
    // add up to five in a row.
    engine->tick();
  }
  EXPECT_EQ(eval("calls.length"), "5");
  EXPECT_EQ(lines_with("SAFE MODE ENABLED: Subsystem Hook reached failure threshold (5)"), 1);
  EXPECT_TRUE(JSScript::is_subsystem_open(engine->breakers, JSScript::FaultSubsystem::Hook));
}

// Calls the tick cannot afford wait for the next one, in order: ten callbacks of about 1 ms each on
// a function the game calls every frame, where a tick affords 6 ms, never count as failures.
TEST_F(UFunctionHooks, CallsTheTickCannotAffordWaitForTheNextTick) {
  eval("globalThis.spin = ms => { const end = Date.now() + ms; while (Date.now() < end) {} };");
  for (int i = 0; i < 10; ++i)
    eval("RegisterHook('" + path(L"AddBig") + "', () => { spin(1); calls.push(" + std::to_string(i) + "); });");
  // Five frames queue fifty callbacks of about 1 ms, far more than five ticks of 6 ms can run, so
  // a backlog is certain to build up.
  for (int frame = 0; frame < 5; ++frame) {
    fire_on_game_thread(L"AddBig");
    engine->tick();
  }
  // The limit of 50 further ticks makes a queue that never empties fail the checks below instead
  // of hanging the test.
  for (int i = 0; i < 50 && queued() > 0; ++i) engine->tick();
  EXPECT_EQ(eval("calls.length"), "50");
  // Each frame queues callbacks 0 to 9 in the order of registration, so entry n must be n % 10;
  // entry 23, for example, is 3. A call overtaken by a later frame's would break the pattern.
  EXPECT_EQ(eval("calls.every((n, i) => n === i % 10)"), "true");
  EXPECT_EQ(lines_with("Budget interrupt"), 0);
  EXPECT_FALSE(JSScript::is_subsystem_open(engine->breakers, JSScript::FaultSubsystem::Hook));
}

TEST_F(UFunctionHooks, ImmediateFailuresCountToo) {
  eval("RegisterHook('" + path(L"AddBig") + "', () => { throw new Error('at once'); });");
  // No tick is involved here: each failure happens inside the script's own call and is logged as
  // PreHookCallback, not as DeferredHookCallback.
  for (int i = 0; i < 5; ++i) eval("CallFunction(fx, 'AddBig', 1, 1)");
  EXPECT_EQ(lines_with("Exception [PreHookCallback]: Error: at once"), 5);
  EXPECT_EQ(lines_with("Detail: /Script/DemoGame.DemoFixture:AddBig"), 5);
  EXPECT_TRUE(JSScript::is_subsystem_open(engine->breakers, JSScript::FaultSubsystem::Hook));
}

TEST_F(UFunctionHooks, TheStopWithdrawsEveryHookAndTheQueue) {
  eval("RegisterHook('" + path(L"AddBig") + "', () => calls.push(1));");
  // A call is left waiting on purpose, so that the stop has both a live hook and a queued callback
  // to clear away.
  fire_on_game_thread(L"AddBig");
  EXPECT_EQ(queued(), 1u);
  engine->stop();
  EXPECT_EQ(queued(), 0u);
  {
    // The records are read under their lock, and the block releases it before the function is
    // fired again.
    JSScript::MutexLock lock(engine->hooks.lock);
    EXPECT_TRUE(engine->hooks.records.empty());
  }
  // The host calls nothing of ours any more, whatever thread runs the function.
  fire_on_game_thread(L"AddBig");
  // The same call on the test's own thread, so that both roads, queued and immediate, are tried
  // after the stop.
  simhost::Call(fx, L"AddBig");
  // The engine can be started again after a stop, and nothing from before it turns up in the new
  // queue.
  ASSERT_TRUE(engine->init());
  EXPECT_EQ(queued(), 0u);
}
