// The memory example mod, run by the runner as a user runs it, with the sound going to a file
// (SDL's disk driver, on Linux; Windows plays through PlaySoundW, which has no such driver).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/native_path.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::has;
using testsupport::run_command;

namespace {

[[maybe_unused]] std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(MemoryExample, FindsTheRunnersMarkerPatchesItsDataAndPlaysTheChime) {
  testsupport::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  fs::create_directories(mods);
  fs::copy(testsupport::native_path(OSTREL_SOURCE_DIR) / "examples/mods/memory", mods / "memory",
           fs::copy_options::recursive);
  const fs::path played = dir.path() / "played.raw";
  bool succeeded = false;
  const std::string out = run_command(
      {OSTREL_SIM_PATH, "run", "--mods", mods.string(), "--updates", "60", "--rate", "100", "--color", "never"},
      succeeded, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played.string()}});
  EXPECT_TRUE(succeeded) << out;

  EXPECT_TRUE(has(out, "memory: marker \"OSTREL-SIM\" found at 0x")) << out;
  EXPECT_TRUE(has(out, "memory: its instruction reads \"gold=100\" at 0x")) << out;
  EXPECT_TRUE(has(out, "[Ostrel.JavaScript] PatchByte: 0x")) << out;
  EXPECT_TRUE(has(out, "memory: after patching one byte: \"gold=900\"")) << out;
  EXPECT_TRUE(has(out, "memory: a pattern that is nowhere gives null")) << out;
  EXPECT_TRUE(has(out, "memory: InternalError: ReadByte: access violation at 0x0")) << out;
  EXPECT_TRUE(has(out, "memory: InternalError: SigScan exception: malformed signature \"48 8G\"")) << out;
  EXPECT_TRUE(has(out, "memory: RangeError: PatchByte: value must be in range 0-255")) << out;
  EXPECT_TRUE(has(out, "memory: playing the chime: true")) << out;
  EXPECT_TRUE(has(out, "memory: a sound file that is not there: false")) << out;
  EXPECT_TRUE(has(out, "memory: another sound while it plays, with noStop: false")) << out;

#if !defined(_WIN32)
  // The runner ends before the chime does: what reached the device is the start of the chime.
  const std::string chime = read_all(mods / "memory/sounds/chime.wav");
  const std::size_t data = chime.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::string samples = chime.substr(data + 8, 4096);
  EXPECT_TRUE(has(read_all(played), samples));
#endif
}

// The audio drivers are SDL's, which only the Linux build uses.
#if !defined(_WIN32)
TEST(MemoryExample, TheRunnerNamesTheAudioDriverAndItsDevices) {
  bool succeeded = false;
  const std::string out = run_command({OSTREL_SIM_PATH, "audio-devices"}, succeeded, {{"SDL_AUDIODRIVER", "disk"}});
  EXPECT_TRUE(succeeded) << out;
  EXPECT_TRUE(has(out, "Audio driver: disk\n")) << out;
}

// Where nothing could take sound, the dummy driver is chosen at once, without trying (and hearing
// the complaints of) every other driver first.
TEST(MemoryExample, WithNothingToPlayOnTheDummyDriverIsChosenAtOnce) {
  for (const char* device : {"/dev/snd", "/dev/dsp", "/etc/asound.conf", "/run/pulse/native", "/tmp/sndio"})
    if (fs::exists(device)) GTEST_SKIP() << "this machine has " << device;
  testsupport::TempDir home;
  bool succeeded = false;
  testsupport::EnvironmentChanges environment{{"HOME", home.path().string()},
                                              {"XDG_RUNTIME_DIR", home.path().string()}};
  for (const char* name : {"SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR",
                           "PULSE_RUNTIME_PATH", "JACK_DEFAULT_SERVER", "AUDIODEVICE"})
    environment.push_back({name, std::nullopt});
  const std::string out = run_command({OSTREL_SIM_PATH, "audio-devices"}, succeeded, environment);
  EXPECT_TRUE(succeeded) << out;
  EXPECT_EQ(out.rfind("Audio driver: dummy\n", 0), 0u) << out;
  EXPECT_FALSE(has(out, "ALSA")) << out;
}
#endif
