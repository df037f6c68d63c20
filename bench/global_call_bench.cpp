// What a call of a global function costs a script: an empty loop, a native function that does
// nothing, and print to a log device that discards everything, each 1,000 calls an iteration.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/js_mod.h"
#include "sdk/program.h"
#include "simhost/host/devices.h"

namespace {

JSValue noop(JSContext*, JSValueConst, int, JSValueConst*) { return JS_UNDEFINED; }

class Engine {
 public:
  Engine() : devices_({&null_}) {
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    engine_ = std::make_unique<JSScript::JSMod>();
    engine_->init();
    JSValue global = JS_GetGlobalObject(engine_->context);
    JS_SetPropertyStr(engine_->context, global, "noop", JS_NewCFunction(engine_->context, noop, "noop", 0));
    JS_FreeValue(engine_->context, global);
  }
  // A function of no arguments made from the body.
  JSValue function(const char* body) {
    std::string source = std::string("(function () {") + body + "})";
    return JS_Eval(engine_->context, source.c_str(), source.size(), "<bench>", JS_EVAL_TYPE_GLOBAL);
  }
  JSContext* context() { return engine_->context; }

 private:
  simhost::NullDevice null_;
  simhost::ScopedDefaultDevices devices_;
  std::unique_ptr<JSScript::JSMod> engine_;
};

void run_loop(benchmark::State& state, const char* body) {
  Engine engine;
  JSValue f = engine.function(body);
  for (auto _ : state) {
    JSValue r = JS_Call(engine.context(), f, JS_UNDEFINED, 0, nullptr);
    benchmark::DoNotOptimize(r);
    JS_FreeValue(engine.context(), r);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  JS_FreeValue(engine.context(), f);
}

void BM_EmptyLoop(benchmark::State& state) { run_loop(state, "for (let i = 0; i < 1000; i++) {}"); }
void BM_NoopNativeCall(benchmark::State& state) { run_loop(state, "for (let i = 0; i < 1000; i++) noop();"); }
void BM_PrintToDiscardingDevice(benchmark::State& state) {
  run_loop(state, "for (let i = 0; i < 1000; i++) print('x');");
}
void BM_PrintThreeArguments(benchmark::State& state) {
  run_loop(state, "for (let i = 0; i < 1000; i++) print('value', i, true);");
}

}  // namespace

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_NoopNativeCall);
BENCHMARK(BM_PrintToDiscardingDevice);
BENCHMARK(BM_PrintThreeArguments);
