// The network example mod, run by the runner as a user runs it, against the example's server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../examples/network_server/routes.h"
#include "services/local_servers.h"
#include "support/child_process.h"
#include "support/native_path.h"
#include "support/temp_dir.h"

using testsupport::has;
namespace fs = std::filesystem;

namespace {

// The runner's standard output and error together.
std::string run_sim(std::vector<std::string> args) {
  // The runner's path goes in front, so callers give only its arguments; args is taken by value,
  // so their own list is not changed.
  args.insert(args.begin(), OSTREL_SIM_PATH);
  // run_command sets this, but it goes no further: the tests here judge a run by its printed text.
  bool succeeded = false;
  return testsupport::run_command(args, succeeded);
}

}  // namespace

TEST(NetworkExample, FetchesStreamsAndDownloadsFromItsServer) {
  testsupport::LocalServer server;
  example::add_routes(server.server);
  server.start();
  testsupport::TempDir mods;
  // The mod runs from a copy in a temporary directory, so what it saves lands there and not in the
  // source tree.
  fs::copy(testsupport::native_path(OSTREL_SOURCE_DIR) / "examples/mods/network", mods.path() / "network",
           fs::copy_options::recursive);
  // A downloads folder left by an earlier run would be copied too; without it, notes.txt has to
  // come from this run. A missing folder is no error for remove_all.
  fs::remove_all(mods.path() / "network" / "downloads");

  // Scripts load on update 3; the server's address is set on update 2, after initialisation.
  const std::string out =
      run_sim({"run", "--mods", mods.path().string(), "--updates", "150", "--rate", "100", "--unreal-ready-at", "3",
               "--color", "never", "--eval", "2:globalThis.NETWORK_EXAMPLE_BASE = '" + server.url("") + "'"});
  EXPECT_TRUE(has(out, "network: 200 OK: Example realm 2.4.1, 17 players, \"Welcome back\"")) << out;
  EXPECT_TRUE(has(out, "network: event: match found")) << out;
  EXPECT_TRUE(has(out, "network: event: ready")) << out;
  // generic_string gives forward slashes on Windows too, which is how the expected line has the
  // path.
  EXPECT_TRUE(has(out, "network: saved 48 bytes to " + (mods.path() / "network/downloads/notes.txt").generic_string()))
      << out;
  EXPECT_TRUE(has(out, "network: first line of the file: Patch notes")) << out;
}

TEST(NetworkExample, SaysHowToStartTheServerWhenNoneAnswers) {
  testsupport::TempDir mods;
  fs::copy(testsupport::native_path(OSTREL_SOURCE_DIR) / "examples/mods/network", mods.path() / "network",
           fs::copy_options::recursive);
  // Nothing may listen on port 1 of this machine: the test needs the send step to fail.
  const std::string out =
      run_sim({"run", "--mods", mods.path().string(), "--updates", "30", "--rate", "100", "--color", "never",
               "--unreal-ready-at", "3", "--eval", "2:globalThis.NETWORK_EXAMPLE_BASE = 'http://127.0.0.1:1'"});
  EXPECT_TRUE(has(out,
                  "network: no answer from http://127.0.0.1:1 (WinHttpSendRequest failed); start the example "
                  "server with bash scripts/run-examples.sh"))
      << out;
}
