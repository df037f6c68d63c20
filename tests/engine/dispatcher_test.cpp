// The game-thread dispatcher: work queued on the script thread runs on the game thread inside
// ProcessEvent, in order; a waiting caller gets the result, or null after a fault or a timeout; an
// operation whose caller stopped waiting still runs safely later.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gamethread/dispatcher.h"
#include "host/host_callbacks.h"
#include "simhost/engine/object_builder.h"
#include "simhost/engine/untrusted_reads.h"
#include "simhost/host/host_thread.h"
#include "support/engine_fixture.h"
#include "support/game_loop.h"
#include "support/process_event_fixture.h"

using JSScript::GameThreadDispatcher;
using testsupport::GameLoop;

namespace {

class Dispatch : public testsupport::ProcessEventFixture {
 protected:
  void SetUp() override {
    ProcessEventFixture::SetUp();
    start_engine();
  }

  GameThreadDispatcher& dispatcher() { return engine->umg_dispatcher; }
  std::size_t count(const std::string& fragment) const {
    std::size_t n = 0;
    for (const auto& line : logged()) n += line.find(fragment) != std::string::npos;
    return n;
  }
};

// What operations leave behind, shared between the test and the game thread.
struct Trace {
  std::vector<std::string> events;
  std::vector<std::uint32_t> threads;
  void note(const std::string& event) {
    events.push_back(event);
    threads.push_back(platform::current_thread_id());
  }
};

void* read_unreadable() { return *static_cast<void* const volatile*>(simhost::never_readable_address()); }

}  // namespace

TEST_F(Dispatch, OperationsRunOnTheGameThreadInTheOrderTheyWereQueued) {
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  auto trace = std::make_shared<Trace>();
  GameThreadDispatcher* d = &dispatcher();
  dispatcher().dispatch_async([trace] { trace->note("a"); });
  dispatcher().dispatch_async([trace, d] {
    trace->note("b");
    d->dispatch_async([trace] { trace->note("queued by b"); });
  });
  dispatcher().dispatch_async([trace] { trace->note("c"); });

  ping();  // the script thread's own ProcessEvent call (as CallFunction makes them) runs nothing
  EXPECT_TRUE(trace->events.empty());
  game_frame();
  EXPECT_EQ(trace->events, (std::vector<std::string>{"a", "b", "c"}));
  for (std::uint32_t thread : trace->threads) EXPECT_NE(thread, platform::current_thread_id());
  game_frame();  // what an operation queued runs at the next ProcessEvent call
  EXPECT_EQ(trace->events, (std::vector<std::string>{"a", "b", "c", "queued by b"}));
  game_frame();
  EXPECT_EQ(trace->events.size(), 4u);
}

TEST_F(Dispatch, AFaultOrAnExceptionInAnOperationGivesNullAndTheRestStillRun) {
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  auto trace = std::make_shared<Trace>();
  // Queued before the game thread runs: one batch with the faulting entries in its middle.
  dispatcher().dispatch_async([] { read_unreadable(); });
  dispatcher().dispatch_async([] { throw std::runtime_error("broken"); });
  dispatcher().dispatch_async([trace] { trace->note("after"); });
  GameLoop game([this] { ping(); });

  EXPECT_EQ(dispatcher().dispatch_sync(&read_unreadable), nullptr);
  EXPECT_EQ(dispatcher().dispatch_sync([]() -> void* { throw 42; }), nullptr);
  int answer = 0;
  EXPECT_EQ(dispatcher().dispatch_sync([p = &answer]() -> void* { return p; }), &answer);
  game.stop();
  EXPECT_EQ(trace->events, std::vector<std::string>{"after"});
  EXPECT_EQ(count("4 [Ostrel.JavaScript] GameThreadDispatcher: SEH exception during operation\n"), 4u);
  EXPECT_EQ(count("timed out"), 0u);
}

namespace {

// A caller that gives up: the operation keeps a buffer in shared ownership and writes it whenever
// it runs; nothing of it refers to this frame, which is gone when the operation runs.
void* ask_and_give_up(GameThreadDispatcher& dispatcher, std::shared_ptr<std::array<int, 64>>& kept,
                      std::shared_ptr<std::atomic<int>> runs) {
  auto buffer = std::make_shared<std::array<int, 64>>();
  kept = buffer;
  return dispatcher.dispatch_sync([buffer, runs]() -> void* {
    buffer->fill(7);
    runs->fetch_add(1);
    return buffer.get();
  });
}

int overwrite_stack() {
  volatile int noise[4096] = {};
  for (std::size_t i = 0; i < 4096; ++i) noise[i] = static_cast<int>(i);
  return noise[17];
}

}  // namespace

TEST_F(Dispatch, ACallerThatStoppedWaitingLeavesAnOperationThatRunsSafelyLater) {
  // Before the pre-callback is registered nothing drains: the caller gives up after its timeout.
  dispatcher().set_sync_timeout(std::chrono::milliseconds(100));
  std::shared_ptr<std::array<int, 64>> buffer;
  auto runs = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(ask_and_give_up(dispatcher(), buffer, runs), nullptr);
  EXPECT_EQ(
      count("4 [Ostrel.JavaScript] GameThreadDispatcher: dispatch_sync timed out after 0.1s, returning nullptr\n"), 1u);
  EXPECT_EQ(overwrite_stack(), 17);
  game_frame();
  EXPECT_EQ(runs->load(), 0) << "no pre-callback registered yet";

  // Registered later, the first ProcessEvent call runs the entry: its result goes nowhere.
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  game_frame();
  EXPECT_EQ(runs->load(), 1);
  EXPECT_EQ((*buffer)[63], 7);
  EXPECT_EQ(buffer.use_count(), 1) << "the entry is gone with its batch";
}

TEST_F(Dispatch, ASlowHandOverIsReported) {
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  GameLoop game([this] { ping(); });
  int answer = 0;
  EXPECT_EQ(dispatcher().dispatch_sync([p = &answer]() -> void* {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    return p;
  }),
            &answer);
  const std::regex perf(R"(3 \[Ostrel\.JavaScript\] \[PERF\] dispatch_sync waited [0-9]+\.[0-9]ms for game thread\n)");
  std::size_t reported = 0;
  for (const auto& line : logged()) reported += std::regex_match(line, perf);
  EXPECT_EQ(reported, 1u) << capture.text();
}

TEST_F(Dispatch, OnTheGameThreadASynchronousCallRunsAtOnce) {
  // Waiting there would wait for a drain that only that thread can run.
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  GameThreadDispatcher* d = &dispatcher();
  auto inner = std::make_shared<std::atomic<std::uintptr_t>>(0);
  dispatcher().dispatch_async([d, inner] {
    inner->store(
        reinterpret_cast<std::uintptr_t>(d->dispatch_sync([]() -> void* { return reinterpret_cast<void*>(7); })));
  });
  simhost::HostThread game("test-game");
  game.call([this] { ping(); });
  EXPECT_EQ(inner->load(), 7u);
  // Outside a drain too, once the thread is known as the one that drains.
  void* result = nullptr;
  game.call([&] { result = d->dispatch_sync([]() -> void* { return reinterpret_cast<void*>(9); }); });
  EXPECT_EQ(result, reinterpret_cast<void*>(9));
  EXPECT_FALSE(d->on_game_thread());
  EXPECT_EQ(count("timed out"), 0u);
}

TEST_F(Dispatch, RegisteredOnceAndNeverReachingAStoppedEngine) {
  EXPECT_FALSE(engine->umg_dispatcher_registered);
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  EXPECT_EQ(count("1 [Ostrel.JavaScript] Setting up UMG game thread dispatcher...\n"), 1u);
  EXPECT_EQ(count("1 [Ostrel.JavaScript] UMG dispatcher registered successfully\n"), 1u);
  const Hook::CallbackId id = JSScript::host_callback_id(JSScript::HostCallback::umg_dispatcher);
  EXPECT_NE(id, 0u);

  // A stop drops what is queued; the registration stays for the engine's next life.
  auto runs = std::make_shared<std::atomic<int>>(0);
  dispatcher().dispatch_async([runs] { runs->fetch_add(1); });
  engine->stop();
  game_frame();
  ASSERT_TRUE(engine->init());
  EXPECT_TRUE(engine->umg_dispatcher_registered);
  game_frame();
  EXPECT_EQ(runs->load(), 0);
  dispatcher().dispatch_async([runs] { runs->fetch_add(1); });
  game_frame();
  EXPECT_EQ(runs->load(), 1);
  EXPECT_EQ(JSScript::host_callback_id(JSScript::HostCallback::umg_dispatcher), id) << "registered once";

  // Loading scripts registers both queues' callbacks.
  testsupport::write_mod(mods.path(), "hello", "print('hello')");
  ASSERT_TRUE(engine->load_scripts());
  EXPECT_TRUE(engine->rpc_queue.registered);
}

TEST_F(Dispatch, AnOperationsOwnProcessEventCallRunsNoQueuedWork) {
  ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
  auto trace = std::make_shared<Trace>();
  GameThreadDispatcher* d = &dispatcher();
  UObject* pinger = object;
  // The first operation queues more work and then calls an engine function, whose ProcessEvent
  // runs the pre-callbacks again: the new work waits for the game thread's next call of its own.
  dispatcher().dispatch_async([trace, d, pinger] {
    trace->note("a begins");
    d->dispatch_async([trace] { trace->note("queued by a"); });
    simhost::Call(pinger, L"Ping");
    trace->note("a ends");
  });
  dispatcher().dispatch_async([trace] { trace->note("b"); });
  game_frame();
  EXPECT_EQ(trace->events, (std::vector<std::string>{"a begins", "a ends", "b"}));
  game_frame();
  EXPECT_EQ(trace->events, (std::vector<std::string>{"a begins", "a ends", "b", "queued by a"}));
}
