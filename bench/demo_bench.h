#pragma once
// What the benchmarks on the demo world share: an engine over the demo world with the fixture and
// the character as the script globals fx and hero and a native function that does nothing (noop),
// a loop of calls timed per call, and a reporter that ends the console's table with each call's
// time as a multiple of the no-op call's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/js_mod.h"
#include "objects/uobject_wrapper.h"
#include "sdk/program.h"
#include "simhost/demo/demo_world.h"
#include "simhost/engine/object_builder.h"
#include "simhost/host/devices.h"

namespace benchsupport {

inline JSValue noop(JSContext*, JSValueConst, int, JSValueConst*) { return JS_UNDEFINED; }

class DemoEngine {
 public:
  // prepare runs once the demo world exists and before the engine starts (extra classes, objects).
  template <class Prepare>
  explicit DemoEngine(Prepare&& prepare) : devices_({&null_}) {
    simhost::reset_object_system(5, 1);
    demo_ = &simhost::build_demo_world();
    prepare(*demo_);
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    engine_ = std::make_unique<JSScript::JSMod>();
    engine_->init();
    JSContext* ctx = engine_->context;
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "noop", JS_NewCFunction(ctx, noop, "noop", 2));
    JS_FreeValue(ctx, global);
    expose("fx", demo_->fixture_object);
    expose("hero", demo_->character_object);
  }
  DemoEngine() : DemoEngine([](simhost::DemoWorld&) {}) {}
  ~DemoEngine() {
    engine_.reset();
    simhost::shutdown_object_system();
  }
  DemoEngine(const DemoEngine&) = delete;
  DemoEngine& operator=(const DemoEngine&) = delete;

  // A global holding a new wrapper of the object.
  void expose(const char* name, UObject* object) {
    JSValue global = JS_GetGlobalObject(engine_->context);
    JS_SetPropertyStr(engine_->context, global, name, JSScript::wrap_uobject(engine_->context, object));
    JS_FreeValue(engine_->context, global);
  }
  JSContext* context() { return engine_->context; }
  JSScript::JSMod& engine() { return *engine_; }
  simhost::DemoWorld& demo() { return *demo_; }

 private:
  simhost::NullDevice null_;
  simhost::ScopedDefaultDevices devices_;
  simhost::DemoWorld* demo_ = nullptr;
  std::unique_ptr<JSScript::JSMod> engine_;
};

// Runs the statement calls times an iteration, in a loop of the script's own, after setup.
inline void run_calls(benchmark::State& state, DemoEngine& engine, const std::string& setup,
                      const std::string& statement, int calls) {
  JSContext* ctx = engine.context();
  const std::string source = "(function () {" + setup + "; return function () { for (let i = 0; i < " +
                             std::to_string(calls) + "; i++) { " + statement + "; } }; })()";
  JSValue f = JS_Eval(ctx, source.c_str(), source.size(), "<bench>", JS_EVAL_TYPE_GLOBAL);
  for (auto _ : state) {
    JSValue r = JS_Call(ctx, f, JS_UNDEFINED, 0, nullptr);
    if (JS_IsException(r)) state.SkipWithError("the statement threw");
    benchmark::DoNotOptimize(r);
    JS_FreeValue(ctx, r);
  }
  state.SetItemsProcessed(state.iterations() * calls);
  JS_FreeValue(ctx, f);
}

inline void run_calls(benchmark::State& state, const std::string& setup, const std::string& statement, int calls) {
  DemoEngine engine;
  run_calls(state, engine, setup, statement, calls);
}

// One figure the reporter holds against its goal: the benchmark's time per call as a multiple of
// the no-op call's.
struct RatioGoal {
  const char* benchmark;
  const char* what;
  double at_most;
};

// The console's table, then each call's time as a multiple of the no-op call's (BM_NoopNativeCall)
// and each goal beside its figure.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioGoal> goals) : goals_(std::move(goals)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (run.run_type == Run::RT_Iteration && rate != run.counters.end() && rate->second.value > 0)
        per_call_ns_[run.benchmark_name()] = 1e9 / rate->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto noop = per_call_ns_.find("BM_NoopNativeCall");
    if (noop == per_call_ns_.end()) return;
    std::printf("\nPer call, as a multiple of the no-op native call (%.1f ns):\n", noop->second);
    for (const auto& [name, ns] : per_call_ns_)
      std::printf("  %-36s %12.1f ns  %9.1fx\n", name.c_str(), ns, ns / noop->second);
    for (const RatioGoal& goal : goals_) {
      auto found = per_call_ns_.find(goal.benchmark);
      if (found != per_call_ns_.end())
        std::printf("%s: %.1fx the no-op call (goal: at most %gx)\n", goal.what, found->second / noop->second,
                    goal.at_most);
    }
  }

 private:
  std::vector<RatioGoal> goals_;
  std::map<std::string, double> per_call_ns_;
};

// main() of a benchmark program that reports with ratios.
inline int run_with_ratios(int argc, char** argv, std::vector<RatioGoal> goals) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(goals));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
