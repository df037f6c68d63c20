// Bind hooks (activated at once and again on every bind), ProcessEvent watches (every watch of a
// function, string slots) and new-object notification, and what the host's callbacks do once the
// engine has stopped.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/host_callbacks.h"
#include "runtime/breaker.h"
#include "simhost/engine/object_builder.h"
#include "support/hook_fixture.h"

using testsupport::HookFixture;

namespace {

// Exercises three kinds of script callback against the demo game: bind hooks, ProcessEvent watches
// and new-object notifications. Scripts register callbacks that push into the global array calls,
// the host then binds, calls or creates something on the game thread, and the tests read the array
// and the log afterwards. Watches and notifications are queued and run in engine->tick(), so those
// tests check the state on both sides of a tick. Tests that inspect the engine's hook tables take
// the table's lock first.
constexpr const char* kAddBig = "/Script/DemoGame.DemoFixture:AddBig";
constexpr const char* kPromptInteract = "/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C:Interact";

class BindHooks : public HookFixture {
 protected:
  void SetUp() override {
    start_demo();
    eval("globalThis.calls = [];");
  }
  // A failed ASSERT inside the lambda returns from the lambda only, so the calling test carries
  // on. Binding more than once in one visit lets a test show that repeated binds before a tick are
  // merged.
  void bind_on_game_thread(const wchar_t* path, int times = 1) {
    on_game_thread([&] {
      auto* f = static_cast<UFunction*>(UObjectGlobals::FindObject(nullptr, nullptr, path));
      ASSERT_NE(f, nullptr);
      for (int i = 0; i < times; ++i) f->Bind();
    });
  }
};

struct Case {
  std::string expression;
  const char* expected;
};

}  // namespace

TEST_F(BindHooks, ArgumentsAreCheckedInOrder) {
  // Each expression is paired with the text of its result or of the error it throws. The throwing
  // toString and valueOf objects show that a failed conversion is reported with the function's own
  // message, not with the thrown value. The last rows are not errors: an empty path gives the ids
  // 0,0, an unknown function gives -1, and the length properties are fixed.
  const Case cases[] = {
      {"RegisterBindHook('x')",
       "TypeError: RegisterBindHook requires at least 2 arguments: function_name, pre_callback [, post_callback]"},
      {"RegisterBindHook({toString() { throw 1; }}, null)", "TypeError: Invalid function name"},
      {"RegisterBindHook('x', 1)", "TypeError: Second argument must be a callback function or null"},
      {"RegisterBindHook('x', null, {})", "TypeError: Third argument must be a callback function or null"},
      {"UnregisterBindHook(1)", "TypeError: UnregisterBindHook requires 2 arguments: bind_id, bind_id"},
      {"UnregisterBindHook({valueOf() { throw 1; }}, 1)", "TypeError: First argument must be a number (bind_id)"},
      {"UnregisterBindHook(1, {valueOf() { throw 1; }})", "TypeError: Second argument must be a number (bind_id)"},
      {"RegisterProcessEventWatch('x')",
       "TypeError: RegisterProcessEventWatch requires 2 arguments: function_name, callback"},
      {"RegisterProcessEventWatch(5, () => {})", "TypeError: First argument must be a string"},
      {"RegisterProcessEventWatch('x', null)", "TypeError: Second argument must be a function"},
      {"NotifyOnNewObject('x')", "TypeError: NotifyOnNewObject requires 2 arguments: class_name, callback"},
      {"NotifyOnNewObject(5, () => {})", "TypeError: Invalid class name"},
      {"NotifyOnNewObject('x', 5)", "TypeError: Second argument must be a callback function"},
      {"RegisterBindHook('', () => {}).join()", "0,0"},
      {"RegisterProcessEventWatch('/Script/Nope.Nope:Nope', () => {})", "-1"},
      {"[RegisterBindHook.length, UnregisterBindHook.length, RegisterProcessEventWatch.length, "
       "NotifyOnNewObject.length].join()",
       "3,2,2,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  EXPECT_EQ(lines_with("4 [Ostrel.JavaScript] register_bind_hook: function path is empty"), 1);
  EXPECT_EQ(lines_with("3 [Ostrel.JavaScript] ProcessEvent watch: UFunction not found: /Script/Nope.Nope:Nope"), 1);
  JSScript::MutexLock lock(engine->bind_hooks.lock);
  // Neither the rejected calls nor the empty path may leave a record behind.
  EXPECT_TRUE(engine->bind_hooks.records.empty());
}

TEST_F(BindHooks, AFunctionThatExistsIsHookedAtOnceAndAgainOnEveryBind) {
  // AddBig already exists, so the hook is active as soon as registration returns, and the first
  // call below is seen without a tick. Both returned ids are 1 although only a pre callback was
  // given.
  EXPECT_EQ(eval(std::string("globalThis.ids = RegisterBindHook('") + kAddBig +
                 "', (self, params) => calls.push(params.join())); ids.join()"),
            "1,1");
  EXPECT_EQ(lines_with("1 [Ostrel.JavaScript] Registered shared UFunctionBind watcher"), 1);
  EXPECT_EQ(lines_with(std::string("1 [Ostrel.JavaScript] Bind hook activated for ") + kAddBig + " (pre_id="), 1);
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 1, 2); calls.join('|')"), "1,2");

  // Bound twice before a tick: activated once, and the hook still fires once per call.
  bind_on_game_thread(L"/Script/DemoGame.DemoFixture:AddBig", 2);
  // The rebinding takes effect here, before the script calls the function again.
  engine->tick();
  // One activation came from the registration and one from the two binds together; without
  // merging, the count would be 3.
  EXPECT_EQ(lines_with("Bind hook activated for "), 2);
  // A hook left over from the first activation would add "3,4" twice.
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 3, 4); calls.join('|')"), "1,2|3,4");
  {
    // The inner block releases the lock before the script unregisters the hook, which changes this
    // same table.
    JSScript::MutexLock lock(engine->hooks.lock);
    EXPECT_EQ(engine->hooks.records.size(), 1u);
  }

  // The first id is enough with 0 as the second. Repeating the call returns false because the
  // record is already gone.
  EXPECT_EQ(eval("UnregisterBindHook(ids[0], 0)"), "true");
  EXPECT_EQ(eval("UnregisterBindHook(ids[0], 0)"), "false");
  EXPECT_EQ(eval("CallFunction(fx, 'AddBig', 5, 6); calls.join('|')"), "1,2|3,4");
  JSScript::MutexLock lock(engine->hooks.lock);
  // Unregistering the bind hook also removes the function hook that its activation had installed.
  EXPECT_TRUE(engine->hooks.records.empty());
}

TEST_F(BindHooks, AFunctionThatLoadsLaterIsHookedWhenItIsBound) {
  // Only a post callback is given. The widget's class is not loaded yet, so the registration can
  // only wait, as the log line confirms.
  eval(std::string("RegisterBindHook('") + kPromptInteract + "', null, (self, params) => calls.push(self.GetName()));");
  EXPECT_EQ(lines_with(std::string("1 [Ostrel.JavaScript] Bind hook registered for ") + kPromptInteract +
                       " and waiting for UFunction::Bind"),
            1);
  UObject* cdo = nullptr;
  on_game_thread([&] {
    // Loading the asset brings in the generated class, whose Interact function is bound on the
    // way; that bind is what the waiting registration needs.
    UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt");
    auto* cls = static_cast<UClass*>(
        UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C"));
    ASSERT_NE(cls, nullptr);
    cdo = cls->GetDefaultObject();
  });
  // Repeats the check in the test body, since a failed ASSERT in the lambda would not have ended
  // the test.
  ASSERT_NE(cdo, nullptr);
  engine->tick();
  EXPECT_EQ(lines_with(std::string("Bind hook activated for ") + kPromptInteract), 1);
  // The default object serves as the instance, which is why its Default__ name is what the
  // callback reports.
  on_game_thread([&] { simhost::Call(cdo, L"Interact"); });
  engine->tick();
  EXPECT_EQ(eval("calls.join()"), "Default__WBP_InteractPrompt_C");
}

TEST_F(BindHooks, WatchesGetStringSlotsAndEveryWatchOfAFunctionIsCalledInOrder) {
  // Two watches share JoinTen and one is on AddBig; the ids count up from 0. The first callback
  // reports the number of slots, the length of the first string, the second string and whether a
  // third argument arrives.
  EXPECT_EQ(eval("[RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:JoinTen', (self, params, third) =>"
                 "   calls.push('first ' + self.GetName() + ' ' + params.length + ' ' + params[0].length + ' ' +"
                 "              params[1] + ' ' + typeof third)),"
                 " RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:JoinTen', () => calls.push('second')),"
                 " RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:AddBig', (self, params) =>"
                 "   calls.push(JSON.stringify(params)))].join()"),
            "0,1,2");
  // One hook serves all three watches, while each watch has its own "added" line.
  EXPECT_EQ(lines_with("1 [Ostrel.JavaScript] ProcessEvent watch hook registered"), 1);
  EXPECT_EQ(lines_with("1 [Ostrel.JavaScript] ProcessEvent watch added: /Script/DemoGame.DemoFixture:JoinTen func="),
            2);
  on_game_thread([&] {
    simhost::Call(fx, L"JoinTen", [](simhost::ParamBlock& p) {
      // The string is longer than a slot holds: of its 600 characters, 511 reach the script.
      p.Get<FString>(L"S0") = FString(std::u16string(600, u'x'));
      p.Get<FString>(L"S1") = FString(u"second slot");
    });
    simhost::Call(fx, L"AddBig");
  });
  // Two entries come from the JoinTen call, one for each watch, and one from AddBig.
  EXPECT_EQ(queued(), 3u);
  engine->tick();
  // JoinTen arrives with 8 slots. AddBig's two parameters are not strings, so their slots are null
  // instead of numbers.
  EXPECT_EQ(eval("calls.join('|')"), "first DemoFixture_0 8 511 second slot undefined|second|[null,null]");

  // A call on the script's own thread is queued as well.
  eval("calls = []; CallFunction(fx, 'AddBig', 1, 2);");
  // Unlike a bind hook's callback, a watch's callback has not run when CallFunction returns.
  EXPECT_EQ(eval("calls.length"), "0");
  engine->tick();
  EXPECT_EQ(eval("calls.join()"), "[null,null]");
}

TEST_F(BindHooks, NewObjectsOfTheClassOrASubclassAreReportedInTheTick) {
  // A subclass of TreasureChest, so the test can tell matching by inheritance from matching by
  // exact class.
  UClass* golden = simhost::ClassBuilder(L"GoldenChest", demo->treasure_chest, L"/Script/DemoGame").Build();
  EXPECT_EQ(eval("NotifyOnNewObject('TreasureChest', (object, params, third) =>"
                 "  calls.push(object === null ? 'gone' : object.GetName() + ' ' + object.GetClass().GetName() + ' ' +"
                 "             params.length + ' ' + typeof third))"),
            "undefined");
  EXPECT_EQ(lines_with("1 [Ostrel.JavaScript] NotifyOnNewObject: Registered for class TreasureChest"), 1);
  on_game_thread([&] {
    simhost::NewObject(demo->treasure_chest, demo->level_object, L"NewChest");
    simhost::NewObject(golden, demo->level_object, L"Golden");
    simhost::NewObject(demo->fixture, demo->level_object, L"Unrelated");
  });
  // Creation only queues the report; the script sees nothing until the tick.
  EXPECT_EQ(eval("calls.length"), "0");
  engine->tick();
  // Both chests arrive in creation order with an empty params array and no third argument, and the
  // unrelated fixture object is left out.
  EXPECT_EQ(eval("calls.join('|')"), "NewChest TreasureChest 0 undefined|Golden GoldenChest 0 undefined");

  // An object gone before the tick arrives as null.
  UObject* doomed = nullptr;
  on_game_thread([&] { doomed = simhost::NewObject(golden, demo->level_object, L"Doomed"); });
  // Destroyed after the creation was queued but before the tick that reports it, so the callback
  // still runs, with null for the object.
  simhost::DestroyObject(doomed);
  eval("calls = [];");
  engine->tick();
  EXPECT_EQ(eval("calls.join()"), "gone");
}

TEST_F(BindHooks, FailingWatchAndNewObjectCallbacksOpenTheHookBreaker) {
  // All five calls in one tick, however slow the machine: the tick's budget would otherwise leave
  // the last ones for the next.
  engine->budget.job_time_budget_ms = 60000;
  eval(
      "NotifyOnNewObject('TreasureChest', () => { throw new Error('new object broke'); });"
      "RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:AddBig', () => { throw new Error('watch broke'); });");
  on_game_thread([&] {
    // Three creations and three calls queue six failing callbacks, with the new-object ones first.
    for (int i = 0; i < 3; ++i) simhost::NewObject(demo->treasure_chest, demo->level_object);
    for (int i = 0; i < 3; ++i) simhost::Call(fx, L"AddBig");
  });
  engine->tick();
  EXPECT_EQ(lines_with("Exception [DeferredHookCallback]: Error: new object broke"), 3);
  // Three failures from new objects and two from watches make the five that open the breaker. The
  // sixth callback never runs, so this count is 2 and not 3.
  EXPECT_EQ(lines_with("Exception [DeferredHookCallback]: Error: watch broke"), 2);
  EXPECT_TRUE(JSScript::is_subsystem_open(engine->breakers, JSScript::FaultSubsystem::Hook));
  // The sixth entry is discarded, not kept for a later tick.
  EXPECT_EQ(queued(), 0u);
}

TEST_F(BindHooks, AfterTheStopTheHostsCallbacksFindNothing) {
  // One registration of each kind, so that each host event after the stop has something it could
  // wrongly reach.
  eval(std::string("RegisterBindHook('") + kAddBig +
       "', () => calls.push(1));"
       "RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:AddBig', () => calls.push(2));"
       "NotifyOnNewObject('TreasureChest', () => calls.push(3));");
  engine->stop();
  // The host keeps its callback across the stop, so the events below still arrive at it and must
  // find no engine to work for.
  EXPECT_TRUE(JSScript::is_host_callback_registered(JSScript::HostCallback::process_event_watch));
  bind_on_game_thread(L"/Script/DemoGame.DemoFixture:AddBig");
  on_game_thread([&] {
    simhost::Call(fx, L"AddBig");
    simhost::NewObject(demo->treasure_chest, demo->level_object);
  });
  // Starting again shows that the bind, the call and the new object left nothing for the next run:
  // the queue and the pending activations are both empty.
  ASSERT_TRUE(engine->init());
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(engine->bind_hooks.pending_activations.take().empty());
}
