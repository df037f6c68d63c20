// A storm for the thread sanitizer: the game thread fires hooked and watched functions at full
// speed, binds a hooked function again and makes watched objects, while the script's thread
// registers and unregisters hooks (also from inside their callbacks), ticks, and stops and
// restarts the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/host_callbacks.h"
#include "simhost/engine/object_builder.h"
#include "support/game_loop.h"
#include "support/hook_fixture.h"

using testsupport::HookFixture;

namespace {

class HookStorm : public HookFixture {};

constexpr const char* kSetup =
    "globalThis.n = 0;"
    "RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:AddBig', () => n++);"
    "RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:RecordEvent', (self, params) => n += params.length);"
    "RegisterBindHook('/Script/DemoGame.DemoFixture:AddBig', () => n++, () => n++);"
    "NotifyOnNewObject('TreasureChest', () => n++);";

constexpr const char* kChurn =
    "var ids = RegisterHook('/Script/DemoGame.DemoFixture:OnFrameOut', (self, params) => {"
    "  n++; if (n % 7 === 0) UnregisterHook(ids[0], ids[1]);"
    "}, (self, params) => { n += params.length; });"
    "var more = RegisterHook('/Script/DemoGame.DemoFixture:AddBig', null, () => n++);"
    "CallFunction(fx, 'AddBig', 1, 2);";

}  // namespace

TEST_F(HookStorm, TheGameThreadFiresWhileScriptsChurnAndTheEngineRestarts) {
  start_demo();
  std::uint64_t frame = 0;
  UFunction* add_big = fx->GetClass()->FindFunctionByName(FName(L"AddBig", FNAME_Find));
  testsupport::GameLoop game(
      [&] {
        ++frame;
        simhost::Call(fx, L"AddBig");
        simhost::Call(fx, L"OnFrameOut", [&](simhost::ParamBlock& p) { p.Get<std::int32_t>(L"Frame") = 3; });
        simhost::Call(fx, L"RecordEvent", [](simhost::ParamBlock& p) { p.Get<FString>(L"Label") = FString(u"x"); });
        if (frame % 64 == 0) add_big->Bind();
        if (frame % 256 == 0) simhost::NewObject(demo->treasure_chest, demo->level_object);
      },
      std::chrono::microseconds(0));
  std::string delivered;
  for (int round = 0; round < 4; ++round) {
    eval(kSetup);
    for (int i = 0; i < 40; ++i) {
      eval(kChurn);
      engine->tick();
      eval("UnregisterHook(ids[0], ids[1]); UnregisterHook(more[0], more[1]);");
      engine->tick();
    }
    delivered = eval("n > 0");
    engine->stop();
    ASSERT_TRUE(engine->init());
    expose("fx", fx);
  }
  game.stop();
  EXPECT_EQ(delivered, "true");
  EXPECT_GT(game.frames(), 0u);
}
