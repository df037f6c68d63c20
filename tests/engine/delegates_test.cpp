// Multicast delegates of the demo world: engine bindings, the weak-pointer and invocation-list
// repairs, and the script callbacks' arguments, refusals and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "hooks/delegates.h"
#include "simhost/engine/object_builder.h"
#include "simhost/engine/object_system.h"
#include "support/demo_engine_fixture.h"

namespace {

// Atomic because the Pinged body adds to it on whichever thread broadcasts while the test thread
// reads it. It lives at file scope because that body captures nothing.
std::atomic<int> g_pinged{0};

// Tests run script calls through this fixture and then read the result from the engine's side,
// through the delegate's own invocation list and the breaker's failure count, so a script function
// that merely returns true does not pass. The listener offers one function, Pinged, taking a
// single int32, which is what decides the signatures it fits.
class Delegates : public testsupport::DemoEngineFixture {
 protected:
  void SetUp() override {
    start_demo();
    // The counter outlives each fixture object, so without this a test would start with the sum
    // left by the one before it.
    g_pinged = 0;
    UClass* cls = simhost::ClassBuilder(L"PingListener", nullptr, L"/Script/Test")
                      .Function(simhost::FunctionBuilder(L"Pinged")
                                    .Param(L"Count", simhost::prop::Int32())
                                    .Body([](UObject*, FFrame& frame, void*) {
                                      // Adding rather than storing makes repeated calls visible:
                                      // one broadcast with Count 7 leaves 7, two calls would leave
                                      // 14.
                                      g_pinged += frame.Param<std::int32_t>(L"Count");
                                    }))
                      .Build();
    listener = simhost::NewObject(cls, simhost::Package(L"/Game/Test"), L"Listener_0");
    expose("listener", listener);
  }

  // The invocation list of a delegate of an object, as (object name, function name) pairs.
  std::string invocation_list(UObject* owner, const wchar_t* name) {
    const auto delegate = JSScript::find_multicast_delegate(owner, name);
    if (!delegate) return "<none>";
    const FMulticastScriptDelegate* list = delegate.property->GetMulticastDelegate(delegate.value);
    std::string out;
    if (!list) return out;
    for (const FScriptDelegate& d : list->InvocationList) {
      // Entries hold their target weakly. One whose object no longer resolves is printed as "null"
      // instead of being dereferenced.
      UObject* o = d.Object.Get();
      out += (out.empty() ? "" : ",") + (o ? platform::to_narrow(o->GetName()) : std::string("null")) + ":" +
             platform::to_narrow(d.FunctionName.ToString());
    }
    return out;
  }

  // Copies the count while holding the breakers' lock and releases it on return. The value is a
  // snapshot.
  std::uint32_t delegate_failures() {
    JSScript::MutexLock lock(engine->breakers.lock);
    return engine->breakers.subsystems[JSScript::FaultSubsystem::Delegate].failures;
  }

  UObject* listener = nullptr;
};

TEST_F(Delegates, EngineBindingsOnInlineAndSparseDelegatesAreCalledByBroadcasts) {
  EXPECT_EQ(outcome("BindDelegate(fx, 'OnPing', listener, 'Pinged')"), "true");
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] BindDelegate: bound 'OnPing' -> target func 'Pinged'\n"));
  EXPECT_EQ(invocation_list(fx, L"OnPing"), "Listener_0:Pinged");
  // Broadcast on the game thread: the engine calls the bound function, no script runs.
  std::thread game(
      [&] { simhost::Broadcast(fx, L"OnPing", [](simhost::ParamBlock& p) { p.Get<std::int32_t>(L"Count") = 7; }); });
  game.join();
  // Exactly 7 shows that the bound function ran once and got its parameter intact. The join above
  // has to come first, or the read could happen before the broadcast.
  EXPECT_EQ(g_pinged.load(), 7);

  EXPECT_EQ(outcome("UnbindDelegate(fx, 'OnPing', listener, 'Pinged')"), "true");
  EXPECT_EQ(invocation_list(fx, L"OnPing"), "");

  // The sparse kind keeps its list in the host's storage.
  EXPECT_EQ(outcome("BindDelegate(hero, 'OnDied', listener, 'Whatever')"), "true");
  // The same function name on a second target is a separate entry, since an entry is the pair of
  // object and name. The list below shows both, in the order they were bound.
  EXPECT_EQ(outcome("BindDelegate(hero, 'OnDied', fx, 'Whatever')"), "true");
  EXPECT_EQ(invocation_list(demo->character_object, L"OnDied"), "Listener_0:Whatever,DemoFixture_0:Whatever");
  EXPECT_EQ(outcome("ClearDelegate(hero, 'OnDied')"), "true");
  EXPECT_EQ(invocation_list(demo->character_object, L"OnDied"), "");
}

// A missing or unsuitable delegate is answered with false, not with a script exception. The last
// case differs: the delegate exists but the entry does not, and UnbindDelegate still gives true,
// so its result does not tell whether anything was removed.
TEST_F(Delegates, WhatIsNoMulticastDelegateIsNotFound) {
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"BindDelegate(fx, 'OnLabel', listener, 'Pinged')", "false"},  // single-cast
      {"BindDelegate(fx, 'Int32Value', listener, 'Pinged')", "false"},
      {"BindDelegate(fx, 'NoSuchDelegateAnywhere', listener, 'Pinged')", "false"},
      {"UnbindDelegate(fx, 'OnLabel', listener, 'Pinged')", "false"},
      {"ClearDelegate(fx, 'nothing')", "false"},
      {"UnbindDelegate(fx, 'OnPing', listener, 'NeverBound')", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call), c.outcome) << c.call;
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] BindDelegate: 'OnLabel' not found or not a multicast delegate\n"));
}

// A broadcast calls the bound function with a frame laid out by the delegate's signature: a function
// whose parameters differ is refused, and the next broadcast calls nothing.
TEST_F(Delegates, AFunctionWhoseParametersDifferFromTheSignatureIsNotBound) {
  // Each pair differs in another way: in the kind of parameter, in the number of parameters, and
  // in size together with a result.
  const char* refused[] = {
      "BindDelegate(hero, 'OnHealthChanged', fx, 'RenameOut')",     // (float, float) against a string out
      "BindDelegate(hero, 'OnHealthChanged', listener, 'Pinged')",  // one int32 against two floats
      "BindDelegate(fx, 'OnPing', fx, 'AddBig')",                   // one int32 against two int64 and a result
  };
  for (const char* call : refused) EXPECT_EQ(outcome(call), "false") << call;
  // The expected text stops at the opening quote of the signature's name, so the check does not
  // depend on how that name is written.
  EXPECT_TRUE(
      capture.contains("[Ostrel.JavaScript] BindDelegate: 'RenameOut' cannot take the calls of "
                       "'OnHealthChanged': its parameters differ from '"));
  EXPECT_EQ(invocation_list(demo->character_object, L"OnHealthChanged"), "");
  EXPECT_EQ(invocation_list(fx, L"OnPing"), "");
  // With both lists empty this broadcast has nothing to call. Had RenameOut been bound, it would
  // now read a frame holding two floats as if it held its own string parameter.
  std::thread game([&] {
    simhost::Broadcast(demo->character_object, L"OnHealthChanged", [](simhost::ParamBlock& p) {
      p.Get<float>(L"NewHealth") = 50.0f;
      p.Get<float>(L"Delta") = -5.0f;
    });
  });
  game.join();
  // Still bound as before: a function that fits, and one the target does not have (it is looked
  // up when the delegate is called).
  EXPECT_EQ(outcome("BindDelegate(fx, 'OnPing', listener, 'Pinged')"), "true");
  EXPECT_EQ(outcome("BindDelegate(hero, 'OnDied', listener, 'Whatever')"), "true");
}

// Where a name is expected the bad value is a Symbol, because JavaScript refuses to convert one to
// a string implicitly. The last case throws nothing: a callback id that cannot be used is answered
// with false, like an id nobody holds.
TEST_F(Delegates, ArgumentErrors) {
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"BindDelegate(fx, 'OnPing', listener)",
       "TypeError: BindDelegate requires 4 arguments: delegateOwner, delegateName, targetObject, functionName"},
      {"BindDelegate({}, 'OnPing', listener, 'Pinged')",
       "TypeError: First argument must be a UObject (delegate owner)"},
      {"BindDelegate(fx, Symbol(), listener, 'Pinged')", "TypeError: Second argument must be a string (delegate name)"},
      {"BindDelegate(fx, 'OnPing', 1, 'Pinged')", "TypeError: Third argument must be a UObject (target object)"},
      {"BindDelegate(fx, 'OnPing', listener, Symbol())", "TypeError: Fourth argument must be a string (function name)"},
      {"UnbindDelegate(fx)",
       "TypeError: UnbindDelegate requires 4 arguments: delegateOwner, delegateName, targetObject, functionName"},
      {"UnbindDelegate(null, 'OnPing', listener, 'Pinged')",
       "TypeError: First argument must be a UObject (delegate owner)"},
      {"ClearDelegate(fx)", "TypeError: ClearDelegate requires 2 arguments: delegateOwner, delegateName"},
      {"ClearDelegate('fx', 'OnPing')", "TypeError: First argument must be a UObject"},
      {"ClearDelegate(fx, Symbol())", "TypeError: Second argument must be a string"},
      {"BindDelegateCallback(fx, 'OnPing')",
       "TypeError: BindDelegateCallback requires 3 arguments: delegateOwner, delegateName, callback"},
      {"BindDelegateCallback(0, 'OnPing', () => {})", "TypeError: First argument must be a UObject (delegate owner)"},
      {"BindDelegateCallback(fx, Symbol(), () => {})", "TypeError: Second argument must be a string (delegate name)"},
      {"BindDelegateCallback(fx, 'OnPing', 'f')", "TypeError: Third argument must be a function (callback)"},
      {"UnbindDelegateCallback()", "TypeError: UnbindDelegateCallback requires 1 argument: callbackId"},
      {"UnbindDelegateCallback(Symbol())", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call), c.outcome) << c.call;
}

TEST_F(Delegates, SafeModeAndAnOpenBreakerGiveMinusOneWithoutLookingAtTheArguments) {
  // Without safe mode a call with too few arguments throws a TypeError, as ArgumentErrors shows.
  // Getting -1 here therefore proves that this check runs before any argument is examined.
  engine->breakers.safe_mode = true;
  EXPECT_EQ(outcome("BindDelegateCallback()"), "-1");
  EXPECT_EQ(outcome("BindDelegateCallback(1, 2, 3)"), "-1");
  // Cleared again so that the -1 further down can come only from the open breaker.
  engine->breakers.safe_mode = false;
  {
    // The inner block releases the lock before the script call that follows, so this thread does
    // not enter the engine while still holding it.
    JSScript::MutexLock lock(engine->breakers.lock);
    engine->breakers.subsystems[JSScript::FaultSubsystem::Delegate].open = true;
  }
  EXPECT_EQ(outcome("BindDelegateCallback()"), "-1");
}

// Each refused call adds exactly one to the Delegate subsystem's count, from 1 to 2, and neither
// leaves a binding record behind.
TEST_F(Delegates, BindingToNothingAndUnbindingNothingCountAsDelegateFailures) {
  EXPECT_EQ(outcome("BindDelegateCallback(fx, 'OnLabel', () => {})"), "-1");
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] BindDelegateCallback: delegate 'OnLabel' not found\n"));
  EXPECT_EQ(delegate_failures(), 1u);
  EXPECT_EQ(outcome("UnbindDelegateCallback(42)"), "false");
  EXPECT_EQ(delegate_failures(), 2u);
  EXPECT_EQ(JSScript::delegate_binding_count(*engine), 0u);
}

TEST_F(Delegates, AnEntryTheEngineLeftOutIsAppendedAndTheArrayGrowsThroughTheEngineAllocator) {
  const auto delegate = JSScript::find_multicast_delegate(fx, L"OnPing");
  ASSERT_TRUE(delegate);
  FWeakObjectPtr weak(listener);
  const FName pinged(L"Pinged");
  for (int i = 0; i < 5; ++i) {
    // Five different entries: the fifth outgrows the first allocation.
    const FName name(std::wstring(L"Pinged") + std::to_wstring(i));
    // No engine call has added these entries, so each round takes the path that appends. In the
    // last round four entries are present, hence the logged total of 4 before the addition and 5
    // after it.
    EXPECT_TRUE(JSScript::ensure_delegate(delegate.property, delegate.value, listener, name, weak));
  }
  EXPECT_EQ(invocation_list(fx, L"OnPing"),
            "Listener_0:Pinged0,Listener_0:Pinged1,Listener_0:Pinged2,Listener_0:Pinged3,Listener_0:Pinged4");
  EXPECT_TRUE(
      capture.contains("[Ostrel.JavaScript] ensure_delegate: entry NOT found (total=4), adding via fallback\n"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] ensure_delegate: after Add total=5\n"));
  // Emptied so that the next message can only come from the repeated call.
  capture.clear();
  // Pinged3 was the fourth entry added, so it is found at index 3 and nothing is appended. Calling
  // ensure_delegate again for the same pair makes no duplicate.
  EXPECT_TRUE(JSScript::ensure_delegate(delegate.property, delegate.value, listener, FName(L"Pinged3"), weak));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] ensure_delegate: entry already present (idx=3)\n"));

  // A count above the capacity is no list to write into.
  auto* list = static_cast<FMulticastScriptDelegate*>(delegate.value);
  // Looks at the array as 32-bit words: the data pointer fills words 0 and 1 on a 64-bit build,
  // word 2 is the count and word 3 the capacity. A change to the array's layout would break these
  // indices.
  auto* header = reinterpret_cast<std::int32_t*>(&list->InvocationList);
  const std::int32_t saved = header[2];
  header[2] = header[3] + 1;
  EXPECT_THROW(JSScript::ensure_delegate(delegate.property, delegate.value, listener, pinged, weak), std::length_error);
  // The list still belongs to the fixture object, so the true count must be back before anything
  // else walks or frees it.
  header[2] = saved;
}

TEST_F(Delegates, AWeakPointerWithoutASerialNumberGetsOne) {
  UObject* fresh = simhost::NewObject(listener->GetClass(), simhost::Package(L"/Game/Test"), L"Fresh_0");
  FUObjectItem* item = FUObjectArray::ObjectToObjectItem(fresh);
  // The rest of the test depends on this: an object that already had a serial number would not
  // reach the branch that writes one.
  ASSERT_EQ(item->GetSerialNumber(), 0);
  FWeakObjectPtr weak;
  // Only the index is filled in. The serial number stays 0, which is the state the repair looks
  // for.
  weak.ObjectIndex = fresh->GetInternalIndex();
  JSScript::fix_weak_ptr(weak, listener);  // not the slot's object
  EXPECT_EQ(weak.ObjectSerialNumber, 0);
  EXPECT_TRUE(capture.contains("fix_weak_ptr: FUObjectItem UObject mismatch, skipping"));
  // Now the slot and the object agree, so the number goes into both the object's slot and the
  // pointer. Both are needed, because a weak pointer resolves only while the two match.
  JSScript::fix_weak_ptr(weak, fresh);
  EXPECT_EQ(weak.ObjectSerialNumber, 1);
  EXPECT_EQ(weak.Get(), fresh);
  EXPECT_TRUE(capture.contains("fix_weak_ptr: wrote synthetic serial 1 into FUObjectItem[" +
                               std::to_string(weak.ObjectIndex) + "]"));
  // A second pointer to the same object must take over the existing number. Writing a new one into
  // the slot would make the first pointer stale.
  FWeakObjectPtr again;
  again.ObjectIndex = weak.ObjectIndex;
  JSScript::fix_weak_ptr(again, fresh);
  EXPECT_EQ(again.ObjectSerialNumber, 1);
  EXPECT_TRUE(capture.contains("fix_weak_ptr: FUObjectItem serial already 1"));
}

}  // namespace

namespace {

// Adds two ways of calling the character's functions, whose health changes broadcast the
// delegates. Through on_game_thread the callbacks wait for the next tick; through call, on the
// test's own thread, they run at once.
class DelegateCallbacks : public Delegates {
 protected:
  // The character's function on another thread, as the game thread calls it.
  void on_game_thread(const wchar_t* function, float amount) {
    // Joined before returning, so the broadcast is over and its callbacks are queued when the test
    // goes on to tick the engine.
    std::thread game([&] { call(function, amount); });
    game.join();
  }
  void call(const wchar_t* function, float amount) {
    simhost::Call(demo->character_object, function, [&](simhost::ParamBlock& p) { p.Get<float>(L"Amount") = amount; });
  }
  // The shared hook sits on this function and not on the delegate's owner, so hook state is looked
  // up by it. The cast is unchecked: pass only the name of a multicast delegate the character has.
  UFunction* signature(const wchar_t* delegate) {
    return static_cast<FMulticastDelegateProperty*>(demo->character_object->GetPropertyByNameInChain(delegate))
        ->GetSignatureFunction();
  }
};

TEST_F(DelegateCallbacks, TwoCallbacksShareOneHookAndRunInBindingOrderOnBothRoads) {
  // The result "0,1" shows that binding ids start at 0, so 0 is a valid id and only -1 means
  // failure.
  EXPECT_EQ(eval(R"(
    globalThis.seen = [];
    const show = (tag) => (owner, params, slot) =>
      seen.push(tag + ':' + owner.GetName() + ':' + JSON.stringify(params) + ':' + typeof slot);
    [BindDelegateCallback(hero, 'OnHealthChanged', show('a')),
     BindDelegateCallback(hero, 'OnHealthChanged', show('b'))].join()
  )"),
            "0,1");
  EXPECT_TRUE(capture.contains("BindDelegateCallback: created shared signature hook 1 for DelegateFunction "));
  EXPECT_TRUE(capture.contains("BindDelegateCallback: reusing shared signature hook 1 for DelegateFunction "));
  EXPECT_TRUE(capture.contains("BindDelegateCallback: InvocationList total=1 ourEntry=1"));
  // The count is of callbacks, not of hooks: two bindings raise it to 2 while one hook serves
  // both.
  const auto state = JSScript::shared_hook_state(*engine, signature(L"OnHealthChanged"));
  EXPECT_EQ(state.ref_count, 2);
  EXPECT_GT(state.pre_id, 0);

  // From the game thread: in the next tick, with plain values and no return slot.
  on_game_thread(L"TakeDamage", 30);
  // Still empty, because a broadcast from another thread may not run script there. The callbacks
  // wait for the tick.
  EXPECT_EQ(eval("seen.length"), "0");
  engine->tick();
  // Health starts at 100, so 30 damage gives a new value of 70 and a change of -30. The slot is
  // undefined because the broadcast has already returned by the time the callbacks run.
  EXPECT_EQ(eval("seen.join('|')"), "a:DemoCharacter_0:[70,-30]:undefined|b:DemoCharacter_0:[70,-30]:undefined");
  // From the script thread itself: at once, with the return slot's address.
  eval("seen = []");
  call(L"Heal", 5);
  // The 70 left by the damage plus 5 gives 75. No tick was needed, and the slot is a bigint since
  // the broadcast is still in progress.
  EXPECT_EQ(eval("seen.join('|')"), "a:DemoCharacter_0:[75,5]:bigint|b:DemoCharacter_0:[75,5]:bigint");
}

TEST_F(DelegateCallbacks, UnbindingToIdleKeepsTheStubAndRebindingGetsNewHookIds) {
  UFunction* sig = signature(L"OnHealthChanged");
  // Taken before the first binding, because binding replaces both the body and the flags. The end
  // of the test compares against these values.
  const FNativeFuncPtr own_body = sig->GetFuncPtr();
  const EFunctionFlags own_flags = sig->GetFunctionFlags();
  ASSERT_FALSE(own_flags & FUNC_Native);
  eval(R"(
    globalThis.calls = 0;
    globalThis.a = BindDelegateCallback(hero, 'OnHealthChanged', () => calls++);
    globalThis.b = BindDelegateCallback(hero, 'OnHealthChanged', () => calls++);
  )");
  EXPECT_TRUE(sig->HasAnyFunctionFlags(FUNC_Native));
  EXPECT_NE(sig->GetFuncPtr(), own_body);
  const auto active = JSScript::shared_hook_state(*engine, sig);
  // Unbinding b a second time gives false, as its record went with the first call.
  EXPECT_EQ(eval("UnbindDelegateCallback(a) + ' ' + UnbindDelegateCallback(b) + ' ' + UnbindDelegateCallback(b)"),
            "true true false");
  EXPECT_TRUE(capture.contains("UnbindDelegateCallback: shared signature hook 1 ref_count=1"));
  EXPECT_TRUE(
      capture.contains("UnbindDelegateCallback: shared signature hook 1 is idle; unregistering detour and "
                       "leaving native stub"));
  const auto idle = JSScript::shared_hook_state(*engine, sig);
  EXPECT_EQ(idle.pre_id, 0);
  EXPECT_EQ(idle.ref_count, 0);
  // The native flag stays on while the hook is idle, since the stub remains the function's body
  // until the engine stops.
  EXPECT_TRUE(sig->HasAnyFunctionFlags(FUNC_Native));
  EXPECT_EQ(invocation_list(demo->character_object, L"OnHealthChanged"), "");
  // A broadcast through the idle stub must pass without reaching any callback, so calls stays 0
  // even after a tick.
  on_game_thread(L"TakeDamage", 10);
  engine->tick();
  EXPECT_EQ(eval("calls"), "0");

  // The ids 0 and 1 are free again but not handed out a second time, so an old id kept by a script
  // cannot unbind someone else's callback.
  EXPECT_EQ(eval("BindDelegateCallback(hero, 'OnHealthChanged', () => calls++)"), "2");
  const auto again = JSScript::shared_hook_state(*engine, sig);
  EXPECT_EQ(again.id, active.id);
  EXPECT_GT(again.pre_id, 0);
  // The hook keeps its own id across idle and active, but the registration beneath it is new. Code
  // that holds on to a pre_id from before the idle period would refer to one already removed.
  EXPECT_NE(again.pre_id, active.pre_id);
  EXPECT_EQ(again.ref_count, 1);
  on_game_thread(L"TakeDamage", 10);
  engine->tick();
  EXPECT_EQ(eval("calls"), "1");

  // The stop gives the signature function back its own body and flags.
  engine->stop();
  EXPECT_EQ(sig->GetFuncPtr(), own_body);
  EXPECT_EQ(sig->GetFunctionFlags(), own_flags);
  // An id of 0 means no hook state is left for this function. The hook seen above had id 1.
  EXPECT_EQ(JSScript::shared_hook_state(*engine, sig).id, 0u);
}

TEST_F(DelegateCallbacks, SparseDelegatesFailingCallbacksAndOwnersThatAreGone) {
  eval(R"(
    globalThis.died = [];
    globalThis.d = BindDelegateCallback(hero, 'OnDied', (owner, params) => died.push(JSON.stringify(params)));
    BindDelegateCallback(hero, 'OnHealthChanged', () => { throw new Error('ouch'); });
  )");
  // One call sets off both delegates: the damage exceeds the character's health, so OnDied follows
  // from it besides the health change.
  on_game_thread(L"TakeDamage", 500);
  engine->tick();
  // Parameters reach a callback as an array even when there is just one, and here that one is
  // null.
  EXPECT_EQ(eval("died.join()"), "[null]");
  EXPECT_TRUE(capture.contains("Exception [DelegateCallback]: Error: ouch"));
  EXPECT_TRUE(capture.contains("Detail: OnHealthChanged__DelegateSignature"));
  on_game_thread(L"Heal", 5);
  engine->tick();
  EXPECT_EQ(delegate_failures(), 1u);

  // A map load takes the character away: its binding goes without touching it.
  std::thread game([] { simhost::demo_load_map(L"Arena"); });
  game.join();
  // Gives true although the owner is gone: the binding record is still dropped, and only the
  // removal from the owner's invocation list is skipped.
  EXPECT_EQ(outcome("UnbindDelegateCallback(d)"), "true");
  EXPECT_TRUE(capture.contains("UnbindDelegateCallback: owner UObject is stale, skipping RemoveDelegate for 'OnDied'"));
}

TEST_F(DelegateCallbacks, ACallbackMayUnbindItselfAndTheOtherWhileTheBroadcastRuns) {
  // The callbacks read a and b from the global object when they run, so both ids are set by the
  // time the first broadcast arrives.
  eval(R"(
    globalThis.calls = [];
    globalThis.a = BindDelegateCallback(hero, 'OnHealthChanged', () => {
      calls.push('a'); UnbindDelegateCallback(a); UnbindDelegateCallback(b);
    });
    globalThis.b = BindDelegateCallback(hero, 'OnHealthChanged', () => calls.push('b'));
  )");
  call(L"TakeDamage", 1);  // the immediate road
  // Nothing is bound by now, so this second broadcast, on the queued road, must add nothing to the
  // list.
  on_game_thread(L"TakeDamage", 1);
  engine->tick();
  // b was collected before a unbound it: it runs once more in that broadcast, and never again.
  EXPECT_EQ(eval("calls.join()"), "a,b");
  // Unbinding from inside a running callback must still remove both records, including that of the
  // callback doing it.
  EXPECT_EQ(JSScript::delegate_binding_count(*engine), 0u);
}

}  // namespace
