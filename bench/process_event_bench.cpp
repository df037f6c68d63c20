// ProcessEvent of a native function with two parameters and a return value: bare, with one
// empty ProcessEvent pre-callback (what the plug-in's game-thread drains add to every call once
// registered), and with one function hook whose callables do nothing (what a script hook adds to
// each call of its function). A call of the native body alone is the floor.
#include <benchmark/benchmark.h>

#include "sdk/hooks.h"
#include "simhost/engine/object_builder.h"

namespace {

// Offsets resolved once, so the body costs what an engine thunk costs.
std::int32_t g_total_offset = 0;
std::int32_t g_amount_offset = 0;

void add_body(UObject* self, FFrame& frame, void* result) {
  auto& total = *reinterpret_cast<std::int64_t*>(reinterpret_cast<std::uint8_t*>(self) + g_total_offset);
  total += *reinterpret_cast<std::int32_t*>(frame.Locals() + g_amount_offset);
  *static_cast<std::int64_t*>(result) = total;
}

struct World {
  World() {
    simhost::reset_object_system(5, 1);
    using namespace simhost;
    UClass* cls =
        ClassBuilder(L"Counter", nullptr)
            .Property(L"Total", prop::Int64())
            .Function(FunctionBuilder(L"Add").Param(L"Amount", prop::Int32()).Return(prop::Int64()).Flags(FUNC_Native))
            .Build();
    object = NewObject(cls);
    function = object->GetFunctionByNameInChain(L"Add");
    function->SetFuncPtr(&add_body);
    g_total_offset = object->GetPropertyByNameInChain(L"Total")->GetOffset_Internal();
    g_amount_offset = function->FindPropertyByName(FName(L"Amount"))->GetOffset_Internal();
    params = std::make_unique<ParamBlock>(function);
    params->Get<std::int32_t>(L"Amount") = 1;
  }
  ~World() {
    params.reset();
    simhost::shutdown_object_system();
  }
  UObject* object;
  UFunction* function;
  std::unique_ptr<simhost::ParamBlock> params;
};

void call(World& w, benchmark::State& state) {
  for (auto _ : state) {
    w.object->ProcessEvent(w.function, w.params->data());
    benchmark::DoNotOptimize(w.params->ReturnValue<std::int64_t>());
  }
}

void BM_NativeBodyOnly(benchmark::State& state) {
  World w;
  FFrame frame(w.object, w.function, w.params->data());
  frame.CurrentNativeFunction_ = w.function;
  void* result = static_cast<std::uint8_t*>(w.params->data()) + w.function->GetReturnValueOffset();
  for (auto _ : state) {
    w.function->Invoke(w.object, frame, result);
    benchmark::DoNotOptimize(w.params->ReturnValue<std::int64_t>());
  }
}

void BM_ProcessEvent(benchmark::State& state) {
  World w;
  call(w, state);
}

void BM_ProcessEventWithEmptyPreCallback(benchmark::State& state) {
  World w;
  auto id =
      Hook::RegisterProcessEventPreCallback([](Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) {},
                                            Hook::FCallbackOptions{false, L"Bench", L"Empty"});
  call(w, state);
  Hook::UnregisterCallback(id);
}

void BM_ProcessEventWithHook(benchmark::State& state) {
  World w;
  auto noop = [](UnrealScriptFunctionCallableContext&, void*) {};
  auto ids = UObjectGlobals::RegisterHook(w.function, noop, noop, nullptr);
  call(w, state);
  UObjectGlobals::UnregisterHook(w.function, ids);
}

}  // namespace

BENCHMARK(BM_NativeBodyOnly);
BENCHMARK(BM_ProcessEvent);
BENCHMARK(BM_ProcessEventWithEmptyPreCallback);
BENCHMARK(BM_ProcessEventWithHook);
