#pragma once
// Runs the plug-in library in the simulated host, stepped, with a capture of every log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loaded_library.h"
#include "native_path.h"
#include "simhost/host/sim_host.h"
#include "simhost/host/stability_log.h"
#include "temp_dir.h"

namespace testsupport {

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { simhost::clear_stability_records(); }
  void TearDown() override { host.reset(); }

  simhost::SimHost& start(std::vector<OutputDevice*> extra_devices = {}) {
    simhost::HostOptions options;
    options.plugin = native_path(OSTREL_PLUGIN_PATH);
    options.mods_directory = mods.path();
    options.extra_devices = std::move(extra_devices);
    host = std::make_unique<simhost::SimHost>(options);
    EXPECT_TRUE(host->load()) << host->error();
    return *host;
  }

  // Looks up an export of the loaded plug-in.
  template <class Fn>
  Fn plugin_symbol(const char* name) {
    const Library library = Library::find_loaded(OSTREL_PLUGIN_PATH);
    EXPECT_TRUE(library);
    Fn symbol = library.template symbol<Fn>(name);
    EXPECT_NE(symbol, nullptr) << name;
    return symbol;
  }

  simhost::CaptureDevice& log() { return host->capture(); }

  // Starts the host and runs 150 updates at 240 Hz (about 0.6 s) with maps loaded at updates 20, 50
  // and 80: a mod that works for 400 ms meets three map loads. Afterwards nothing handed to the game
  // thread waited for its whole timeout or ran on another thread. Returns the log.
  std::string run_through_map_loads() {
    simhost::RunPlan plan;
    plan.updates = 150;
    plan.update_hz = 240;
    plan.maps = {{20, "Arena"}, {50, "Lobby"}, {80, "Arena"}};
    start().run(plan);
    const std::string text = log().text();
    EXPECT_FALSE(log().contains("dispatch_sync timed out")) << text;
    EXPECT_FALSE(log().contains("not on the game thread")) << text;
    return text;
  }

  TempDir mods;
  std::unique_ptr<simhost::SimHost> host;
};

}  // namespace testsupport
