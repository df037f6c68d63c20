// Texts that name engine things (paths, classes, functions, delegates) follow one rule in every
// function that takes one: decoded from UTF-8, and a zero byte names nothing rather than the part
// before it.
#include <gtest/gtest.h>

#include "simhost/demo/demo_world.h"
#include "simhost/engine/object_builder.h"
#include "support/demo_engine_fixture.h"

namespace {

class EngineNames : public testsupport::DemoEngineFixture {
 protected:
  void SetUp() override { start_demo(); }
};

TEST_F(EngineNames, AZeroByteNamesNothingAndTextOutsideAsciiIsDecoded) {
  // An object whose name has characters outside ASCII, as assets of any language do.
  simhost::NewObject(demo->fixture, demo->game_instance_object, L"Trésor_日本", RF_Transient);
  const char* const path = "'/Engine/Transient.GameEngine:DemoGameInstance_0.Trésor_日本'";
  expect_outcomes({
      // The names as they are find what they name...
      {"FindFirstOf('DemoCharacter') !== null", "true"},
      {"FindAllOf('TreasureChest').length", "2"},
      {"CallFunction(hero, 'GetHealth')", "100"},
      {"StaticFindObject('/Engine/Transient.GameEngine') !== null", "true"},
      {"LoadObject('/Game/Blueprints/BP_Chest.BP_Chest') !== null", "true"},
      {"FindAllActorsWithInterface('/Script/DemoGame.DemoInteractable').length > 0", "true"},
      {"BindDelegate(hero, 'OnHealthChanged', fx, 'OnFrameString')", "false"},
      // ...with a zero byte after them, nothing (not the part before the zero).
      {"FindFirstOf('DemoCharacter\\0')", "null"},
      {"FindAllOf('TreasureChest\\0Chest').length", "0"},
      {"StaticFindObject('/Engine/Transient.GameEngine\\0')", "null"},
      {"LoadObject('/Game/Blueprints/BP_Chest.BP_Chest\\0')", "null"},
      {"CallFunction(hero, 'GetHealth\\0')", "ReferenceError: Function not found on object"},
      {"FindAllActorsWithInterface('/Script/DemoGame.DemoInteractable\\0')",
       "ReferenceError: Interface class not found"},
      {"RegisterHook('/Script/DemoGame.DemoCharacter:TakeDamage\\0', () => {})", "ReferenceError: UFunction not found"},
      // Characters outside ASCII are characters, not bytes.
      {(std::string("StaticFindObject(") + path + ") !== null").c_str(), "true"},
      {(std::string("StaticFindObject(") + path + ").GetFullName()").c_str(),
       "DemoFixture /Engine/Transient.GameEngine:DemoGameInstance_0.Trésor_日本"},
      {"CallFunction(hero, 'GetHéalth')", "ReferenceError: Function not found on object"},
  });
}

}  // namespace
