// What script hooks cost the game.
//
// 1. ProcessEvent of a native function, with the engine running: bare, and with a script hook and
//    a ProcessEvent watch registered on another function (what every unrelated call pays for
//    them; goal: at most 30 ns added).
// 2. The game thread's side of one firing of a hooked function with three parameters (a string,
//    an int32, a double) that is delivered later: finding the record, copying the parameters and
//    queueing the call.
// 3. End to end: a game thread fires a hooked function 100,000 times a second for a while and the
//    event-loop thread ticks at 60 Hz, delivering each firing to a script callback. Printed: the
//    event-loop thread's CPU time per delivered event (goal: at most 2 us) and the queue's peak
//    memory between two ticks, with the calls it held then.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/js_mod.h"
#include "gamethread/dispatcher.h"
#include "gamethread/rpc_queue.h"
#include "host/host_callbacks.h"
#include "sdk/program.h"
#include "simhost/engine/object_builder.h"
#include "simhost/host/devices.h"

namespace {

struct World {
  World() : devices({&null}) {
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    simhost::reset_object_system(5, 1);
    using namespace simhost;
    UClass* cls = ClassBuilder(L"Counter", nullptr, L"/Script/Bench")
                      .Property(L"Total", prop::Int64())
                      .Function(FunctionBuilder(L"Add")
                                    .Param(L"Amount", prop::Int32())
                                    .Return(prop::Int64())
                                    .Body([](UObject*, FFrame&, void*) {}))
                      .Function(FunctionBuilder(L"Record")
                                    .Param(L"Label", prop::Str())
                                    .Param(L"Count", prop::Int32())
                                    .Param(L"Ratio", prop::Double())
                                    .Body([](UObject*, FFrame&, void*) {}))
                      .Build();
    object = NewObject(cls, Package(L"/Game/Bench"), L"Counter_0");
    add = object->GetFunctionByNameInChain(L"Add");
    record = object->GetFunctionByNameInChain(L"Record");
    add_params = std::make_unique<ParamBlock>(add);
    record_params = std::make_unique<ParamBlock>(record);
    record_params->Get<FString>(L"Label") = FString(u"a label of some length");
    record_params->Get<std::int32_t>(L"Count") = 3;
    record_params->Get<double>(L"Ratio") = 0.5;
    engine = std::make_unique<JSScript::JSMod>();
    engine->init();
    // As after the first load pass of a game: the game-thread hand-offs ride on every ProcessEvent,
    // so the figures below are what a hook or a watch adds to a call the game already makes.
    JSScript::setup_game_thread_dispatcher(*engine);
    JSScript::setup_umg_dispatcher(*engine);
  }
  ~World() {
    JSScript::withdraw_host_callbacks();
    engine.reset();
    add_params.reset();
    record_params.reset();
    simhost::shutdown_object_system();
  }
  void eval(const char* source) {
    JSValue v = JS_Eval(engine->context, source, std::strlen(source), "<bench>", JS_EVAL_TYPE_GLOBAL);
    JS_FreeValue(engine->context, v);
  }
  void clear_queue() {
    JSScript::MutexLock lock(engine->deferred_hooks.lock);
    engine->deferred_hooks.calls.clear();
  }

  simhost::NullDevice null;
  simhost::ScopedDefaultDevices devices;
  UObject* object = nullptr;
  UFunction* add = nullptr;
  UFunction* record = nullptr;
  std::unique_ptr<simhost::ParamBlock> add_params;
  std::unique_ptr<simhost::ParamBlock> record_params;
  std::unique_ptr<JSScript::JSMod> engine;
};

void BM_ProcessEventEngineRunning(benchmark::State& state) {
  World w;
  for (auto _ : state) w.object->ProcessEvent(w.add, w.add_params->data());
}

void BM_ProcessEventWithHookAndWatchElsewhere(benchmark::State& state) {
  World w;
  w.eval(
      "RegisterHook('/Script/Bench.Counter:Record', () => {});"
      "RegisterProcessEventWatch('/Script/Bench.Counter:Record', () => {});");
  for (auto _ : state) w.object->ProcessEvent(w.add, w.add_params->data());
}

// The two halves of the figure above, apart: what the host's hook bookkeeping costs a function
// that is not hooked, and what the plug-in's ProcessEvent watch callback costs it.
void BM_ProcessEventWithHookElsewhere(benchmark::State& state) {
  World w;
  w.eval("RegisterHook('/Script/Bench.Counter:Record', () => {});");
  for (auto _ : state) w.object->ProcessEvent(w.add, w.add_params->data());
}

void BM_ProcessEventWithWatchElsewhere(benchmark::State& state) {
  World w;
  w.eval("RegisterProcessEventWatch('/Script/Bench.Counter:Record', () => {});");
  for (auto _ : state) w.object->ProcessEvent(w.add, w.add_params->data());
}

void BM_DeferredFiringThreeParams(benchmark::State& state) {
  World w;
  w.eval("RegisterHook('/Script/Bench.Counter:Record', () => {});");
  // This thread plays the game thread: the engine's own thread is another one.
  w.engine->event_loop_thread_id = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    w.object->ProcessEvent(w.record, w.record_params->data());
    if (++n % 4096 == 0) {
      state.PauseTiming();
      w.clear_queue();
      state.ResumeTiming();
    }
  }
  w.clear_queue();
}

// The function itself, hooked on no thread at all, for the floor of the firing above.
void BM_ProcessEventThreeParamsUnhooked(benchmark::State& state) {
  World w;
  for (auto _ : state) w.object->ProcessEvent(w.record, w.record_params->data());
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Heap bytes of a string: none while its text fits in the string object itself.
template <class String>
std::size_t heap_bytes(const String& s) {
  const auto text = reinterpret_cast<std::uintptr_t>(s.data());
  const auto object = reinterpret_cast<std::uintptr_t>(&s);
  if (text >= object && text < object + sizeof s) return 0;
  return (s.capacity() + 1) * sizeof(typename String::value_type);
}

// What the queue holds: the calls and the heap memory that they own (their parameter lists and the
// parameters' texts).
struct QueueMemory {
  std::size_t bytes = 0;
  std::size_t calls = 0;
};

QueueMemory queue_memory(JSScript::JSMod& engine) {
  JSScript::MutexLock lock(engine.deferred_hooks.lock);
  QueueMemory m;
  m.calls = engine.deferred_hooks.calls.size();
  m.bytes = engine.deferred_hooks.calls.capacity() * sizeof(JSScript::DeferredHookCall);
  for (const auto& call : engine.deferred_hooks.calls) {
    m.bytes += call.params.capacity() * sizeof(JSScript::ParamSnapshot);
    for (const auto& p : call.params) {
      if (const auto* text = std::get_if<std::u16string>(&p)) m.bytes += heap_bytes(*text);
      if (const auto* json = std::get_if<JSScript::StructJson>(&p)) m.bytes += heap_bytes(json->text);
      if (const auto* strings = std::get_if<std::vector<std::string>>(&p)) {
        m.bytes += strings->capacity() * sizeof(std::string);
        for (const auto& s : *strings) m.bytes += heap_bytes(s);
      }
    }
  }
  return m;
}

void end_to_end() {
  World w;
  w.eval(
      "globalThis.delivered = 0; globalThis.chars = 0;"
      "RegisterHook('/Script/Bench.Counter:Record', (self, params) => {"
      "  delivered++; chars += params[0].length + params[1];"
      "});");
  constexpr double kRate = 100000.0;
  constexpr double kSeconds = 3.0;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> fired{0};
  std::thread game([&] {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t n = 0;
    while (!stop.load()) {
      const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kRate;
      while (static_cast<double>(n) < due) {
        w.object->ProcessEvent(w.record, w.record_params->data());
        ++n;
      }
      fired.store(n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  double tick_cpu = 0;
  QueueMemory peak;
  std::uint32_t ticks = 0;
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds)) {
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
    const QueueMemory queue = queue_memory(*w.engine);
    if (queue.bytes > peak.bytes) peak = queue;
    const double before = thread_cpu_seconds();
    w.engine->tick();
    tick_cpu += thread_cpu_seconds() - before;
    ++ticks;
  }
  stop.store(true);
  game.join();
  w.engine->tick();
  JSValue global = JS_GetGlobalObject(w.engine->context);
  JSValue d = JS_GetPropertyStr(w.engine->context, global, "delivered");
  std::int64_t delivered = 0;
  JS_ToInt64(w.engine->context, &delivered, d);
  JS_FreeValue(w.engine->context, d);
  JS_FreeValue(w.engine->context, global);
  std::printf("\nEnd to end: %llu firings on the game thread in %.1f s (%.0f a second), %lld delivered in %u ticks\n",
              static_cast<unsigned long long>(fired.load()), kSeconds, static_cast<double>(fired.load()) / kSeconds,
              static_cast<long long>(delivered), ticks);
  std::printf("  event-loop CPU per delivered event: %.3f us (goal: at most 2 us)\n",
              delivered ? tick_cpu * 1e6 / static_cast<double>(delivered) : 0.0);
  std::printf("  event-loop CPU in ticks: %.1f%% of the run\n", tick_cpu * 100.0 / kSeconds);
  std::printf("  peak queue memory before a tick: %.1f KiB (%.0f bytes per queued call)\n",
              static_cast<double>(peak.bytes) / 1024.0, static_cast<double>(peak.bytes) / (kRate / 60.0));
  // The figure above divides by the calls of a tick on time; a late tick finds more queued.
  std::printf("  calls queued at that peak: %zu (%.0f bytes each)\n", peak.calls,
              peak.calls ? static_cast<double>(peak.bytes) / static_cast<double>(peak.calls) : 0.0);
}

}  // namespace

BENCHMARK(BM_ProcessEventEngineRunning);
BENCHMARK(BM_ProcessEventWithHookAndWatchElsewhere);
BENCHMARK(BM_ProcessEventWithHookElsewhere);
BENCHMARK(BM_ProcessEventWithWatchElsewhere);
BENCHMARK(BM_ProcessEventThreeParamsUnhooked);
BENCHMARK(BM_DeferredFiringThreeParams);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  end_to_end();
  return 0;
}
