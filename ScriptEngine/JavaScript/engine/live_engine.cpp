#include "engine/live_engine.h"

#include <atomic>
#include <chrono>

#include "engine/js_mod.h"
#include "platform/stack.h"
#include "platform/thread.h"
#include "runtime/limits.h"

namespace JSScript {
namespace {

// The protocol, in the single total order of sequentially consistent operations: a visit counts
// itself in, then reads the pointer; a withdrawal clears the pointer, then reads the count. Either
// the visit's read comes after the clearing (it sees no engine), or the withdrawal's read comes
// after the visit counted itself in (it waits for the visit to leave).
std::atomic<JSMod*> g_live{nullptr};
std::atomic<std::uint64_t> g_visits{0};
std::atomic<std::uint64_t> g_last_generation{0};

// Visits of this thread still open: a withdrawal made inside one of them (stop() reached from a
// callback on the same thread) must not wait for itself.
thread_local std::uint64_t t_visits = 0;

// Visits are short and a withdrawal is rare: it looks again every 100 microseconds rather than
// blocking on the counter (std::atomic's wait can miss its wake-up in C++ runtimes without a
// native wait, the Windows GNU runtime among them), and a visit leaves without waking anyone.
void wait_for_other_visits() {
  while (g_visits.load() > t_visits) platform::sleep_at_least(std::chrono::microseconds(100));
}

}  // namespace

void publish_live_engine(JSMod& engine) {
  engine.generation = g_last_generation.fetch_add(1) + 1;
  g_live.store(&engine);
}

void withdraw_live_engine(JSMod& engine) {
  JSMod* expected = &engine;
  g_live.compare_exchange_strong(expected, nullptr);
  wait_for_other_visits();
}

void wait_for_engine_visits() { wait_for_other_visits(); }

EngineVisit::EngineVisit() noexcept {
  g_visits.fetch_add(1);
  ++t_visits;
  // A callback deep in a recursion near the end of its thread's stack does nothing: see
  // kHostCallbackStackReserveBytes.
  if (platform::stack_left() < kHostCallbackStackReserveBytes) return;
  engine_ = g_live.load();
}

EngineVisit::~EngineVisit() {
  --t_visits;
  g_visits.fetch_sub(1);
}

std::uint64_t live_engine_generation() {
  EngineVisit engine;
  return engine ? engine->generation : 0;
}

}  // namespace JSScript
