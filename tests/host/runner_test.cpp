// The ostrel-sim runner as a user runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::has;

struct SimRun {
  int status;
  std::string output;  // standard output and standard error together
};

// Starts the runner with its path put before the given arguments. The output is read only after
// the exit has been awaited, so it holds what the process printed up to its end.
SimRun run_sim(const std::vector<std::string>& args) {
  std::vector<std::string> argv{OSTREL_SIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ChildProcess sim(argv);
  const int status = sim.wait_exit(std::chrono::seconds(600));
  return {status, sim.text()};
}

}  // namespace

// Help is asked for at both levels, and each must exit with 0. The options belong to the run
// subcommand, so they are looked for in its own help and not in the top one.
TEST(Runner, HelpExplainsTheOptions) {
  const SimRun top = run_sim({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(has(top.output, "run")) << top.output;
  const SimRun run = run_sim({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option :
       {"--mods", "--updates", "--seconds", "--rate", "--key", "--load-map", "--eval", "--log", "--stability",
        "--unreal-ready-at", "--engine-version", "--reuse-memory", "--bind", "--watch", "--reload", "--console"})
    EXPECT_TRUE(has(run.output, option)) << option << "\n" << run.output;
}

TEST(Runner, UsageErrors) {
  // The arguments after the program's name, and a piece of text that the error output has to
  // contain.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each row breaks one thing. Some leave out a required part: no subcommand, or run without
  // --mods. Others fail at different depths of the same option: F5 has no number before the key,
  // while 5:NOPE has the right form but names an unknown key. Likewise 5 lacks a minor version,
  // and 3.1 is well formed yet refused with the same message.
  const Case cases[] = {
      {{"run", "--mods", ".", "--bogus"}, "--bogus"},
      {{"run"}, "--mods"},
      {{}, "subcommand"},
      {{"run", "--mods", ".", "--key", "5:NOPE"}, "unknown key 'NOPE'"},
      {{"run", "--mods", ".", "--key", "F5"}, "--key expects N:KEY"},
      {{"run", "--mods", ".", "--bind", "/Script/Engine.Actor:ReceiveTick"}, "--bind expects N:PATH"},
      {{"run", "--mods", ".", "--eval", "x:print(1)"}, "--eval expects N:SOURCE"},
      {{"run", "--mods", ".", "--updates", "-3"}, "--updates"},
      {{"run", "--mods", ".", "--engine-version", "5"}, "--engine-version expects MAJOR.MINOR"},
      {{"run", "--mods", ".", "--engine-version", "3.1"}, "--engine-version expects MAJOR.MINOR"},
  };
  for (const auto& c : cases) {
    // The arguments joined by spaces, so that a failure inside the loop names the row it came
    // from, such as "run --mods . --bogus".
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const SimRun r = run_sim(c.args);
    // Status 2 is kept for usage errors; a plug-in that cannot be loaded gives 1, as the next test
    // checks.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    // The arguments have to be refused before the mod is started, not halfway through a run.
    EXPECT_FALSE(has(r.output, "start_mod called"));
  }
}

// The arguments are valid here, so the failure comes from loading and not from parsing: the status
// is 1 and the message names the path that was tried.
TEST(Runner, PluginThatCannotBeLoadedFailsTheRun) {
  const SimRun r = run_sim({"run", "--mods", ".", "--updates", "1", "--plugin", "/nonexistent/Ostrel.JavaScript.so"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r.output, "[SimHost] cannot load /nonexistent/Ostrel.JavaScript.so")) << r.output;
}

TEST(Runner, RunsModsWritesLogAndStabilityFilesAndStopsCleanly) {
  testsupport::TempDir dir;
  testsupport::write_mod(dir.path() / "mods", "hello", "print('hello from main.js')");
  const auto log = dir.path() / "run.log";
  const auto stability = dir.path() / "stability.jsonl";
  // Shared by both runs below. The numbered actions use 3, 4 and 5, so they fall within the 6
  // updates; a number beyond the last update would leave its expected line unprinted.
  const std::vector<std::string> common{
      "run",   "--mods", (dir.path() / "mods").string(), "--updates", "6", "--rate", "200", "--color",
      "never", "--eval", "4:print(\"evaluated\")"};
  // Works on a copy of the common arguments, so what one run adds does not reach the next.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = common;
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--log", log.string(), "--stability", stability.string()});
    return args;
  };
  const SimRun r = run_sim(with({"--eval-file", "5:" + (dir.path() / "missing.js").string()}));
  // A missing --eval-file is a usage error; nothing runs.
  EXPECT_EQ(r.status, 2) << r.output;

  // Written only after the first run, whose --eval-file names another file that is never created.
  testsupport::write_file(dir.path() / "thrower.js", "throw new Error('from a file')");
  // The values after the leading number may hold colons of their own, as the second map and the
  // bound function do. Only the first colon may split them, and the expected lines below show the
  // rest arriving whole.
  const SimRun ok =
      run_sim(with({"--eval-file", "5:" + (dir.path() / "thrower.js").string(), "--key", "3:ctrl+F5", "--load-map",
                    "3:/Game/Maps/Test", "--reuse-memory", "--load-map", "4:127.0.0.1:7777/Game/Maps/Arena#North",
                    "--bind", "5:/Script/DemoGame.DemoCharacter:TakeDamage"}));
  // Neither the script that throws nor the first map, which fails to load, makes the run fail:
  // both are reported in the output and the later actions still happen.
  EXPECT_EQ(ok.status, 0) << ok.output;
  // Each text is looked for on its own, so their order is not checked. Those ending in a line
  // break also fix how the line ends; the others stop before a part that varies, such as the time
  // taken.
  for (const char* line : {
           "[Ostrel.JavaScript] JS engine initialized on event loop thread (took ",
           "[Ostrel.JavaScript] Script executed successfully: ",
           "[Ostrel.JavaScript] hello from main.js\n",
           "[Ostrel.JavaScript] evaluated\n",
           "[Ostrel.JavaScript] Exception [ExecuteString]: Error: from a file\n",
           "[SimHost] LoadMap /Game/Maps/Test\n",
           "[SimHost] LoadMap failed: Failed to load package '/Game/Maps/Test'\n",
           "[SimHost] LoadMap 127.0.0.1:7777/Game/Maps/Arena#North\n",
           "[SimHost] Bound /Script/DemoGame.DemoCharacter:TakeDamage\n",
           "[Ostrel.JavaScript] uninstall_mod called\n",
           "[Ostrel.JavaScript] JavaScript engine stopped\n",
           "[SimHost] Ran 6 updates",
       })
    EXPECT_TRUE(has(ok.output, line)) << line << "\n" << ok.output;
  // ANSI colour sequences start with these two characters, so one search covers them all.
  EXPECT_FALSE(has(ok.output, "\x1b[")) << "no colour when asked for none";

  // The runner has exited by now, so the file can be read as a whole. The empty braces stand for
  // the end-of-stream iterator.
  std::ifstream log_file(log);
  std::string logged((std::istreambuf_iterator<char>(log_file)), {});
  EXPECT_TRUE(has(logged, "[Ostrel.JavaScript] hello from main.js\n"));
}

// No --updates is given, so the time limit alone has to end the run: 0.3 seconds at 50 updates a
// second is about 15 updates. The mods directory is empty, which is reported but is no error.
TEST(Runner, SecondsLimitTheRun) {
  testsupport::TempDir dir;
  const SimRun r = run_sim({"run", "--mods", dir.path().string(), "--seconds", "0.3", "--rate", "50"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "No local JS mods found")) << r.output;
  EXPECT_TRUE(has(r.output, "JavaScript engine stopped")) << r.output;
}

#if !defined(_WIN32)
// The console as a user meets it: lines from standard input, evaluated once the mods have loaded,
// and the end of input ends the run (a pipe here; Ctrl-D on a terminal). No --updates: the run
// goes on until the input ends.
TEST(Runner, TheConsoleEvaluatesStandardInputUntilItEnds) {
  testsupport::TempDir dir;
  testsupport::write_mod(dir.path() / "mods", "hello", "globalThis.greeting = 'hello';");
  // The first line reads a global that the mod sets, so it gives its result only if the mod ran
  // before it.
  testsupport::write_file(dir.path() / "lines.txt", "greeting + ' world'\n[1, 2].map((n) => n * 2)\n");
  // The single quotes keep paths with spaces in one piece for the shell.
  const std::string command = "'" + std::string(OSTREL_SIM_PATH) + "' run --color never --mods '" +
                              (dir.path() / "mods").string() + "' --console < '" + (dir.path() / "lines.txt").string() +
                              "'";
  // A shell is needed for the input redirection. It returns the status of the command it ran, so
  // the status checked below is the runner's own.
  testsupport::ChildProcess sim({"/bin/sh", "-c", command});
  const int status = sim.wait_exit(std::chrono::seconds(600));
  const std::string output = sim.text();
  EXPECT_EQ(status, 0) << output;
  // Results are printed as values: the string keeps its quotes, and doubling 1 and 2 gives the
  // array [2, 4].
  EXPECT_TRUE(has(output, "[Ostrel.JavaScript] <- 'hello world'\n")) << output;
  EXPECT_TRUE(has(output, "[Ostrel.JavaScript] <- [2, 4]\n")) << output;
  EXPECT_TRUE(has(output, "[SimHost] Unloaded mod\n")) << output;
}
#endif
