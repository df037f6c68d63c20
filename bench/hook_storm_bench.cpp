// A storm of well-behaved hooks: ten script hooks, each working for about 1 ms, on a function the
// game calls every frame, at 60 frames a second for 10 seconds, with the event-loop thread ticking
// at 60 Hz beside it. The hooks need more time than a tick affords, so their calls wait for later
// ticks (and the oldest are dropped once the queue is full); what must not happen is that they count
// as failures and put the engine in safe mode. Printed: the calls fired, run and dropped, the
// Hook failures and whether safe mode or the Hook breaker opened (goal: neither).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "demo_bench.h"
#include "platform/thread.h"
#include "runtime/breaker.h"
#include "support/game_loop.h"

int main() {
  benchsupport::DemoEngine bench;
  JSScript::JSMod& engine = bench.engine();
  constexpr int kHooks = 10;
  constexpr int kSeconds = 10;
  constexpr int kRate = 60;
  const std::string work = "const end = performance.now() + 1; while (performance.now() < end) {} ran++;";
  std::string setup = "globalThis.ran = 0;";
  for (int i = 0; i < kHooks; ++i)
    setup += "RegisterHook('/Script/DemoGame.DemoFixture:OnFrameOut', () => { " + work + " });";
  JSContext* ctx = bench.context();
  JSValue r = JS_Eval(ctx, setup.c_str(), setup.size(), "<storm>", JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(r)) {
    std::printf("the setup threw\n");
    return 1;
  }
  JS_FreeValue(ctx, r);

  UObject* fx = bench.demo().fixture_object;
  std::atomic<std::uint64_t> frames{0};
  {
    testsupport::GameLoop game(
        [&] {
          simhost::Call(fx, L"OnFrameOut", [](simhost::ParamBlock& p) { p.Get<std::int32_t>(L"Frame") = 1; });
          ++frames;
        },
        std::chrono::microseconds(1000000 / kRate));
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < kSeconds * kRate; ++tick) {
      engine.tick();
      std::this_thread::sleep_until(start + std::chrono::microseconds((tick + 1) * 1000000 / kRate));
    }
  }
  JSValue ran = JS_Eval(ctx, "ran", 3, "<storm>", JS_EVAL_TYPE_GLOBAL);
  std::int64_t callbacks = 0;
  JS_ToInt64(ctx, &callbacks, ran);
  JS_FreeValue(ctx, ran);
  std::uint32_t failures = 0;
  {
    JSScript::MutexLock lock(engine.breakers.lock);
    failures = engine.breakers.subsystems[JSScript::FaultSubsystem::Hook].failures;
  }
  const bool open = JSScript::is_subsystem_open(engine.breakers, JSScript::FaultSubsystem::Hook);
  std::printf("hook storm: %d hooks x 1 ms on a function called every frame, %d Hz for %d s\n", kHooks, kRate,
              kSeconds);
  std::printf("  frames %llu, hook calls fired %llu, callbacks run %lld\n",
              static_cast<unsigned long long>(frames.load()), static_cast<unsigned long long>(frames.load() * kHooks),
              static_cast<long long>(callbacks));
  std::printf("  Hook failures in a row %u, Hook breaker %s, safe mode %s (goal: closed, off)\n", failures,
              open ? "OPEN" : "closed", engine.breakers.safe_mode ? "ON" : "off");
  return open || engine.breakers.safe_mode ? 1 : 0;
}
