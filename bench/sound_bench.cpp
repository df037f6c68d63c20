// How long playSoundFile and stopSound keep the event-loop thread: replacing a sound that is
// playing, stopping one, and the first sound of a process, which starts the sound system (on a
// machine without sound hardware too). Measured at the platform call the two globals make.
//
// The first sound is measured in a fresh process for each iteration (this program, started again
// with --first-sound), with the machine's own choice of driver and with SDL_AUDIODRIVER=dummy.
// The other measurements use whatever driver the environment picks (run with SDL_AUDIODRIVER=dummy,
// disk, pulseaudio, ... to compare).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sound.h"
#include "platform/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kAsync = platform::kSoundFilename | platform::kSoundNoDefault | platform::kSoundAsync;
constexpr std::uint32_t kLoop = kAsync | platform::kSoundLoop;

// A second of 16-bit sound; 44.1 kHz stereo is the size of a typical effect.
std::string wav_file(const char* name, int seed, std::uint32_t rate = 44100, std::uint16_t channels = 2) {
  const fs::path path = fs::temp_directory_path() / name;
  const std::uint32_t bytes = rate * channels * 2;
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string data = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
                     u32(rate * channels * 2) + u16(static_cast<std::uint16_t>(channels * 2)) + u16(16) + "data" +
                     u32(bytes);
  for (std::uint32_t i = 0; i < bytes / 2; ++i) data += u16(static_cast<std::uint16_t>(i * 37 + seed * 911));
  std::ofstream(path, std::ios::binary) << data;
  return path.string();
}

const std::string& first_file() {
  static const std::string path = wav_file("ostrel-sound-bench-1.wav", 1);
  return path;
}
const std::string& second_file() {
  static const std::string path = wav_file("ostrel-sound-bench-2.wav", 2);
  return path;
}
// 22.05 kHz mono: a device opened for the others cannot play it.
const std::string& other_format_file() {
  static const std::string path = wav_file("ostrel-sound-bench-3.wav", 3, 22050, 1);
  return path;
}

bool play(const std::string& path, std::uint32_t flags) { return platform::play_sound(platform::to_wide(path), flags); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another sound while one loops: the call stops the first and starts the second. range(0): 0 a
// sound of the same format, 1 one of another format (which needs a device of its own).
void BM_ReplaceSound(benchmark::State& state) {
  const std::string& next = state.range(0) == 0 ? second_file() : other_format_file();
  if (!play(first_file(), kLoop)) state.SkipWithError("no sound could be played");
  bool flip = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool played = play(flip ? first_file() : next, kLoop);
    state.SetIterationTime(seconds_since(start));
    if (!played) state.SkipWithError("the sound was not replaced");
    flip = !flip;
  }
  platform::stop_sound();
  state.SetLabel(state.range(0) == 0 ? "same format" : "another format");
}

// stopSound while a sound loops.
void BM_StopSound(benchmark::State& state) {
  for (auto _ : state) {
    if (!play(first_file(), kLoop)) state.SkipWithError("no sound could be played");
    const auto start = std::chrono::steady_clock::now();
    platform::stop_sound();
    state.SetIterationTime(seconds_since(start));
  }
}

// The first sound of a process; range(0): 0 the machine's own choice of driver, 1 the dummy driver.
void BM_FirstSound(benchmark::State& state) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string driver = state.range(0) == 1 ? "dummy" : "";
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string flag = "--first-sound", file = first_file(), chosen = driver;
    char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), file.data(), chosen.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[64] = {};
    const ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    if (spawned == 0) waitpid(child, &status, 0);
    double seconds = 0;
    if (spawned != 0 || n <= 0 || std::sscanf(text, "%lf", &seconds) != 1 || seconds < 0) {
      state.SkipWithError("the first sound could not be measured");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetLabel(driver.empty() ? "machine's driver" : "SDL_AUDIODRIVER=dummy");
}

// In the child: the time of the process's first play, in seconds, or -1 when it did not play.
int first_sound(const char* file, const char* driver) {
  if (*driver)
    setenv("SDL_AUDIODRIVER", driver, 1);
  else
    unsetenv("SDL_AUDIODRIVER");
  const auto start = std::chrono::steady_clock::now();
  const bool played = play(file, kAsync);
  const double seconds = seconds_since(start);
  std::printf("%.9f\n", played ? seconds : -1.0);
  std::fflush(stdout);
  platform::stop_sound();
  return 0;
}

}  // namespace

BENCHMARK(BM_ReplaceSound)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StopSound)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstSound)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--first-sound") == 0) return first_sound(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
