// Hostile mods in the runner, watched from outside: whatever a mod does, the host's event loop goes
// on (another mod's interval keeps beating), nothing faults, and the runner ends promptly when it
// is asked to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/runner_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::RunnerProcess;

// A mod that beats every 25 ms: the rhythm of the host's event loop as another mod sees it.
constexpr const char* kBeatMod = "let n = 0; setInterval(() => print('beat', ++n), 25);";

struct Evidence {
  std::string fragment;  // a line that shows the hostile mod did its worst
  std::size_t count;
};

class Responsiveness : public ::testing::Test {
 protected:
  // Runs the mods (name, main.js) beside the beating mod until every piece of evidence has
  // appeared, then lets the beat go on for a while, asks the runner to end and checks it all.
  void run_hostile(const std::vector<std::pair<std::string, std::string>>& mods, const std::vector<Evidence>& evidence,
                   const std::vector<std::string>& extra_args = {}) {
    testsupport::write_mod(dir.path() / "mods", "beat", kBeatMod);
    for (const auto& [name, source] : mods) testsupport::write_mod(dir.path() / "mods", name, source);
    std::vector<std::string> args{"--mods",  (dir.path() / "mods").string(), "--seconds", "600", "--rate", "60",
                                  "--color", "never", "--stability", stability().string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    RunnerProcess run(args, dir.path().string());
    ASSERT_TRUE(run.started());

    for (const auto& e : evidence)
      ASSERT_TRUE(run.wait_for_lines(e.fragment, e.count)) << "waiting for " << e.count << " x '" << e.fragment
                                                           << "'\n"
                                                           << run.text();
    // The beat after the hostile mod has done its worst: 40 more beats, none far from the last.
    const std::string last = evidence.back().fragment;
    ASSERT_TRUE(run.wait_for([&](const std::vector<RunnerProcess::Line>& lines) {
      return RunnerProcess::lines_after_in(lines, last, "[Ostrel.JavaScript] beat ").size() >= 40;
    })) << run.text();
    const auto beats = run.lines_after(last, "[Ostrel.JavaScript] beat ");
    double longest_gap = 0;
    for (std::size_t i = 1; i < beats.size(); ++i)
      longest_gap = std::max(longest_gap, std::chrono::duration<double>(beats[i].arrived - beats[i - 1].arrived).count());
    // 25 ms apart when nothing stands in the way; a second is far beyond any slowness of the machine,
    // and far short of a freeze.
    EXPECT_LT(longest_gap, 1.0) << run.text();

    const int status = run.terminate();
    EXPECT_EQ(status, 0) << run.text();
    // It ends right after its last update: unloading takes well under a second; the bound leaves
    // room for a loaded machine.
    EXPECT_LT(run.seconds_to_exit(), 5.0);
    EXPECT_TRUE(run.count("[SimHost] Ran ") == 1) << run.text();

    const std::string out = run.text();
    for (const char* never : {"SAFE MODE ENABLED", "reached failure threshold", "SEH exception", "AddressSanitizer",
                              "runtime error:", "ThreadSanitizer", "LeakSanitizer"})
      EXPECT_EQ(out.find(never), std::string::npos) << never << "\n" << out;
    for (const std::string& record : stability_lines())
      EXPECT_EQ(record.find("_SEH\""), std::string::npos) << "a fault was contained: " << record;
  }

  std::filesystem::path stability() const { return dir.path() / "stability.jsonl"; }
  std::vector<std::string> stability_lines() const {
    std::vector<std::string> out;
    std::ifstream file(stability());
    for (std::string line; std::getline(file, line);) out.push_back(line);
    return out;
  }

  testsupport::TempDir dir;
};

}  // namespace

TEST_F(Responsiveness, AnArgumentConversionThatNeverEnds) {
  run_hostile({{"hostile", R"(
    setInterval(() => {
      for (;;) { try { setTimeout(() => {}, { valueOf() { for (;;) {} } }); } catch (e) {} }
    }, 100);)"}},
              {{"Budget interrupt [TimerCallback]", 5}});
}

TEST_F(Responsiveness, ThrownValuesWhoseReportNeverEnds) {
  run_hostile({{"hostile", R"(
    let k = 0;
    setInterval(() => {
      if (++k % 2) throw { toString() { for (;;) {} } };
      const e = new Error('its stack never ends');
      Object.defineProperty(e, 'stack', { get() { for (;;) {} } });
      throw e;
    }, 100);
    setInterval(() => Promise.reject({ toString() { for (;;) {} } }), 100);)"}},
              {{"Exception [TimerCallback]: (exception text unavailable)", 3}, {"Stack: (stack unavailable)", 3}});
  std::size_t unavailable = 0;
  for (const auto& line : stability_lines()) unavailable += line.find("(reason text unavailable)") != std::string::npos;
  EXPECT_GT(unavailable, 0u);
}

TEST_F(Responsiveness, TopLevelCodeAndEvaluationsThatNeverReturn) {
  run_hostile({{"hostile", "print('hostile starts'); for (;;) {}"}},
              {{"Budget interrupt [LoadAndExecuteScript]", 1}, {"Budget interrupt [ExecuteString]", 1}},
              {"--eval", "3:for (;;) {}"});
}

TEST_F(Responsiveness, RecursionThatNeverEnds) {
  run_hostile({{"hostile", R"(
    try { (function f() { f(); })(); } catch (e) { print('top level', e.name); }
    setInterval(() => { try { (function f() { f(); })(); } catch (e) { print('in a timer', e.name); } }, 100);)"}},
              {{"top level RangeError", 1}, {"in a timer RangeError", 5}});
  EXPECT_TRUE(stability_lines().empty());
}

TEST_F(Responsiveness, RecursionThatAllocatesInEveryFrame) {
  // The deepest frames allocate and build strings: with too little stack left there, the system
  // allocator would be abandoned by a stack overflow with its lock held.
  run_hostile({{"hostile", R"(
    setInterval(() => {
      try {
        (function f(n) { const s = 'frame ' + n + ' '.repeat(n % 64); const o = { s, list: [n, s, {}] };
                         return f(n + 1) + o.list.length; })(0);
      } catch (e) { print('allocating', e.name); }
      try { (function g(n) { return JSON.stringify({ n, inner: g(n + 1), pad: 'x'.repeat(n % 100) }); })(0); }
      catch (e) { print('building', e.name); }
    }, 50);)"}},
              {{"allocating RangeError", 20}, {"building RangeError", 20}});
  EXPECT_TRUE(stability_lines().empty());
}

TEST_F(Responsiveness, MoreTimersThanATickAffords) {
  // A dozen 3 ms timers due in the same tick, again and again: the tick's budget cannot run them
  // all, and that must not switch timers off for every mod.
  run_hostile({{"hostile", R"(
    setInterval(() => {
      for (let i = 0; i < 12; i++)
        setTimeout(() => { const end = Date.now() + 3; while (Date.now() < end) {} }, 0);
    }, 100);
    let rounds = 0;
    setInterval(() => print('round', ++rounds), 100);)"}},
              {{"[Ostrel.JavaScript] round ", 30}});
}

TEST_F(Responsiveness, BudgetsBeyondTheClocksRange) {
  run_hostile({{"hostile", R"(
    for (const b of [9223372036854000, Infinity, 1e300])
      print('budget', String(b), __withExecBudget(b, () => {
        const end = Date.now() + 20; while (Date.now() < end) {} return 'done'; }));)"}},
              {{"[Ostrel.JavaScript] budget 9223372036854000 done", 1},
               {"[Ostrel.JavaScript] budget Infinity done", 1},
               {"[Ostrel.JavaScript] budget 1e+300 done", 1}});
}

TEST_F(Responsiveness, HugeRejectionsManyTimesASecond) {
  run_hostile({{"hostile", R"(
    let k = 0;
    setInterval(() => { Promise.reject('x'.repeat(4 << 20)); print('rejected', ++k); }, 20);)"}},
              {{"[Ostrel.JavaScript] rejected ", 50}});
  const auto records = stability_lines();
  EXPECT_GE(records.size(), 50u);
  const auto size = std::filesystem::file_size(stability());
  EXPECT_LT(size, records.size() * 20000) << "each record holds at most 16 KiB of the reason";
}
