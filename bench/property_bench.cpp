// What reading and writing properties costs a script, beside a native function that does nothing
// called with the same arguments in the same run: GetProperty of an int, a vector struct and a
// 1,000-element int array, SetProperty of an int and a struct, and a path three members deep, on
// the demo fixture. At the end, each as a multiple of the no-op call (goal: GetProperty of an int
// at most 8 times).
#include "demo_bench.h"

namespace {

using benchsupport::run_calls;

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

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, {{"BM_GetPropertyInt", "GetProperty of an int", 8}});
}
