// What calling engine functions and reaching the game thread cost a script, beside a native
// function that does nothing called in the same run: CallFunction of a function without
// parameters, of one taking an int, a string and a struct and returning a struct, CallFunctionEx
// of a function with an out-parameter struct; FindFirstOf and FindAllOf over 100,000 objects;
// and, with a game thread running 60 frames a second, the round trip of dispatch_sync and the
// throughput of dispatch_async (goal: CallFunction without arguments at most 10 times the no-op
// call).
#include <atomic>
#include <chrono>
#include <thread>

#include "demo_bench.h"
#include "gamethread/dispatcher.h"
#include "sdk/containers.h"
#include "support/game_loop.h"

namespace {

using benchsupport::DemoEngine;
using benchsupport::run_calls;

constexpr int kObjects = 100000;
constexpr auto kFrameAt60Hz = std::chrono::microseconds(16667);

// A class with a function of an int, a string and a struct that returns a struct.
void add_mixer(simhost::DemoWorld& d) {
  UScriptStruct* stats = d.hero_stats;
  UClass* mixer = simhost::ClassBuilder(L"BenchMixer", nullptr, L"/Script/Bench")
                      .Function(simhost::FunctionBuilder(L"Mix")
                                    .Param(L"Count", simhost::prop::Int32())
                                    .Param(L"Label", simhost::prop::Str())
                                    .Param(L"Stats", simhost::prop::Struct(stats))
                                    .Return(simhost::prop::Struct(stats))
                                    .Body([stats](UObject*, FFrame& frame, void* result) {
                                      stats->CopyScriptStruct(result, &frame.Param<std::uint8_t>(L"Stats"));
                                      *static_cast<std::int32_t*>(result) +=
                                          frame.Param<std::int32_t>(L"Count") + frame.Param<FString>(L"Label").Len();
                                    }))
                      .Build();
  simhost::NewObject(mixer, simhost::Package(L"/Game/Bench"), L"Mixer_0");
}

// 100,000 objects of one class, then one object of a class found only at the end of the scan.
void add_crowd(simhost::DemoWorld&) {
  UClass* thing = simhost::ClassBuilder(L"BenchThing", nullptr, L"/Script/Bench").Build();
  UClass* last = simhost::ClassBuilder(L"BenchLast", nullptr, L"/Script/Bench").Build();
  UObject* package = simhost::Package(L"/Game/Crowd");
  for (int i = 0; i < kObjects; ++i) simhost::NewObject(thing, package);
  simhost::NewObject(last, package, L"Last_0");
}

void BM_NoopNativeCall(benchmark::State& state) { run_calls(state, "", "noop(hero, 'Jump')", 1000); }
void BM_CallFunctionNoArguments(benchmark::State& state) { run_calls(state, "", "CallFunction(hero, 'Jump')", 1000); }
void BM_CallFunctionIntStringStruct(benchmark::State& state) {
  DemoEngine engine(add_mixer);
  run_calls(state, engine, "const m = StaticFindObject('/Game/Bench.Mixer_0'); const s = {Strength: 1, Level: 2}",
            "CallFunction(m, 'Mix', i, 'label', s)", 1000);
}
void BM_CallFunctionExOutParameter(benchmark::State& state) {
  run_calls(state, "", "CallFunctionEx(hero, 'GetStats')", 1000);
}
void BM_FindFirstOf100k(benchmark::State& state) {
  DemoEngine engine(add_crowd);
  run_calls(state, engine, "", "FindFirstOf('BenchLast')", 1);
}
void BM_FindAllOf100k(benchmark::State& state) {
  DemoEngine engine(add_crowd);
  run_calls(state, engine, "", "FindAllOf('BenchThing')", 1);
}

// A game thread that calls ProcessEvent once a frame (its pre-callbacks drain the dispatcher).
struct GameAt60Hz {
  explicit GameAt60Hz(DemoEngine& engine)
      : character(engine.demo().character_object),
        loop([this] { simhost::Call(character, L"GetHealth"); }, kFrameAt60Hz) {}
  UObject* character;
  testsupport::GameLoop loop;
};

void BM_DispatchSyncRoundTripAt60Hz(benchmark::State& state) {
  DemoEngine engine;
  JSScript::setup_umg_dispatcher(engine.engine());
  GameAt60Hz game(engine);
  static int answer = 42;
  for (auto _ : state) {
    void* r = engine.engine().umg_dispatcher.dispatch_sync([]() -> void* { return &answer; });
    if (r != &answer) state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DispatchAsyncThroughputAt60Hz(benchmark::State& state) {
  DemoEngine engine;
  JSScript::setup_umg_dispatcher(engine.engine());
  GameAt60Hz game(engine);
  constexpr int kBatch = 10000;
  std::atomic<int> done{0};
  for (auto _ : state) {
    done.store(0);
    for (int i = 0; i < kBatch; ++i)
      engine.engine().umg_dispatcher.dispatch_async([&done] { done.fetch_add(1, std::memory_order_relaxed); });
    while (done.load() < kBatch) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_NoopNativeCall);
BENCHMARK(BM_CallFunctionNoArguments);
BENCHMARK(BM_CallFunctionIntStringStruct);
BENCHMARK(BM_CallFunctionExOutParameter);
BENCHMARK(BM_FindFirstOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchSyncRoundTripAt60Hz)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchAsyncThroughputAt60Hz)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv,
                                       {{"BM_CallFunctionNoArguments", "CallFunction without arguments", 10}});
}
