// The fuzzer mod (tests/fuzz) in the runner: every global of the API called with hostile values, a
// fixed number of times from a fixed seed, while maps load and freed memory is reused, finding
// nothing: no anomaly the mod sees, no contained
// fault, no sanitizer report, no freeze, and a runner that ends cleanly.
//
// OSTREL_FUZZ_SEED and OSTREL_FUZZ_CALLS change the seed and the size for a longer run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/loaded_library.h"
#include "support/native_path.h"
#include "support/runner_process.h"
#include "support/temp_dir.h"

namespace {

constexpr long kSeed = 20240613;
constexpr long kCalls = 6000;

long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtol(text, nullptr, 10) : fallback;
}

// The manifest's function names, as the plug-in under test exports them.
std::vector<std::string> global_function_names() {
  const char* plugin = std::getenv("OSTREL_TEST_PLUGIN");
  const auto library = testsupport::Library::open(plugin ? plugin : OSTREL_PLUGIN_PATH);
  std::vector<std::string> names;
  auto count = library.symbol<std::size_t (*)()>("ostrel_js_global_api_count");
  auto name = library.symbol<const char* (*)(std::uint64_t)>("ostrel_js_global_api_name");
  auto is_function = library.symbol<std::uint8_t (*)(std::uint64_t)>("ostrel_js_global_api_is_function");
  if (count && name && is_function)
    for (std::size_t i = 0; i < count(); ++i)
      if (is_function(i) && name(i)) names.emplace_back(name(i));
  return names;
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? ",\"" : "\"") + item + "\"";
  return out + "]";
}

}  // namespace

TEST(Fuzz, EveryGlobalWithHostileValuesFindsNothing) {
  const long seed = setting("OSTREL_FUZZ_SEED", kSeed);
  const long calls = setting("OSTREL_FUZZ_CALLS", kCalls);
  const auto globals = global_function_names();
  ASSERT_EQ(globals.size(), 55u);

  testsupport::TempDir dir;
  const auto mods = dir.path() / "mods";
  const auto scratch = dir.path() / "scratch";  // the run's working directory: what the fuzzer writes lands here
  std::filesystem::create_directories(mods / "fuzz" / "js");
  std::filesystem::create_directories(scratch);
  std::filesystem::copy_file(testsupport::native_path(OSTREL_SOURCE_DIR) / "tests" / "fuzz" / "js" / "main.js",
                             mods / "fuzz" / "js" / "main.js");
  testsupport::write_file(mods / "fuzz" / "config.json", "{\"seed\": " + std::to_string(seed) +
                                                             ", \"calls\": " + std::to_string(calls) +
                                                             ", \"globals\": " + json_list(globals) + "}");
  const auto stability = dir.path() / "stability.jsonl";

  // Maps load all along the run, and the memory of the objects they destroy goes to new objects: the
  // objects the fuzzer keeps from before stand where other objects now live.
  std::vector<std::string> args{"--mods", mods.string(), "--seconds",        "3600",          "--rate", "60", "--color",
                                "never",  "--stability", stability.string(), "--reuse-memory"};
  for (int update = 20; update <= 2000; update += 20) {
    args.push_back("--load-map");
    args.push_back(std::to_string(update) + (update % 40 ? ":Arena" : ":Lobby"));
  }
  testsupport::RunnerProcess run(args, scratch.string());
  ASSERT_TRUE(run.started());
  // Ten minutes, or more for a longer run by hand (a busy machine makes at least 200 calls a second).
  const auto deadline = std::chrono::seconds(std::max(600L, calls / 200));
  ASSERT_TRUE(run.wait_for_lines("fuzz finished: ", 1, deadline)) << run.text();
  EXPECT_TRUE(run.count("fuzz finished: " + std::to_string(calls) + " calls, 0 anomalies") == 1) << run.text();
  EXPECT_EQ(run.terminate(), 0) << run.text();

  const std::string out = run.text();
  for (const char* never : {"AddressSanitizer", "runtime error:", "ThreadSanitizer", "LeakSanitizer",
                            "unknown exception", "tick() SEH exception", "Restarting the JavaScript engine"})
    EXPECT_EQ(out.find(never), std::string::npos) << never;
  std::ifstream records(stability);
  for (std::string line; std::getline(records, line);) {
    EXPECT_EQ(line.find("_SEH\""), std::string::npos) << line;
    EXPECT_EQ(line.find("E_ENGINE_"), std::string::npos) << line;
  }
}
