// The calls example mod, run by the runner as a user runs it: the character's functions called
// from the script's thread, a server function run later on the game thread, and a chest made from
// a loaded blueprint on the game thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/native_path.h"
#include "support/runner_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(CallsExample, CallsTheCharacterAndMakesAChestFromItsBlueprint) {
  testsupport::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  fs::create_directories(mods);
  fs::copy(testsupport::native_path(OSTREL_SOURCE_DIR) / "examples/mods/calls", mods / "calls",
           fs::copy_options::recursive);
  testsupport::RunnerProcess runner({"--mods", mods.string(), "--updates", "60", "--color", "never"});
  ASSERT_EQ(runner.wait_exit(), 0) << runner.text();

  std::vector<std::string> said;
  for (const auto& line : runner.lines())
    if (line.text.find("calls: ") != std::string::npos) said.push_back(line.text.substr(line.text.find("calls: ")));
  const std::vector<std::string> expected = {
      "calls: Vorlin takes 30 damage: health 70",
      "calls: heals 10: health 80",
      "calls: picks up a lantern: 4 items",
      "calls: stats: strength 10, agility 7, level 1",
      "calls: server call queued: true, the name is still Vorlin",
      "calls: ReferenceError: Function not found on object",
      "calls: InternalError: CallFunctionEx does not support net functions",
      "calls: loaded BP_Chest (a Blueprint), its class BP_Chest_C",
      "calls: made BP_Chest_C_0, holding 500 gold",
      "calls: after the game thread ran it, the name is Vorlin the Quick",
  };
  EXPECT_EQ(said, expected) << runner.text();
  EXPECT_EQ(runner.count("Executing queued RPC call on game thread "
                         "(function=/Script/DemoGame.DemoCharacter:ServerSetDisplayName)"),
            1u);
  EXPECT_EQ(runner.count("not on the game thread"), 0u) << runner.text();
}
