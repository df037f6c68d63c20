// The network example mod, run by the runner as a user runs it, against the example's server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../../examples/network_server/routes.h"
#include "services/local_servers.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string run_sim(const std::string& args) {
  const std::string command = std::string(OSTREL_SIM_PATH) + " " + args + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

bool has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

}  // namespace

TEST(NetworkExample, FetchesStreamsAndDownloadsFromItsServer) {
  testsupport::LocalServer server;
  example::add_routes(server.server);
  server.start();
  testsupport::TempDir mods;
  fs::copy(fs::path(OSTREL_SOURCE_DIR) / "examples/mods/network", mods.path() / "network", fs::copy_options::recursive);
  fs::remove_all(mods.path() / "network" / "downloads");

  // Scripts load on update 3; the server's address is set on update 2, after initialisation.
  const std::string out =
      run_sim("run --mods " + mods.path().string() + " --updates 150 --rate 100 --unreal-ready-at 3" +
              " --color never --eval \"2:globalThis.NETWORK_EXAMPLE_BASE = '" + server.url("") + "'\"");
  EXPECT_TRUE(has(out, "network: 200 OK: Example realm 2.4.1, 17 players, \"Welcome back\"")) << out;
  EXPECT_TRUE(has(out, "network: event: match found")) << out;
  EXPECT_TRUE(has(out, "network: event: ready")) << out;
  EXPECT_TRUE(has(out, "network: saved 48 bytes to " + (mods.path() / "network/downloads/notes.txt").string())) << out;
  EXPECT_TRUE(has(out, "network: first line of the file: Patch notes")) << out;
}

TEST(NetworkExample, SaysHowToStartTheServerWhenNoneAnswers) {
  testsupport::TempDir mods;
  fs::copy(fs::path(OSTREL_SOURCE_DIR) / "examples/mods/network", mods.path() / "network", fs::copy_options::recursive);
  const std::string out =
      run_sim("run --mods " + mods.path().string() + " --updates 30 --rate 100 --color never" +
              " --unreal-ready-at 3 --eval \"2:globalThis.NETWORK_EXAMPLE_BASE = 'http://127.0.0.1:1'\"");
  EXPECT_TRUE(has(out,
                  "network: no answer from http://127.0.0.1:1 (WinHttpSendRequest failed); start the example "
                  "server with bash scripts/run-examples.sh"))
      << out;
}
