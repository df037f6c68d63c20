// The hooks example mod, run by the runner as a user runs it: hooks on functions the game thread
// runs (delivered in a later tick), one unhooked from inside its own callback, an out-parameter
// changed through its ParamRef on the script's own call, and a new object reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/native_path.h"
#include "support/runner_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(HooksExample, HooksTheGameThreadsCallsAndItsOwn) {
  testsupport::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  fs::create_directories(mods);
  fs::copy(testsupport::native_path(OSTREL_SOURCE_DIR) / "examples/mods/hooks", mods / "hooks",
           fs::copy_options::recursive);
  testsupport::RunnerProcess runner({"--mods", mods.string(), "--updates", "240", "--color", "never"});
  ASSERT_EQ(runner.wait_exit(), 0) << runner.text();

  std::vector<std::string> said;
  for (const auto& line : runner.lines())
    if (line.text.find("hooks: ") != std::string::npos) said.push_back(line.text.substr(line.text.find("hooks: ")));
  auto has = [&](const std::string& text) {
    for (const auto& s : said)
      if (s == text) return true;
    return false;
  };
  EXPECT_TRUE(has("hooks: GetStats ran at once: level 1, no return value (0)")) << runner.text();
  EXPECT_TRUE(has("hooks: the caller gets level 99")) << runner.text();
  EXPECT_TRUE(has("hooks: first tick, 0.0167 s")) << runner.text();
  EXPECT_TRUE(has("hooks: 120 frames seen, unhooked: true")) << runner.text();
  EXPECT_TRUE(has("hooks: a trap hit DemoCharacter_0 for 5, health 95")) << runner.text();
  EXPECT_TRUE(has("hooks: a new chest: BP_Chest_C_0")) << runner.text();
  EXPECT_EQ(runner.count("120 frames seen"), 1u);
  EXPECT_EQ(runner.count("Exception"), 0u) << runner.text();
}
