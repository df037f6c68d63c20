// The mod object's update driver and the exported entry points, driven by the simulated host.
#include <gtest/gtest.h>

#include <thread>

#include "support/host_fixture.h"

using testsupport::HostFixture;
using testsupport::write_mod;

namespace {

// Copies one char per wide character, which is exact for ASCII text, so the fragments searched for
// below are ASCII.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

// Follows one engine from load to unload and checks which thread logs each stage: start and stop
// on the loading thread, engine init and script loading in updates on the event loop thread, and
// the readiness call on the game thread.
TEST_F(HostFixture, StartInitLoadTickStopOnTheHostsThreads) {
  write_mod(mods.path(), "demo", "print('hello', 1, true)");
  auto& h = start();
  h.update();  // initialises
  h.unreal_ready();
  h.update();  // loads scripts
  h.update();
  h.unload();

  // Taken after unload, so the snapshot also holds the lines logged while stopping.
  const auto lines = log().lines();
  // Returns a copy of the first captured line containing the fragment. When none does, it records
  // a failure and returns an empty line, so the remaining checks still run and report.
  auto line = [&](const std::string& fragment) {
    for (const auto& l : lines)
      if (narrow(l.text).find(fragment) != std::string::npos) return l;
    ADD_FAILURE() << "no line containing " << fragment << "\n" << log().text();
    return simhost::CapturedLine{};
  };
  EXPECT_EQ(line("start_mod called").thread_id, h.loading_thread_id());
  EXPECT_EQ(narrow(line("Mods directory:").text), "[Ostrel.JavaScript] Mods directory: " + mods.path().string() + "\n");
  EXPECT_EQ(line("Initializing JS engine on event loop thread... (update#1)").thread_id, h.event_loop_thread_id());
  EXPECT_EQ(line("JS engine initialized on event loop thread (took ").thread_id, h.event_loop_thread_id());
  EXPECT_EQ(line("on_unreal_init called - Unreal is ready").thread_id, h.game_thread_id());
  // The fragment ends at the equals sign in front of the number. The parse below starts just after
  // the first such sign in the line, and std::stod stops at the first character that cannot belong
  // to a number, so a unit behind it does no harm.
  const std::string loading = narrow(line("Loading scripts on event loop thread... (update#2, gap_since_init=").text);
  // The gap is the time since the engine's init, one update ago: well below a second.
  const double gap_ms = std::stod(loading.substr(loading.find('=') + 1));
  EXPECT_GE(gap_ms, 0.0) << loading;
  EXPECT_LT(gap_ms, 1000.0) << loading;
  EXPECT_EQ(line("Loading scripts on event loop thread...").level, 1);
  // Arguments of print are joined by single spaces: 'hello', 1 and true become "hello 1 true".
  EXPECT_EQ(narrow(line("hello").text), "[Ostrel.JavaScript] hello 1 true\n");
  EXPECT_EQ(line("Stopping JavaScript engine...").thread_id, h.loading_thread_id());
  EXPECT_TRUE(log().contains("[Ostrel.JavaScript] JavaScript engine stopped\n"));
  // Three updates ran, yet only the first may initialise.
  EXPECT_EQ(log().count("Initializing JS engine"), 1u);
}

// A failed init must leave the mod able to try again: three updates fail, and the fourth brings up
// a working engine.
TEST_F(HostFixture, InitFailingOnEveryUpdateRepeatsItsLineOncePerUpdate) {
#if !defined(OSTREL_TESTING_EXPORTS)
  GTEST_SKIP() << "the plug-in was built without its testing export (OSTREL_TESTING_EXPORTS)";
#endif
  auto& h = start();
  // Set before the first update, because the runtime is created during updates and not by start().
  // The argument 3 makes three creations fail, one for each pass of the loop below.
  plugin_symbol<void (*)(std::uint32_t)>("ostrel_testing_fail_runtime_creation")(3);
  for (int i = 0; i < 3; ++i) h.update();
  EXPECT_EQ(log().count("[Ostrel.JavaScript] Failed to initialize JS engine\n"), 3u);
  EXPECT_EQ(log().count("[Ostrel.JavaScript] Failed to create QuickJS runtime\n"), 3u);
  for (const auto& l : log().matching("Failed to initialize JS engine")) EXPECT_EQ(l.level, 4);
  EXPECT_FALSE(h.eval("1"));
  h.update();  // the fourth try succeeds
  EXPECT_TRUE(log().contains("JS engine initialized on event loop thread"));
  EXPECT_TRUE(h.eval("1"));
}

TEST_F(HostFixture, EvalBeforeInitReturnsFalseWithoutLogging) {
  auto& h = start();
  // Loading the mod logs lines of its own; clearing them lets the empty-log check speak for the
  // eval alone.
  log().clear();
  EXPECT_FALSE(h.eval("print('too early')"));
  EXPECT_TRUE(log().lines().empty()) << log().text();
}

TEST_F(HostFixture, EvalEntryPoint) {
  auto& h = start();
  h.update();
  log().clear();

  // A null name evaluates as "<eval>".
  EXPECT_FALSE(h.eval("throw new Error('boom')", nullptr));
  EXPECT_TRUE(log().contains("[Ostrel.JavaScript] Exception [ExecuteString]: Error: boom\n"));
  EXPECT_TRUE(log().contains("[Ostrel.JavaScript] Detail: <eval>\n"));

  // A null source is refused without a word.
  log().clear();
  // The export is called directly to pass a null pointer, and on the event loop thread, so that
  // the refusal cannot come from the thread check tested further down.
  auto eval_js_code = plugin_symbol<eval_js_code_fn>("eval_js_code");
  // Starts at 1 so that the 0 expected below has to come from the call.
  std::uint8_t result = 1;
  h.on_event_loop([&] { result = eval_js_code(nullptr, 0, "x"); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log().lines().empty()) << log().text();

  // The source is exactly the given bytes: what follows them is not evaluated.
  const std::string source = "globalThis.seen = 7; this is not JavaScript";
  // The first 20 bytes are "globalThis.seen = 7;" and end at the semicolon. Reading beyond the
  // given length would hit the prose behind it and fail as a syntax error.
  EXPECT_TRUE(h.eval(std::string_view(source).substr(0, 20)));
  // Reads the global in a separate call, which shows both that the assignment ran and that globals
  // last from one eval to the next.
  EXPECT_TRUE(h.eval("if (seen !== 7) throw new Error('lost')"));

  // Other threads are refused and recorded.
  EXPECT_FALSE(h.eval_here("globalThis.seen = 8"));
  EXPECT_EQ(simhost::count_stability_records(L"E_THREAD_AFFINITY"), 1u);
  // The value is still 7, so the refused source did not run at all, not even partly.
  EXPECT_TRUE(h.eval("if (seen !== 7) throw new Error('ran off thread')"));
}

TEST_F(HostFixture, FacadeWithANullHandle) {
  start();
  EXPECT_EQ(plugin_symbol<std::int32_t (*)(void*)>("ostrel_js_init_engine")(nullptr), 0);
  EXPECT_EQ(plugin_symbol<std::int32_t (*)(void*)>("ostrel_js_load_scripts")(nullptr), 0);
  EXPECT_EQ(plugin_symbol<std::int32_t (*)(void*)>("ostrel_js_tick")(nullptr), 0);
  EXPECT_EQ(plugin_symbol<std::uint8_t (*)(void*)>("ostrel_js_is_initialized")(nullptr), 0);
  EXPECT_EQ(plugin_symbol<std::uint8_t (*)(void*, const char*, std::size_t, const char*)>("ostrel_js_eval")(
                nullptr, "1", 1, nullptr),
            0);
  // These two return nothing; the check is that the calls come back.
  plugin_symbol<void (*)(void*)>("ostrel_js_destroy")(nullptr);
  plugin_symbol<void (*)()>("ostrel_javascript_support_anchor")();
}

// The valid indices are 0 to 55. Index 56 is the first beyond them and ~0 the largest possible,
// and both must give a null name, arity -1 and no function. Vorlin in row 55 also has arity -1,
// being an object, so only its name tells it from an absent row.
TEST_F(HostFixture, ManifestAtAndBeyondItsLastRow) {
  start();
  auto count = plugin_symbol<std::size_t (*)()>("ostrel_js_global_api_count");
  auto name = plugin_symbol<const char* (*)(std::uint64_t)>("ostrel_js_global_api_name");
  auto arity = plugin_symbol<std::int32_t (*)(std::uint64_t)>("ostrel_js_global_api_arity");
  auto is_function = plugin_symbol<std::uint8_t (*)(std::uint64_t)>("ostrel_js_global_api_is_function");

  EXPECT_EQ(count(), 56u);
  struct Row {
    std::uint64_t index;
    const char* name;
    std::int32_t arity;
    bool function;
  };
  const Row rows[] = {
      {0, "print", 1, true},         {19, "__withExecBudget", 2, true},     {31, "getModsDirectory", 0, true},
      {42, "BindDelegate", 4, true}, {54, "__umgConstructWidget", 2, true}, {55, "Vorlin", -1, false},
      {56, nullptr, -1, false},      {~0ull, nullptr, -1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    // Names are compared by content, but a missing one has to be a null pointer, not an empty
    // string.
    if (r.name)
      EXPECT_STREQ(name(r.index), r.name);
    else
      EXPECT_EQ(name(r.index), nullptr);
    EXPECT_EQ(arity(r.index), r.arity);
    EXPECT_EQ(is_function(r.index) != 0, r.function);
  }
  // Adding up the results works only if is_function gives exactly 1 for a function: 56 rows less
  // the Vorlin object make 55.
  std::size_t functions = 0;
  for (std::uint64_t i = 0; i < count(); ++i) functions += is_function(i);
  EXPECT_EQ(functions, 55u);
}

TEST_F(HostFixture, GlobalsFollowTheManifest) {
  auto& h = start();
  h.update();
  EXPECT_TRUE(h.eval(R"(
    if (print.length !== 1 || setTimeout.length !== 2 || getModsDirectory.length !== 0) throw new Error('arity');
    if (Vorlin.version !== '1.0.0' || Vorlin.configuration !== 'Game__Shipping__Win64') throw new Error('Vorlin');
    if (Object.getPrototypeOf(Vorlin) !== Object.prototype) throw new Error('plain');
    if (print() !== undefined) throw new Error('print result');
  )"));
  // The print() call without arguments still logs a line, holding just the prefix and a space.
  EXPECT_TRUE(log().contains("[Ostrel.JavaScript] \n"));
  EXPECT_FALSE(log().contains("expected 55"));
}

TEST_F(HostFixture, MissingModsDirectoryGivesAWarning) {
  const auto missing = mods.path() / "nowhere";
  // The host is built by hand here because its mods directory has to differ from the one the
  // fixture provides.
  simhost::HostOptions options;
  options.plugin = OSTREL_PLUGIN_PATH;
  options.mods_directory = missing;
  host = std::make_unique<simhost::SimHost>(options);
  ASSERT_TRUE(host->load());
  host->update();
  host->unreal_ready();
  host->update();
  auto warning = log().matching("Mods directory does not exist: ");
  // Asserted, not just expected, since the lines below index the first element.
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(narrow(warning[0].text), "[Ostrel.JavaScript] Mods directory does not exist: " + missing.string() + "\n");
  EXPECT_EQ(warning[0].level, 3);
  EXPECT_TRUE(log().contains("No local JS mods found; engine stays alive for external eval"));
  EXPECT_TRUE(host->eval("1"));  // the engine keeps running
}

TEST_F(HostFixture, UnreadableModsDirectoryGivesAWarning) {
  // A regular file where the directory should be cannot be listed (as root, permissions would not
  // stop us).
  const auto file = mods.path() / "mods-file";
  testsupport::write_file(file, "not a directory");
  simhost::HostOptions options;
  options.plugin = OSTREL_PLUGIN_PATH;
  options.mods_directory = file;
  host = std::make_unique<simhost::SimHost>(options);
  ASSERT_TRUE(host->load());
  host->update();
  host->unreal_ready();
  host->update();
  auto warning = log().matching("Error scanning mods directory: ");
  ASSERT_EQ(warning.size(), 1u) << log().text();
  EXPECT_EQ(warning[0].level, 3);
  EXPECT_TRUE(log().contains("No scripts found in"));
}

TEST_F(HostFixture, ScriptsLoadOnceAndSlowUpdatesAreReported) {
  // The entry file takes 30 ms, so the update that loads it is a slow one.
  write_mod(mods.path(), "slow", "const end = Date.now() + 30; while (Date.now() < end) {}");
  auto& h = start();
  h.update();
  h.unreal_ready();
  h.update();
  EXPECT_EQ(log().count("[PERF] Tick took "), 1u);
  EXPECT_EQ(log().count("[PERF] Slow event loop"), 0u);  // compared with the init update, which set no time
  // Makes a gap between the second and third updates, which is what the slow-loop line measures;
  // the long script above lengthened an update instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  h.update();
  auto slow = log().matching("[PERF] Slow event loop: ");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].level, 3);
  EXPECT_NE(narrow(slow[0].text).find("ms since last update (update#3)\n"), std::string::npos);
  // One more update after the scripts have loaded must not load them again.
  h.update();
  EXPECT_EQ(log().count("Loading scripts on event loop thread"), 1u);
}

TEST_F(HostFixture, NoLogLinesReachADestroyedEngineAfterUnload) {
  auto& h = start();
  h.update();
  h.unload();
  EXPECT_FALSE(h.eval("1"));
  EXPECT_EQ(log().count("JavaScript engine stopped"), 1u);
}

TEST_F(HostFixture, AnEngineThatCannotBeBuiltLeavesAnInertMod) {
#if !defined(OSTREL_TESTING_EXPORTS)
  GTEST_SKIP() << "the plug-in was built without its testing exports (OSTREL_TESTING_EXPORTS)";
#endif
  // The engine object's constructor throws (as when it finds no memory).
  const testsupport::Library plugin = testsupport::Library::open(OSTREL_PLUGIN_PATH);
  plugin.symbol<void (*)(std::uint32_t)>("ostrel_testing_fail_engine_construction")(1);
  auto& h = start();
  // The load itself counts as successful: the host holds a mod without an engine behind it.
  EXPECT_TRUE(h.loaded());
  EXPECT_EQ(log().count("[Ostrel.JavaScript] Failed to create JSMod bridge instance\n"), 1u);
  EXPECT_EQ(log().count("Engine facade could not be created"), 1u);
  log().clear();
  h.update();
  h.unreal_ready();
  h.update();
  EXPECT_FALSE(h.eval("1"));
  const auto after = log().lines();
  // Of the two updates, the readiness call and the eval, only the readiness call may log; the rest
  // do nothing without an engine.
  ASSERT_EQ(after.size(), 1u) << log().text();
  EXPECT_EQ(narrow(after[0].text), "[Ostrel.JavaScript] on_unreal_init called - Unreal is ready\n");
  // The host belongs to the fixture and would otherwise outlive the local plugin handle, which is
  // released when this body ends.
  host.reset();  // before the device goes
}
