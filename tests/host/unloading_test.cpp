// Unloading a mod library: the host withdraws what the mod left registered, then the library's
// code is gone from the process, as on Windows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "simhost/sim_host.h"
#include "support/host_fixture.h"
#include "support/temp_dir.h"

using testsupport::HostFixture;

namespace {

// The library is mapped into this process (by its real path).
bool mapped(const char* library) {
  char real[PATH_MAX];
  if (!realpath(library, real)) return false;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.size() >= std::strlen(real) && line.compare(line.size() - std::strlen(real), std::string::npos, real) == 0)
      return true;
  return false;
}

}  // namespace

TEST(Unloading, TheHostWithdrawsWhatAModLeftBeforeItsCodeGoes) {
  testsupport::TempDir mods;
  simhost::HostOptions options;
  options.plugin = OSTREL_LEFTOVER_MOD_PATH;
  options.mods_directory = mods.path();
  simhost::SimHost host(options);
  ASSERT_TRUE(host.load()) << host.error();
  host.unreal_ready();
  void* library = dlopen(OSTREL_LEFTOVER_MOD_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto calls = reinterpret_cast<int (*)()>(dlsym(library, "leftover_mod_calls"));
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
  dlclose(library);

  host.unload();
  EXPECT_FALSE(mapped(OSTREL_LEFTOVER_MOD_PATH));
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
  EXPECT_TRUE(mapped(OSTREL_PLUGIN_PATH));
  h.unload();
  EXPECT_FALSE(mapped(OSTREL_PLUGIN_PATH)) << "the plug-in stayed mapped after dlclose";
}
