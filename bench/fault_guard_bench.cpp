// What a fault guard costs when nothing faults: the same trivial out-of-line call, plain and guarded,
// in one run.

#include <benchmark/benchmark.h>

#include "platform/fault_guard.h"
#include "platform/memory_probe.h"

namespace {

// The clobber makes the compiler assume memory is read after each call, so the increment must be
// stored every time and repeated calls cannot be folded into one addition.
[[gnu::noinline]] void trivial(void* context) {
  auto* counter = static_cast<int*>(context);
  ++*counter;
  benchmark::ClobberMemory();
}

void BM_PlainCall(benchmark::State& state) {
  int counter = 0;
  // Being volatile, the pointer is loaded again on each iteration, which keeps the compiler from
  // turning this into a direct call.
  void (*volatile fn)(void*) = trivial;  // called through a pointer, like the guard does
  for (auto _ : state) fn(&counter);
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_PlainCall);

// Subtract the time of BM_PlainCall to get what the guard itself adds.
void BM_GuardedInvoke(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    const platform::GuardResult result = platform::guarded_invoke(trivial, &counter);
    benchmark::DoNotOptimize(result);
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_GuardedInvoke);

void BM_GuardedInvokeEveryException(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    const platform::GuardResult result =
        platform::guarded_invoke(trivial, &counter, platform::GuardScope::every_exception);
    benchmark::DoNotOptimize(result);
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_GuardedInvokeEveryException);

// The callable form: trivial stays out of line, so the gap to BM_GuardedInvoke is the cost of
// passing through the lambda.
void BM_GuardedLambda(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    const platform::GuardResult result = platform::guarded([&] { trivial(&counter); });
    benchmark::DoNotOptimize(result);
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_GuardedLambda);

void BM_NestedGuards(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    // The inner guard is entered and left while the outer one is active; its own result is dropped
    // and just the outer one is kept.
    const platform::GuardResult result = platform::guarded([&] { platform::guarded_invoke(trivial, &counter); });
    benchmark::DoNotOptimize(result);
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_NestedGuards);

// For comparison: the whole round trip of a contained fault (signal delivery, filter search, jump).
[[gnu::noinline]] void read_protected(void* context) {
  // The volatile read forces a real load, and that load is what faults.
  benchmark::DoNotOptimize(*static_cast<const volatile int*>(context));
}

void BM_ContainedFault(benchmark::State& state) {
  const std::size_t size = platform::page_size();
  void* page = platform::reserve_pages(size);
  // Set once, outside the timed loop: nothing makes the page readable again, so each iteration
  // faults afresh.
  platform::protect(page, size, platform::Protection::none);
  for (auto _ : state) {
    const platform::GuardResult result = platform::guarded_invoke(read_protected, page);
    benchmark::DoNotOptimize(result);
  }
  platform::release_pages(page, size);
}
BENCHMARK(BM_ContainedFault);

// Probes a live stack variable, so this times the readable answer, not the refusal.
void BM_IsReadable(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(platform::is_readable(&value, sizeof value));
}
BENCHMARK(BM_IsReadable);

}  // namespace
