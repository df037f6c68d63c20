// playSoundFile and stopSound with SDL's disk driver: a device writes what it played to the file
// SDL_DISKAUDIOFILE named when it opened, so the tests check the samples that were played, looped
// and stopped. The driver writes through a buffer: a file is complete once its device has closed,
// which it does a second after its last sound.
//
// Windows plays through PlaySoundW, with no driver that writes what it played to a file: there the
// tests check what both systems share, files that cannot play and the arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/engine_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 22050;

// A mono 16-bit WAV file of n samples that are never silence, each sound different by its seed.
std::string wav(int samples, int seed) {
  std::string data;
  for (int i = 0; i < samples; ++i) {
    const auto value = static_cast<std::int16_t>(1000 + (i * 37 + seed * 911) % 20000);
    data += static_cast<char>(value & 0xFF);
    data += static_cast<char>((value >> 8) & 0xFF);
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) +
         u32(kRate) + u32(kRate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<std::uint32_t>(data.size())) + data;
}

#if !defined(_WIN32)
std::string samples_of(const std::string& file) { return file.substr(44); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// Waits (at most ten seconds) until what the device wrote satisfies the condition.
template <class Condition>
bool wait_for_output(const fs::path& path, Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition(read_all(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits (at most ten seconds) until nothing has been written to the file for half a second: its
// device has closed. (An open device writes silence at least every tenth of a second.)
bool wait_until_closed(const fs::path& path) {
  using Clock = std::chrono::steady_clock;
  std::uintmax_t last = 0;
  auto since = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    const std::uintmax_t size = fs::file_size(path);
    if (size != last) {
      last = size;
      since = Clock::now();
    } else if (Clock::now() - since >= std::chrono::milliseconds(500)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
#endif

class SoundTest : public testsupport::EngineFixture {
 protected:
  static void SetUpTestSuite() {
#if !defined(_WIN32)
    setenv("SDL_AUDIODRIVER", "disk", 1);
#endif
  }

  void SetUp() override {
    start_engine();
    short_sound = wav(kRate / 10, 1);  // 0.1 s
    other_sound = wav(kRate / 10, 2);
    testsupport::write_file(mods.path() / "short.wav", short_sound);
    testsupport::write_file(mods.path() / "other.wav", other_sound);
  }
  void TearDown() override { eval("stopSound()"); }

  // The file the next sound's device writes to.
  fs::path output(const std::string& name) {
    const fs::path path = mods.path() / name;
#if !defined(_WIN32)
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
#endif
    return path;
  }
  std::string play(const std::string& file, const std::string& options = "") {
    std::string path = "'";
    for (char c : (mods.path() / file).string()) {
      if (c == '\'' || c == '\\') path += '\\';  // Windows paths hold backslashes
      path += c;
    }
    return eval("playSoundFile(" + path + "'" + (options.empty() ? "" : ", " + options) + ")");
  }

  std::string short_sound, other_sound;
};

}  // namespace

#if !defined(_WIN32)
TEST_F(SoundTest, ASynchronousSoundHasPlayedWhollyWhenTheCallReturns) {
  const fs::path out = output("sync.raw");
  EXPECT_EQ(play("short.wav", "{ async: false }"), "true");
  // A stop would cut short a sound that was still playing.
  EXPECT_EQ(eval("stopSound()"), "true");
  ASSERT_TRUE(wait_until_closed(out));
  const std::string played = read_all(out);
  EXPECT_EQ(count(played, samples_of(short_sound)), 1u);
  // After the sound there is only silence.
  EXPECT_EQ(played.find_first_not_of('\0', played.find(samples_of(short_sound)) + samples_of(short_sound).size()),
            std::string::npos);
}

TEST_F(SoundTest, ABackgroundSoundPlaysOnceAndEndsByItself) {
  const fs::path out = output("async.raw");
  EXPECT_EQ(play("short.wav"), "true");
  EXPECT_TRUE(wait_for_output(out, [&](const std::string& s) { return count(s, samples_of(short_sound)) == 1; }));
  // Once it has ended, a sound that must not interrupt another finds nothing playing.
  const fs::path next = output("after.raw");
  bool accepted = false;
  for (int i = 0; i < 500 && !accepted; ++i) {
    accepted = play("other.wav", "{ noStop: true, async: false }") == "true";
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(accepted);
  ASSERT_TRUE(wait_until_closed(next));
  EXPECT_EQ(count(read_all(next), samples_of(other_sound)), 1u);
  EXPECT_EQ(count(read_all(out), samples_of(short_sound)), 1u);
}

TEST_F(SoundTest, ALoopPlaysInTheBackgroundUntilStopped) {
  const fs::path out = output("loop.raw");
  // "loop" wins over "async": false, or this call would never return.
  EXPECT_EQ(play("short.wav", "{ async: false, loop: true }"), "true");
  const std::string twice = samples_of(short_sound) + samples_of(short_sound);
  EXPECT_TRUE(wait_for_output(out, [&](const std::string& s) { return s.find(twice) != std::string::npos; }));
  EXPECT_EQ(eval("stopSound()"), "true");
  // A loop that went on would keep its device open; stopped, the device plays silence for a while,
  // in case another sound follows, and then closes.
  ASSERT_TRUE(wait_until_closed(out));
  const std::string played = read_all(out);
  const std::size_t quarter_second = kRate / 2;
  EXPECT_LT(played.find_last_not_of('\0'), played.size() - quarter_second);
}

// Sounds of one format for one output share a device: the second takes the first's place in the
// same stream of samples.
TEST_F(SoundTest, ASecondSoundReplacesTheFirstUnlessToldNotTo) {
  const fs::path out = output("replaced.raw");
  EXPECT_EQ(play("short.wav", "{ loop: true }"), "true");
  ASSERT_TRUE(wait_for_output(out, [&](const std::string& s) { return count(s, samples_of(short_sound)) >= 1; }));

  // Refused: the first goes on looping.
  EXPECT_EQ(play("other.wav", "{ noStop: true }"), "false");
  const std::size_t loops = count(read_all(out), samples_of(short_sound));
  EXPECT_TRUE(
      wait_for_output(out, [&](const std::string& s) { return count(s, samples_of(short_sound)) > loops + 1; }));

  EXPECT_EQ(play("other.wav", "{ async: false }"), "true");
  ASSERT_TRUE(wait_until_closed(out));
  const std::string played = read_all(out);
  EXPECT_EQ(count(played, samples_of(other_sound)), 1u);
  // The loop did not come back after it: only silence follows.
  const std::size_t second_ends = played.find(samples_of(other_sound)) + samples_of(other_sound).size();
  EXPECT_EQ(played.find_first_not_of('\0', second_ends), std::string::npos);
}

// Another output chosen between two sounds gets a device of its own; the first device stops.
TEST_F(SoundTest, ASoundForAnotherOutputStopsTheFirstDevice) {
  const fs::path first = output("first.raw");
  EXPECT_EQ(play("short.wav", "{ loop: true }"), "true");
  ASSERT_TRUE(wait_for_output(first, [&](const std::string& s) { return count(s, samples_of(short_sound)) >= 1; }));
  const fs::path second = output("second.raw");
  EXPECT_EQ(play("other.wav", "{ async: false }"), "true");
  const std::size_t stopped_at = read_all(first).size();
  ASSERT_TRUE(wait_until_closed(second));
  EXPECT_EQ(count(read_all(second), samples_of(other_sound)), 1u);
  EXPECT_EQ(read_all(first).size(), stopped_at);
  EXPECT_EQ(count(read_all(first), samples_of(other_sound)), 0u);
}

#endif

TEST_F(SoundTest, AFileThatCannotPlayReturnsFalseAndPlaysNothing) {
  testsupport::write_file(mods.path() / "notes.wav", "these are not samples");
  testsupport::write_file(mods.path() / "cut.wav", short_sound.substr(0, 30));
  for (const char* file : {"missing.wav", "notes.wav", "cut.wav", "" /* the folder */}) {
    SCOPED_TRACE(file);
    const fs::path out = output(std::string(file) + ".raw");
    EXPECT_EQ(play(file, "{ async: false }"), "false");
    EXPECT_FALSE(fs::exists(out));
  }
  // In the background too: the answer cannot wait for the player to find the file missing.
  EXPECT_EQ(play("missing.wav", "{ async: true }"), "false");
  EXPECT_EQ(eval("stopSound()"), "true");  // nothing playing is not a failure
}

TEST_F(SoundTest, ArgumentErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"playSoundFile()", "TypeError: playSoundFile requires 1 argument: path"},
      {"playSoundFile('')", "TypeError: playSoundFile: path must be a string"},
      {"playSoundFile(Symbol('p'))", "TypeError: playSoundFile: path must be a string"},
      {"playSoundFile({ toString() { throw new Error('no'); } })", "TypeError: playSoundFile: path must be a string"},
      // An option's getter that throws is the script's own error.
      {"playSoundFile('x.wav', { get loop() { throw new RangeError('mine'); } })", "RangeError: mine"},
  };
  for (const auto& [call, error] : cases) {
    SCOPED_TRACE(call);
    EXPECT_EQ(eval("try { " + call + " } catch (e) { e.name + ': ' + e.message }"), error);
  }
  EXPECT_EQ(eval("playSoundFile.length + ' ' + stopSound.length"), "2 0");
}
