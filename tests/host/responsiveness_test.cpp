// Hostile mods in the runner, watched from outside: whatever a mod does, the host's event loop goes
// on (another mod's interval keeps beating between the hostile mod's attempts), nothing faults,
// and the runner ends when it is asked to.
//
// Nothing here is timed: the beat's rhythm shows in the order of the lines. Timers run in the
// order they were set, and the beating mod's interval (25 ms) was set first, so when the host's
// event loop goes on, a beat comes between any two attempts of a hostile interval (100 ms or more
// apart). A frozen loop shows as lines that never come: every wait has a deadline far beyond what a
// healthy runner needs.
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
  // Each such line comes from a callback of an interval of 100 ms or more: the beat shows between
  // any two of them.
  bool beat_between = true;
};

constexpr const char* kBeat = "[Ostrel.JavaScript] beat ";

// The first pair of lines containing the fragment with no beat between them, or an empty text.
std::string first_pair_without_a_beat(const std::vector<testsupport::RunnerProcess::Line>& lines,
                                      const std::string& fragment) {
  const std::string* previous = nullptr;
  bool beat_since = false;
  for (const auto& line : lines) {
    if (line.text.find(kBeat) != std::string::npos) {
      beat_since = true;
    } else if (line.text.find(fragment) != std::string::npos) {
      if (previous && !beat_since) return *previous + "\n" + line.text;
      previous = &line.text;
      beat_since = false;
    }
  }
  return {};
}

class Responsiveness : public ::testing::Test {
 protected:
  // Runs the mods (name, main.js) beside the beating mod until every piece of evidence has
  // appeared, then lets the beat go on for a while, asks the runner to end and checks it all.
  void run_hostile(const std::vector<std::pair<std::string, std::string>>& mods, const std::vector<Evidence>& evidence,
                   const std::vector<std::string>& extra_args = {}) {
    testsupport::write_mod(dir.path() / "mods", "beat", kBeatMod);
    for (const auto& [name, source] : mods) testsupport::write_mod(dir.path() / "mods", name, source);
    std::vector<std::string> args{"--mods",      (dir.path() / "mods").string(),
                                  "--seconds",   "600",
                                  "--rate",      "60",
                                  "--color",     "never",
                                  "--stability", stability().string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    RunnerProcess run(args, dir.path().string());
    ASSERT_TRUE(run.started());

    for (const auto& e : evidence)
      ASSERT_TRUE(run.wait_for_lines(e.fragment, e.count)) << "waiting for " << e.count << " x '" << e.fragment << "'\n"
                                                           << run.text();
    // The beat goes on after the hostile mod has done its worst: 40 more beats.
    const std::string last = evidence.back().fragment;
    ASSERT_TRUE(run.wait_for([&](const std::vector<RunnerProcess::Line>& lines) {
      return RunnerProcess::lines_after_in(lines, last, kBeat).size() >= 40;
    })) << run.text();
    const auto lines = run.lines();
    for (const auto& e : evidence) {
      if (!e.beat_between) continue;
      EXPECT_EQ(first_pair_without_a_beat(lines, e.fragment), "") << run.text();
    }

    // Asked to end, it ends (a frozen event loop would never unload the mods), and cleanly.
    const int status = run.terminate();
    EXPECT_EQ(status, 0) << run.text();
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
              {{"Budget interrupt [LoadAndExecuteScript]", 1, false}, {"Budget interrupt [ExecuteString]", 1, false}},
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
  // allocator would be abandoned by a stack overflow with its lock held. Each recursion has a
  // budget of its own: in an optimised build, the first one reaches the end of the stack only after
  // the tick's whole budget, and the second would then never get to its end.
  run_hostile({{"hostile", R"(
    setInterval(() => {
      __withExecBudget(5000, () => { try {
        (function f(n) { const s = 'frame ' + n + ' '.repeat(n % 64); const o = { s, list: [n, s, {}] };
                         return f(n + 1) + o.list.length; })(0);
      } catch (e) { print('allocating', e.name); } });
      __withExecBudget(5000, () => {
        try { (function g(n) { return JSON.stringify({ n, inner: g(n + 1), pad: 'x'.repeat(n % 100) }); })(0); }
        catch (e) { print('building', e.name); } });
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
              {{"[Ostrel.JavaScript] rejected ", 50, false}});
  const auto records = stability_lines();
  EXPECT_GE(records.size(), 50u);
  const auto size = std::filesystem::file_size(stability());
  EXPECT_LT(size, records.size() * 20000) << "each record holds at most 16 KiB of the reason";
}
