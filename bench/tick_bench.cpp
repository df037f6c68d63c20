// The tick when there is nothing to do, beside a floor measured in the same run: the lock and
// clock operations an idle tick cannot avoid (the tick lock, one look at each of the seven queues
// under its own mutex, and the two clock reads that start the execution budget and the job
// pump). Then process_timers with many timers that are not due, to show how it grows.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <mutex>

#include "engine/js_mod.h"
#include "platform/clock.h"
#include "sdk/program.h"
#include "services/timers.h"
#include "simhost/host/devices.h"

namespace {

class Engine {
 public:
  Engine() : devices_({&null_}) {
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    engine = std::make_unique<JSScript::JSMod>();
    engine->init();
  }
  simhost::NullDevice null_;
  simhost::ScopedDefaultDevices devices_;
  std::unique_ptr<JSScript::JSMod> engine;
};

void BM_IdleTick(benchmark::State& state) {
  Engine e;
  for (auto _ : state) e.engine->tick();
}

void BM_IdleTickFloor(benchmark::State& state) {
  std::recursive_mutex tick_lock;
  std::array<std::mutex, 7> queues;
  for (auto _ : state) {
    std::lock_guard tick(tick_lock);
    benchmark::DoNotOptimize(platform::steady_ns());
    for (auto& m : queues) {
      std::lock_guard lock(m);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(platform::steady_ns());
  }
}

void BM_ProcessTimersNoneDue(benchmark::State& state) {
  Engine e;
  JSContext* ctx = e.engine->context;
  JSValue f = JS_Eval(ctx, "(function () {})", 16, "<bench>", JS_EVAL_TYPE_GLOBAL);
  for (int64_t i = 0; i < state.range(0); ++i) JSScript::add_timer(*e.engine, ctx, f, 3.6e6, false);
  JS_FreeValue(ctx, f);
  for (auto _ : state) JSScript::process_timers(*e.engine);
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_IdleTick);
BENCHMARK(BM_IdleTickFloor);
BENCHMARK(BM_ProcessTimersNoneDue)->Arg(1000)->Arg(10000)->Complexity();
