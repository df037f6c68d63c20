// The events example mod, run by the runner as a user runs it: map loads, key presses with
// modifiers on the input thread, and the character's delegates followed across maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/native_path.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::has;
using testsupport::run_command;

TEST(EventsExample, GreetsMapsTogglesOnKeysAndFollowsTheCharactersHealth) {
  testsupport::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  fs::create_directories(mods);
  fs::copy(testsupport::native_path(OSTREL_SOURCE_DIR) / "examples/mods/events", mods / "events",
           fs::copy_options::recursive);
  bool succeeded = false;
  const std::string out =
      run_command({OSTREL_SIM_PATH, "run",         "--mods",     mods.string(),
                   "--key",         "20:F5",       "--key",      "30:ctrl+shift+K",
                   "--key",         "40:K",        "--load-map", "400:Arena",
                   "--load-map",    "420:Nowhere", "--load-map", "440:127.0.0.1:7777/Game/Maps/Lobby#North",
                   "--updates",     "480",         "--rate",     "240",
                   "--color",       "never"},
                  succeeded);
  EXPECT_TRUE(succeeded) << out;
  EXPECT_TRUE(has(out, "events: following Vorlin: bound (0, 1)")) << out;
  EXPECT_TRUE(has(out, "events: F5: sprinting on")) << out;
  EXPECT_TRUE(has(out, "events: ctrl+shift+K: wounded, health 75")) << out;
  // K alone is not bound.
  EXPECT_EQ(out.find("wounded, health 50"), std::string::npos) << out;
  // The character heals a point every 120 frames and tells its delegate; the demo map's trap
  // (the game thread's TakeDamage, every 180 frames from the 90th) takes five.
  EXPECT_TRUE(has(out, "events: Vorlin's health is 70 (-5)")) << out;
  EXPECT_TRUE(has(out, "events: Vorlin's health is 71 (+1)")) << out;
  EXPECT_TRUE(has(out, "events: leaving for /Game/Maps/Arena\n")) << out;
  EXPECT_TRUE(has(out, "events: welcome to /Game/Maps/Arena!")) << out;
  EXPECT_TRUE(has(out, "events: following Vorlin: bound (2, 3)")) << out;
  EXPECT_TRUE(has(out, "events: could not load /Game/Maps/Nowhere: Failed to load package '/Game/Maps/Nowhere'"))
      << out;
  EXPECT_TRUE(has(out, "events: leaving for /Game/Maps/Lobby (travelling to 127.0.0.1)")) << out;
  EXPECT_TRUE(has(out, "events: welcome to /Game/Maps/Lobby at North!")) << out;
  EXPECT_FALSE(has(out, "Exception")) << out;
}
