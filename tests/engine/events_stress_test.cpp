// Map loads, key presses and delegate broadcasts on their own threads while scripts register and
// unregister and the engine stops and starts again; and many restarts with every registry of
// these events filled (the sanitizers see what is left behind).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hooks/delegates.h"
#include "platform/thread.h"
#include "runtime/limits.h"
#include "sdk/memory.h"
#include "sdk/program.h"
#include "simhost/engine/object_builder.h"
#include "support/demo_engine_fixture.h"

namespace {

class EventsStress : public testsupport::DemoEngineFixture {
 protected:
  void SetUp() override {
    VorlinProgram::get_program().clear_keydown_events();
    start_demo();
  }
  void TearDown() override {
    DemoEngineFixture::TearDown();
    VorlinProgram::get_program().clear_keydown_events();
  }

  // Everything a script can leave registered with these events, and a map load and a key press
  // queued but not delivered.
  void fill_every_registry() {
    expose("fx", fx);
    expose("hero", demo->character_object);
    eval(R"(
      globalThis.n = 0;
      RegisterLoadMapPreHook(() => n++);
      UnregisterLoadMapHook(RegisterLoadMapPostHook(() => n++));
      RegisterLoadMapPostHook(() => n++);
      RegisterKeyBind('F5', () => n++);
      RegisterKeyBind('K', () => n++, { ctrl: true, shift: true });
      BindDelegate(fx, 'OnPing', hero, 'Jump');
      BindDelegate(hero, 'OnDied', fx, 'SetFlag');
      BindDelegateCallback(hero, 'OnHealthChanged', () => n++);
      BindDelegateCallback(hero, 'OnDied', () => n++);
    )");
    std::thread other([] {
      simhost::demo_load_map(L"Nowhere");
      VorlinProgram::get_program().dispatch_keydown(0x74, {});
    });
    other.join();
  }
};

TEST_F(EventsStress, AHundredRestartsWithEveryRegistryFilledLeaveNothingBehind) {
  // The first round makes the engine's own lists (the bindings scripts add to invocation lists stay
  // with the engine, once each); what the rounds after it leave must be nothing.
  fill_every_registry();
  engine->stop();
  ASSERT_TRUE(engine->init());
  const std::size_t engine_bytes = FMemory::GetAllocatedBytes();
  for (int i = 0; i < 100; ++i) {
    fill_every_registry();
    if (i % 10 == 0) engine->tick();
    engine->stop();
    ASSERT_TRUE(engine->init());
  }
  engine->stop();
  EXPECT_EQ(JSScript::delegate_binding_count(*engine), 0u);
  EXPECT_EQ(FMemory::GetAllocatedBytes(), engine_bytes);
  EXPECT_FALSE(capture.contains("SAFE MODE"));
}

TEST_F(EventsStress, EventsArriveOnTheirThreadsWhileScriptsRegisterAndTheEngineRestarts) {
  std::atomic<bool> stop{false};
  std::thread game([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 8 == 0) simhost::demo_load_map(i % 16 == 0 ? L"Arena" : L"127.0.0.1/Game/Maps/Lobby#North");
      UObject* hero = demo->character_object;
      simhost::Call(hero, i % 2 ? L"Heal" : L"TakeDamage", [](simhost::ParamBlock& p) { p.Get<float>(L"Amount") = 3; });
      platform::sleep_at_least(std::chrono::microseconds(200));
    }
  });
  std::thread input([&] {
    for (int i = 0; !stop.load(); ++i) {
      VorlinProgram::get_program().dispatch_keydown(i % 2 ? 0x74 : 0x4B,
                                                    i % 3 ? KeyModifiers{} : KeyModifiers{0x11, 0x10});
      platform::sleep_at_least(std::chrono::microseconds(150));
    }
  });
  for (int round = 0; round < 6; ++round) {
    expose("fx", fx);
    eval(R"(
      globalThis.seen = 0;
      globalThis.ids = [];
      RegisterKeyBind('F5', () => seen++);
      RegisterKeyBind('K', () => seen++, { ctrl: true, shift: true });
    )");
    for (int i = 0; i < 60; ++i) {
      eval(R"(
        ids.push(RegisterLoadMapPreHook((e) => { seen++; }));
        ids.push(RegisterLoadMapPostHook((e) => { seen += e.error.length; }));
        if (ids.length > 6) UnregisterLoadMapHook(ids.shift());
        BindDelegate(fx, 'OnPing', fx, 'SetFlag');
        UnbindDelegate(fx, 'OnPing', fx, 'SetFlag');
        ClearDelegate(fx, 'OnPing');
      )");
      // A broadcast from the script thread itself.
      simhost::Broadcast(fx, L"OnPing", [](simhost::ParamBlock& p) { p.Get<std::int32_t>(L"Count") = 1; });
      engine->tick();
      platform::sleep_at_least(std::chrono::microseconds(300));
    }
    engine->stop();
    ASSERT_TRUE(engine->init());
  }
  stop.store(true);
  game.join();
  input.join();
  EXPECT_FALSE(capture.contains("SAFE MODE"));
}

}  // namespace

namespace {

// Registrations live outside the script heap, whose limit does not see them: each kind stops at
// its bound with an error that says so, and one that goes makes room again.
TEST_F(EventsStress, EachKindOfRegistrationStopsAtItsLimit) {
  const std::string limit = std::to_string(JSScript::kMaxRegistrationsPerKind);
  eval("globalThis.firstTimer = setTimeout(() => {}, 1e9);");
  // Registers until the kind refuses, one past its limit at most.
  eval(
      "globalThis.fired = 0; globalThis.tryMore = (register) => {"
      "  try { for (let i = 0; i <= " +
      limit +
      "; ++i) register(); return 'registered'; }"
      "  catch (e) { return e.name + ': ' + e.message; } };");
  struct Case {
    const char* registration;
    const char* function;
  };
  const Case cases[] = {
      {"() => setTimeout(() => fired++, 1e9)", "setTimeout"},
      {"() => setInterval(() => fired++, 1e9)", "setInterval"},  // timers too: at once
      {"() => RegisterKeyBind('F7', () => fired++)", "RegisterKeyBind"},
      {"() => RegisterLoadMapPreHook(() => fired++)", "RegisterLoadMapPreHook"},
      {"() => NotifyOnNewObject('Nothing', () => fired++)", "NotifyOnNewObject"},
      {"() => RegisterProcessEventWatch('/Script/DemoGame.DemoCharacter:GetHealth', () => fired++)",
       "RegisterProcessEventWatch"},
      {"() => RegisterHook('/Script/DemoGame.DemoCharacter:Heal', () => fired++)", "RegisterHook"},
      {"() => RegisterBindHook('/Script/DemoGame.Nowhere:Nothing', () => fired++)", "RegisterBindHook"},
      {"() => BindDelegateCallback(hero, 'OnHealthChanged', () => fired++)", "BindDelegateCallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(eval(std::string("tryMore(") + c.registration + ")"),
              std::string("RangeError: ") + c.function + ": too many registrations (at most " + limit + ")");
  }
  // A timer that went makes room for one more.
  eval("clearTimeout(firstTimer)");
  engine->tick();
  EXPECT_EQ(eval("typeof setTimeout(() => {}, 1e9)"), "number");
}

}  // namespace
