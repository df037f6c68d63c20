// What reading and writing properties costs a script, beside a native function that does nothing
// called with the same arguments in the same run: GetProperty of an int, a vector struct and a
// 1,000-element int array, SetProperty of an int and a struct, and a path three members deep, on
// the demo fixture. At the end, each as a multiple of the no-op call (goal: GetProperty of an int
// at most 8 times).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bridge/uobject.h"
#include "runtime/js_mod.h"
#include "sdk/program.h"
#include "simhost/demo_world.h"
#include "simhost/devices.h"
#include "simhost/object_builder.h"

namespace {

JSValue noop(JSContext*, JSValueConst, int, JSValueConst*) { return JS_UNDEFINED; }

class Engine {
 public:
  Engine() : devices_({&null_}) {
    simhost::reset_object_system(5, 1);
    simhost::DemoWorld& demo = simhost::build_demo_world();
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    engine_ = std::make_unique<JSScript::JSMod>();
    engine_->init();
    JSContext* ctx = engine_->context;
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "noop", JS_NewCFunction(ctx, noop, "noop", 2));
    JS_SetPropertyStr(ctx, global, "fx", JSScript::wrap_uobject(ctx, demo.fixture_object));
    JS_FreeValue(ctx, global);
  }
  ~Engine() {
    engine_.reset();
    simhost::shutdown_object_system();
  }
  JSContext* context() { return engine_->context; }

 private:
  simhost::NullDevice null_;
  simhost::ScopedDefaultDevices devices_;
  std::unique_ptr<JSScript::JSMod> engine_;
};

// Runs the statement calls times an iteration, in a loop of the script's own.
void run_calls(benchmark::State& state, const char* setup, const char* statement, int calls) {
  Engine engine;
  JSContext* ctx = engine.context();
  const std::string source = std::string("(function () {") + setup + "; return function () { for (let i = 0; i < " +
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

void BM_NoopNativeCall(benchmark::State& state) { run_calls(state, "", "noop(fx, 'Int32Value')", 1000); }
void BM_GetPropertyInt(benchmark::State& state) { run_calls(state, "", "GetProperty(fx, 'Int32Value')", 1000); }
void BM_GetPropertyVector(benchmark::State& state) { run_calls(state, "", "GetProperty(fx, 'Location')", 1000); }
void BM_GetPropertyThousandInts(benchmark::State& state) {
  run_calls(state, "", "GetProperty(fx, 'ThousandInts')", 10);
}
void BM_SetPropertyInt(benchmark::State& state) { run_calls(state, "", "SetProperty(fx, 'Int32Value', i)", 1000); }
void BM_SetPropertyVector(benchmark::State& state) {
  run_calls(state, "const v = {X: 1, Y: 2, Z: 3}", "SetProperty(fx, 'Location', v)", 1000);
}
void BM_GetPropertyPathDepth3(benchmark::State& state) {
  run_calls(state, "", "GetProperty(fx, 'Loadout.Stats.Level')", 1000);
}

BENCHMARK(BM_NoopNativeCall);
BENCHMARK(BM_GetPropertyInt);
BENCHMARK(BM_GetPropertyVector);
BENCHMARK(BM_GetPropertyThousandInts);
BENCHMARK(BM_SetPropertyInt);
BENCHMARK(BM_SetPropertyVector);
BENCHMARK(BM_GetPropertyPathDepth3);

// The console's table, then each call's time as a multiple of the no-op call's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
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
      std::printf("  %-30s %10.1f ns  %7.1fx\n", name.c_str(), ns, ns / noop->second);
    auto get_int = per_call_ns_.find("BM_GetPropertyInt");
    if (get_int != per_call_ns_.end())
      std::printf("GetProperty of an int: %.1fx the no-op call (goal: at most 8x)\n", get_int->second / noop->second);
  }

 private:
  std::map<std::string, double> per_call_ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
