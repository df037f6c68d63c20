// Host callbacks reach the engine only while it lives: the live-engine entry, its generations,
// the wait for callbacks in flight, and the host registrations kept across restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/live_engine.h"
#include "host/host_callbacks.h"
#include "platform/stack.h"
#include "platform/thread.h"
#include "runtime/limits.h"
#include "simhost/engine/object_builder.h"
#include "support/engine_fixture.h"
#include "support/process_event_fixture.h"

using JSScript::EngineVisit;
using JSScript::HostCallback;
using testsupport::EngineFixture;

namespace {

TEST_F(EngineFixture, AVisitFindsTheEngineOnlyBetweenInitAndStop) {
  engine = std::make_unique<JSScript::JSMod>();
  EXPECT_FALSE(EngineVisit()) << "constructed, not initialised";
  ASSERT_TRUE(engine->init());
  std::uint64_t first = 0;
  {
    EngineVisit visit;
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit.get(), engine.get());
    first = visit->generation;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(JSScript::live_engine_generation(), first);
  }
  engine->stop();
  EXPECT_FALSE(EngineVisit());
  EXPECT_EQ(JSScript::live_engine_generation(), 0u);
  ASSERT_TRUE(engine->init());
  EXPECT_GT(EngineVisit()->generation, first) << "a restart is a new generation";
  engine.reset();
  EXPECT_FALSE(EngineVisit());
}

// Recurses until less than leave bytes of stack are left, then visits.
bool visit_with_stack_left_below(std::size_t leave) {
  volatile char frame[512];
  frame[0] = 1;
  if (platform::stack_left() > leave) return visit_with_stack_left_below(leave) && frame[0] == 1;
  return static_cast<bool>(EngineVisit());
}

// Deep in a recursion close to the end of its thread's stack, a host callback reaches no engine:
// run out of stack inside, it would fault with a registry's lock held, and whatever guard caught
// the fault would leave the lock held for good.
TEST_F(EngineFixture, AVisitCloseToTheEndOfItsStackFindsNoEngine) {
  start_engine();
  bool shallow = false;
  bool deep = true;
  std::thread caller([&] {
    shallow = static_cast<bool>(EngineVisit());
    deep = visit_with_stack_left_below(JSScript::kHostCallbackStackReserveBytes - 4096);
  });
  caller.join();
  EXPECT_TRUE(shallow);
  EXPECT_FALSE(deep);
}

TEST_F(EngineFixture, StopWaitsForEveryVisitInFlight) {
  // A callback thread keeps visiting and, inside its visit, uses the engine after a pause: when
  // stop() does not wait for it, the engine is freed under it (AddressSanitizer reports it).
  std::atomic<bool> done{false};
  std::atomic<int> used{0};
  std::thread callbacks([&] {
    while (!done.load()) {
      EngineVisit engine;
      if (!engine) continue;
      platform::sleep_at_least(std::chrono::microseconds(200));
      JSScript::MutexLock lock(engine->breakers.lock);
      used += static_cast<int>(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures + 1);
      used += static_cast<int>(engine->mods_directory.size() > 0);
    }
  });
  for (int i = 0; i < 20; ++i) {
    engine = std::make_unique<JSScript::JSMod>();
    ASSERT_TRUE(engine->init());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    engine.reset();  // stop() and free, while the callback thread is in the middle of a visit
  }
  done = true;
  callbacks.join();
  EXPECT_GT(used.load(), 0);
}

TEST_F(EngineFixture, AStopReachedFromInsideAVisitDoesNotWaitForItself) {
  start_engine();
  EngineVisit visit;
  ASSERT_TRUE(visit);
  engine->stop();  // would wait forever for this very visit
  EXPECT_FALSE(EngineVisit());
}

// A ProcessEvent callback registered with the host, as the dispatchers register theirs.
class HostCallbacks : public testsupport::ProcessEventFixture {
 protected:
  void SetUp() override {
    ProcessEventFixture::SetUp();
    reached.store(0);
    missed.store(0);
  }

  static void on_process_event(Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) {
    EngineVisit engine;
    (engine ? reached : missed)++;
  }
  static bool register_callback() {
    return JSScript::register_process_event_pre_callback(HostCallback::umg_dispatcher, L"Test", on_process_event);
  }

  static inline std::atomic<int> reached{0};
  static inline std::atomic<int> missed{0};
};

TEST_F(HostCallbacks, ACallbackRegisteredOnceReachesEachLiveEngineAndNothingElse) {
  ASSERT_TRUE(register_callback());
  const Hook::CallbackId id = JSScript::host_callback_id(HostCallback::umg_dispatcher);
  EXPECT_TRUE(register_callback());
  EXPECT_EQ(JSScript::host_callback_id(HostCallback::umg_dispatcher), id) << "registered once";

  game_frame();
  EXPECT_EQ(reached.load(), 0);
  EXPECT_EQ(missed.load(), 1) << "no engine yet";

  start_engine();
  game_frame();
  EXPECT_EQ(reached.load(), 1);
  engine->stop();
  game_frame();
  EXPECT_EQ(reached.load(), 1);
  EXPECT_EQ(missed.load(), 2) << "after a stop the callback does nothing";
  ASSERT_TRUE(engine->init());
  game_frame();
  EXPECT_EQ(reached.load(), 2) << "the same registration serves the restarted engine";
  engine.reset();
  game_frame();
  EXPECT_EQ(missed.load(), 3) << "nor does it reach a destroyed engine";

  JSScript::withdraw_host_callbacks();
  EXPECT_FALSE(JSScript::is_host_callback_registered(HostCallback::umg_dispatcher));
  game_frame();
  EXPECT_EQ(reached.load() + missed.load(), 5) << "the host no longer calls it";
  EXPECT_FALSE(Hook::UnregisterCallback(id));
}

TEST_F(HostCallbacks, AFailedRegistrationIsTriedAgain) {
  int attempts = 0;
  auto refused = [&]() -> Hook::CallbackId {
    ++attempts;
    return 0;
  };
  EXPECT_FALSE(JSScript::register_host_callback(HostCallback::rpc_dispatcher, refused));
  EXPECT_FALSE(JSScript::is_host_callback_registered(HostCallback::rpc_dispatcher));
  EXPECT_TRUE(register_callback());
  EXPECT_FALSE(JSScript::register_host_callback(HostCallback::rpc_dispatcher, refused));
  EXPECT_EQ(attempts, 2);
}

}  // namespace
