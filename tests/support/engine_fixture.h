#pragma once
// Drives the engine object directly, on the test's own thread, with a capture of every log line.
#include <gtest/gtest.h>

#include "sdk/program.h"
#include "simhost/devices.h"
#include "simhost/stability_log.h"
#include "temp_dir.h"

namespace testsupport {

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() : devices_({&capture}) {
    simhost::clear_stability_records();
    VorlinProgram::get_program().set_directories(mods.path().wstring(), mods.path().wstring());
  }

  TempDir mods;
  simhost::CaptureDevice capture;

 private:
  simhost::ScopedDefaultDevices devices_;
};

}  // namespace testsupport
