// The engine object's lifecycle: construction, init, stop, restart.
#include <gtest/gtest.h>

#include "engine/js_mod.h"
#include "objects/uobject_wrapper.h"
#include "platform/thread.h"
#include "support/engine_fixture.h"

using JSScript::JSMod;
using testsupport::EngineFixture;

namespace {
// Drops the level of each line and keeps the order, so tests can compare a whole log sequence by
// text alone.
std::vector<std::wstring> texts(const simhost::CaptureDevice& capture) {
  std::vector<std::wstring> out;
  for (const auto& l : capture.lines()) out.push_back(l.text);
  return out;
}
}  // namespace

// Uses a local engine instead of the fixture's, so the constructor's effects are seen without
// init: one log line, no runtime and no fetch thread.
TEST_F(EngineFixture, ConstructionRecordsTheModsDirectoryOnly) {
  JSMod engine;
  EXPECT_EQ(engine.mods_directory, mods.path().wstring());
  EXPECT_EQ(texts(capture),
            std::vector<std::wstring>{L"[Ostrel.JavaScript] Mods directory: " + mods.path().wstring() + L"\n"});
  EXPECT_EQ(engine.runtime, nullptr);
  EXPECT_FALSE(engine.fetch_worker.thread.joinable());
}

TEST_F(EngineFixture, InitLogsEachStepAndRecordsTheThread) {
  JSMod engine;
  // Drops the line logged by the constructor, so the list below starts with init's first step.
  capture.clear();
  ASSERT_TRUE(engine.init());
  // The whole sequence is compared, so a new, missing or moved log line in init fails here. The
  // extra parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(texts(capture), (std::vector<std::wstring>{
                                L"[Ostrel.JavaScript] Starting JavaScript engine...\n",
                                L"[Ostrel.JavaScript] QuickJS runtime created\n",
                                L"[Ostrel.JavaScript] Global functions registered\n",
                                L"[JSScript] UObject class initialized\n",
                                L"[Ostrel.JavaScript] UE4 class bindings initialized\n",
                                L"[Ostrel.JavaScript] QuickJS context created, fetch/download workers started\n",
                                L"[Ostrel.JavaScript] Module loader configured\n",
                            }));
  EXPECT_TRUE(engine.initialized);
  // The thread that calls init becomes the event loop thread.
  EXPECT_EQ(engine.event_loop_thread_id, platform::current_thread_id());
  // The context leads back to its engine, and a null context gives null.
  EXPECT_EQ(JSScript::engine_from_context(engine.context), &engine);
  EXPECT_EQ(JSScript::engine_from_context(nullptr), nullptr);
  EXPECT_TRUE(engine.fetch_worker.thread.joinable());
  EXPECT_TRUE(engine.download_worker.thread.joinable());
}

TEST_F(EngineFixture, InitOnAnInitialisedEngineWarnsAndChangesNothing) {
  JSMod engine;
  ASSERT_TRUE(engine.init());
  JSRuntime* runtime = engine.runtime;
  JSContext* context = engine.context;
  capture.clear();
  // A repeated init reports success. The pointers saved above show that runtime and context are
  // not replaced, which would leave script values held elsewhere dangling.
  EXPECT_TRUE(engine.init());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, L"[Ostrel.JavaScript] Already initialized\n");
  EXPECT_EQ(capture.lines()[0].level, 3);
  EXPECT_EQ(engine.runtime, runtime);
  EXPECT_EQ(engine.context, context);
}

// Stopping before init must be harmless, also when repeated, and must not log a stop that did not
// take place.
TEST_F(EngineFixture, StopOnANeverInitialisedEngineDoesNothing) {
  JSMod engine;
  capture.clear();
  engine.stop();
  engine.stop();
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(EngineFixture, SecondStopDoesNothing) {
  JSMod engine;
  ASSERT_TRUE(engine.init());
  capture.clear();
  engine.stop();
  // The final line comes after both workers' exit lines, so "stopped" is reported only once they
  // are done.
  EXPECT_EQ(texts(capture), (std::vector<std::wstring>{L"[Ostrel.JavaScript] Stopping JavaScript engine...\n",
                                                       L"[Ostrel.JavaScript] fetch worker thread exiting normally\n",
                                                       L"[Ostrel.JavaScript] download worker thread exiting normally\n",
                                                       L"[Ostrel.JavaScript] JavaScript engine stopped\n"}));
  capture.clear();
  engine.stop();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(engine.fetch_worker.thread.joinable());
  EXPECT_FALSE(engine.download_worker.thread.joinable());
}

// Separates what a stop resets (script values, breakers, safe mode, the fault streak) from what
// outlives it in the same object: the id counters and the registration flags.
TEST_F(EngineFixture, StopEmptiesEverythingAndARestartKeepsTheCounters) {
  JSMod engine;
  ASSERT_TRUE(engine.init());

  // Fill registries with script values, open a breaker, enter safe mode, move the counters.
  JSContext* ctx = engine.context;
  // 16 is the length of the source without its terminator. The outer parentheses make it an
  // expression, so the result is the function itself.
  JSValue callback = JS_Eval(ctx, "(function () {})", 16, "<test>", JS_EVAL_TYPE_GLOBAL);
  // Each dup takes a reference of its own. Once the local one is freed below, the registries are
  // the sole owners, and stop has to release them while the runtime still exists.
  engine.timers.entries.push_back({ctx, JSScript::OwnedValue::dup(ctx, callback), 1, 0.0, 0.0, false, false, false});
  auto key = std::make_unique<JSScript::KeyBind>();
  key->callback = JSScript::OwnedValue::dup(ctx, callback);
  key->id = 77;
  // The id is read before the bind is moved into the list, since the pointer is null afterwards.
  engine.key_binds.pending.push(key->id);
  engine.key_binds.binds.push_back(std::move(key));
  engine.load_maps.callbacks.push_back({1, ctx, JSScript::OwnedValue::dup(ctx, callback), 1});
  engine.pe_watches.watches.push_back({L"Tick", nullptr, JSScript::OwnedValue::dup(ctx, callback)});
  {
    // Indexing creates the entry for request 3, which then holds two references to the same
    // function.
    auto& pending = engine.fetch_worker.pending[3];
    pending.resolve = JSScript::OwnedValue::dup(ctx, callback);
    pending.reject = JSScript::OwnedValue::dup(ctx, callback);
  }
  JS_FreeValue(ctx, callback);
  engine.breakers.subsystems[JSScript::FaultSubsystem::Timer] = {5, true};
  engine.breakers.safe_mode = true;
  engine.tick_fault_streak = 2;
  // The counters get different values, so one restored from another would be noticed.
  engine.timers.next_id = 42;
  engine.bind_hooks.next_id = 7;
  engine.load_maps.next_id = 9;
  engine.fetch_worker.next_id = 5;
  engine.download_worker.next_id = 6;
  // Only the flags are set here; the test registers nothing itself.
  engine.rpc_queue.registered = true;
  engine.umg_dispatcher_registered = true;
  engine.pe_watches.registered = true;

  engine.stop();
  EXPECT_FALSE(engine.initialized);
  EXPECT_EQ(engine.runtime, nullptr);
  EXPECT_EQ(engine.context, nullptr);
  EXPECT_TRUE(engine.timers.entries.empty());
  EXPECT_TRUE(engine.key_binds.binds.empty());
  // Taking the queue must give nothing: id 77, pushed above, would name a bind that is already
  // gone.
  EXPECT_TRUE(engine.key_binds.pending.take().empty());
  EXPECT_TRUE(engine.load_maps.callbacks.empty());
  EXPECT_TRUE(engine.pe_watches.watches.empty());
  EXPECT_TRUE(engine.fetch_worker.pending.empty());
  // Checks each subsystem, not just the Timer breaker opened above with 5 failures.
  for (const auto& b : engine.breakers.subsystems) {
    EXPECT_EQ(b.failures, 0u);
    EXPECT_FALSE(b.open);
  }
  EXPECT_FALSE(engine.breakers.safe_mode);
  EXPECT_EQ(engine.tick_fault_streak, 0u);
  EXPECT_FALSE(engine.budget.armed);

  ASSERT_TRUE(engine.init());
  // Numbering goes on where it was: after the restart the next timer id is still 42, so ids handed
  // out earlier are not given out again.
  EXPECT_EQ(engine.timers.next_id, 42);
  EXPECT_EQ(engine.bind_hooks.next_id, 7);
  EXPECT_EQ(engine.load_maps.next_id, 9);
  EXPECT_EQ(engine.fetch_worker.next_id, 5u);
  EXPECT_EQ(engine.download_worker.next_id, 6u);
  EXPECT_TRUE(engine.rpc_queue.registered);
  EXPECT_TRUE(engine.umg_dispatcher_registered);
  EXPECT_TRUE(engine.pe_watches.registered);
  EXPECT_NE(JSScript::uobject_class_id(engine.context), 0u);  // registered with the new runtime
  // Running print shows that the new context has its globals again and still reaches the log.
  EXPECT_TRUE(engine.execute_string("print('again')", "<test>"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] again\n"));
}

// The inner block ends the engine's life before the check, while the fixture's capture is still
// there to receive the destructor's lines.
TEST_F(EngineFixture, DestructorStopsARunningEngine) {
  {
    JSMod engine;
    ASSERT_TRUE(engine.init());
    capture.clear();
  }
  EXPECT_TRUE(capture.contains("JavaScript engine stopped"));
}
