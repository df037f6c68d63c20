// Unloading a mod library: the host withdraws what the mod left registered, then the library's
// code is gone from the process, as on Windows.
#include <gtest/gtest.h>

#include "simhost/host/sim_host.h"
#include "support/host_fixture.h"
#include "support/loaded_library.h"
#include "support/native_path.h"
#include "support/temp_dir.h"

using testsupport::HostFixture;
using testsupport::Library;
using testsupport::library_mapped;

TEST(Unloading, TheHostWithdrawsWhatAModLeftBeforeItsCodeGoes) {
  testsupport::TempDir mods;
  simhost::HostOptions options;
  options.plugin = testsupport::native_path(OSTREL_LEFTOVER_MOD_PATH);
  options.mods_directory = mods.path();
  simhost::SimHost host(options);
  ASSERT_TRUE(host.load()) << host.error();
  host.unreal_ready();
  Library library = Library::find_loaded(OSTREL_LEFTOVER_MOD_PATH);
  ASSERT_TRUE(library);
  auto calls = library.symbol<int (*)()>("leftover_mod_calls");
  ASSERT_NE(calls, nullptr);
  // Every kind fires while the mod is loaded.
  host.frame();
  // Five functions run each frame: ProcessEvent pre and post callbacks for each, hook pre and post
  // for the character's tick.
  EXPECT_EQ(calls(), 12);
  host.press_key(0x74);
  EXPECT_EQ(calls(), 13);
  host.load_map("Arena");
  EXPECT_EQ(calls(), 15);
  ASSERT_TRUE(host.bind_function("/Script/DemoGame.DemoCharacter:TakeDamage"));
  EXPECT_EQ(calls(), 16);
  library.close();

  host.unload();
  EXPECT_FALSE(library_mapped(OSTREL_LEFTOVER_MOD_PATH));
  EXPECT_TRUE(host.capture().contains("[SimHost] Withdrew 7 callable(s) the mod left registered\n"))
      << host.capture().text();
  // The game goes on: nothing calls into code that is gone.
  host.frame();
  host.press_key(0x74);
  host.load_map("Lobby");
  EXPECT_TRUE(host.bind_function("/Script/DemoGame.DemoCharacter:TakeDamage"));
  host.frame();
}

TEST_F(HostFixture, ThePluginIsUnmappedAfterARun) {
  testsupport::write_mod(mods.path(), "demo", "setTimeout(() => print('later'), 1)");
  auto& h = start();
  h.update();
  h.unreal_ready();
  for (int i = 0; i < 3; ++i) h.update();
  EXPECT_TRUE(library_mapped(OSTREL_PLUGIN_PATH));
  h.unload();
  EXPECT_FALSE(library_mapped(OSTREL_PLUGIN_PATH)) << "the plug-in stayed mapped after it was unloaded";
}
