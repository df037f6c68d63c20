// The runner's loop for modders: a console that evaluates typed lines, and reloads of the plug-in
// when the mods change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "simhost/host/console_lines.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;
using testsupport::write_file;
using testsupport::write_mod;

namespace {

// Lines after the first that contains marker.
std::string after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at);
}

}  // namespace

TEST_F(HostFixture, TheConsolePrintsValuesAndExceptionsAndOutlivesALoop) {
  write_mod(mods.path(), "demo", "globalThis.fromMod = 41;");
  simhost::ConsoleLines lines;
  for (const char* line : {
           "fromMod + 1",                         // a value
           "'it''s'",                             // a syntax error: reported, nothing printed
           "({a: 1, b: [1, 'x', null]})",         // an object literal, not a block
           "let kept = 7",                        // declarations stay for the lines that follow
           "function twice(n) { return 2 * n }",  //
           "var also = 3",                        //
           "kept + twice(also)",
           "twice",                         //
           "throw new RangeError('boom')",  // an exception is printed as uncaught
           "   ",                           // nothing to evaluate
           "while (true) {}",               // interrupted by the deadline
           "'still here'",                  //
           "FindFirstOf('DemoCharacter')",  // engine objects show their names
           // The line reaches the engine as typed: quotes, backslashes, a tab, a line separator,
           // characters outside ASCII; a byte that is no UTF-8 becomes U+FFFD.
           "['say \"hi\"', 'back\\\\slash', 'tab\there', '\u2028', 'caf\u00e9 \u65e5 \U0001F600'].map((s) => "
           "s.length).join(' ')",
           "'x\xff\xc3y'.length",
       })
    lines.push(line);
  lines.close();
  simhost::RunPlan plan;
  plan.updates = 100000;  // the end of input ends the run
  plan.update_hz = 240;
  plan.console = &lines;
  const std::uint64_t ran = start().run(plan);
  EXPECT_LT(ran, 100000u);
  const std::string text = log().text();
  for (const char* shown : {
           "[Ostrel.JavaScript] <- 42\n",
           "[Ostrel.JavaScript] <- { a: 1, b: [1, \"x\", null] }\n",
           "[Ostrel.JavaScript] <- undefined\n",
           "[Ostrel.JavaScript] <- [Function: twice]\n",
           "[Ostrel.JavaScript] <- 13\n",
           "[Ostrel.JavaScript] Uncaught RangeError: boom\n",
           "[Ostrel.JavaScript] Budget interrupt [ExecuteString]: InternalError: interrupted\n",
           "[Ostrel.JavaScript] <- 'still here'\n",
           "[Ostrel.JavaScript] <- '8 10 8 1 9'\n",
           "[Ostrel.JavaScript] <- 4\n",
           "[Ostrel.JavaScript] <- UObject(DemoCharacter /Game/Maps/Lobby.Lobby:PersistentLevel.DemoCharacter_0)\n",
       })
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  EXPECT_NE(text.find("[Ostrel.JavaScript] Uncaught SyntaxError: "), std::string::npos) << text;
  // An uncaught exception shows the line's frames, not the console's; the host's answer lines are
  // not printed for console lines.
  const std::string uncaught = after(text, "Uncaught RangeError: boom\n");
  EXPECT_EQ(uncaught.substr(0, uncaught.find("\n[")).find("<console>"), std::string::npos) << uncaught;
  EXPECT_EQ(text.find("eval_js_code(<console>)"), std::string::npos) << text;
  // The lines ran in order, each once.
  EXPECT_LT(text.find("<- 42"), text.find("<- 13"));
  EXPECT_LT(text.find("Uncaught RangeError"), text.find("<- 'still here'"));
  EXPECT_EQ(log().count("<- 'still here'"), 1u);
}

TEST_F(HostFixture, AReloadStartsTheModsAgainAndABrokenModLeavesTheOthersRunning) {
  write_mod(mods.path(), "a", "print('a generation', 1); setInterval(() => print('a tick', 1), 10);");
  write_mod(mods.path(), "b", "print('b loaded');");
  auto& h = start();
  // Before the reload, a's new text is saved and b breaks.
  simhost::RunPlan plan;
  plan.updates = 40;
  plan.update_hz = 240;
  plan.reloads = {20};
  std::atomic<bool> saved{false};
  std::thread editor([&] {
    while (h.update_count() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    write_mod(mods.path(), "a", "print('a generation', 2); setInterval(() => print('a tick', 2), 10);");
    write_mod(mods.path(), "b", "this is not javascript");
    saved.store(true);
  });
  h.run(plan);
  editor.join();
  ASSERT_TRUE(saved.load());
  const std::string text = log().text();
  const std::string reloaded = after(text, "[SimHost] Reloading the plug-in: --reload at update 20\n");
  ASSERT_FALSE(reloaded.empty()) << text;
  // The old engine's timer is gone: after the reload only the new one ticks.
  EXPECT_NE(reloaded.find("[Ostrel.JavaScript] a generation 2\n"), std::string::npos) << reloaded;
  EXPECT_NE(reloaded.find("[Ostrel.JavaScript] a tick 2\n"), std::string::npos) << reloaded;
  const std::string new_engine = after(reloaded, "[Ostrel.JavaScript] start_mod called");
  EXPECT_EQ(new_engine.find("a tick 1"), std::string::npos) << new_engine;
  EXPECT_NE(reloaded.find("Exception [LoadAndExecuteScript]: SyntaxError"), std::string::npos) << reloaded;
  EXPECT_EQ(reloaded.find("b loaded"), std::string::npos) << reloaded;
}

TEST_F(HostFixture, WatchingReloadsOnceTheSavedScriptsAreQuiet) {
  // The mod writes a file of its own at every load: that is no reason to load it again.
  std::string visits = (mods.path() / "w" / "visits.txt").string();
  for (std::size_t at = visits.find('\\'); at != std::string::npos; at = visits.find('\\', at + 2))
    visits.insert(at, 1, '\\');
  const std::string writes = "writeFile('" + visits + "', String(Date.now())); ";
  write_mod(mods.path(), "w", writes + "print('w version', 1);");
  auto& h = start();
  std::atomic<bool> stop{false};
  simhost::RunPlan plan;
  plan.update_hz = 120;
  plan.watch = true;
  plan.watch_quiet_ms = 1500;
  plan.stop = &stop;
  std::thread editor([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const auto wait_for = [&](const char* line) {
      while (!h.capture().contains(line) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    wait_for("w version 1");
    // Two files saved a moment apart (longer than the watcher's look, shorter than the quiet
    // time) make one reload, with both.
    write_mod(mods.path(), "w", writes + "import './extra.js'; print('w version', 2);");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_file(mods.path() / "w" / "js" / "extra.js", "print('extra loaded');");
    wait_for("w version 2");
    // Long enough for a reload that the mod's own file would cause to come.
    const std::uint64_t then = h.update_count();
    while (h.update_count() < then + 300 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
  });
  h.run(plan);
  editor.join();
  const std::string text = log().text();
  EXPECT_NE(text.find("[SimHost] Reloading the plug-in: w/js/extra.js added and w/js/main.js changed\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(log().count("[SimHost] Reloading the plug-in:"), 1u) << text;
  EXPECT_NE(text.find("[Ostrel.JavaScript] extra loaded\n"), std::string::npos) << text;
}
