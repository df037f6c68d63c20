// Callbacks around map loads: the demo world's loads on a thread of their own (as the game thread
// makes them), delivered by the tick.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/host_callbacks.h"
#include "simhost/engine/object_system.h"
#include "support/demo_engine_fixture.h"

namespace {

// Runs map loads in the demo world from a second thread. The host's pre and post callbacks queue
// an event for each phase there, and script callbacks see them only when the test calls
// engine->tick().
class LoadMapHooks : public testsupport::DemoEngineFixture {
 protected:
  void SetUp() override { start_demo(); }
  void TearDown() override {
    // The count of refusals is kept by the simulated host, not by the engine, so a test that ends
    // early could otherwise pass one on to the next test.
    simhost::refuse_callback_registrations(0);
    DemoEngineFixture::TearDown();
  }

  // A map load on another thread, as the game thread makes it.
  void load_map(const std::wstring& url) {
    // Once this returns, both phases of the load have happened and whatever they queue is waiting
    // for the tick.
    std::thread game([&] { simhost::demo_load_map(url); });
    game.join();
  }

  // Replaces the whole entry, so the failure count goes back to 0 along with the change of state.
  void open_hook_breaker(bool open) {
    JSScript::MutexLock lock(engine->breakers.lock);
    engine->breakers.subsystems[JSScript::FaultSubsystem::Hook] = {0, open};
  }
};

// Builds the exact text JSON.stringify gives for an event, so the order of the properties is part
// of what is tested. Nothing is escaped: arguments must hold no double quotes or backslashes.
std::string event_json(const char* phase, const char* map, const char* host, const char* portal, const char* redirect,
                       const char* error, bool pending) {
  return std::string("{\"phase\":\"") + phase + "\",\"map\":\"" + map + "\",\"host\":\"" + host + "\",\"portal\":\"" +
         portal + "\",\"redirectUrl\":\"" + redirect + "\",\"error\":\"" + error +
         "\",\"hasPendingNetGame\":" + (pending ? "true" : "false") + "}";
}

// A short name is completed, so Arena becomes /Game/Maps/Arena. The long URL is taken apart: the
// host loses its port, the portal is the part after #, and the redirect ends before it. Only that
// URL, which names a host, has a net game pending. An error is known only after the load, so the
// pre event of Nowhere still has an empty one.
TEST_F(LoadMapHooks, EachPhaseGetsTheLoadsUrlItsErrorAndWhetherANetGameIsPending) {
  struct Case {
    const char* url;
    std::string pre;
    std::string post;
  };
  const Case cases[] = {
      {"Arena", event_json("pre", "/Game/Maps/Arena", "", "", "", "", false),
       event_json("post", "/Game/Maps/Arena", "", "", "", "", false)},
      {"127.0.0.1:7778/Game/Maps/Lobby?Name=Vorlin?RedirectURL=http://example.com/maps#North",
       event_json("pre", "/Game/Maps/Lobby", "127.0.0.1", "North", "http://example.com/maps", "", true),
       event_json("post", "/Game/Maps/Lobby", "127.0.0.1", "North", "http://example.com/maps", "", true)},
      {"Nowhere", event_json("pre", "/Game/Maps/Nowhere", "", "", "", "", false),
       event_json("post", "/Game/Maps/Nowhere", "", "", "", "Failed to load package '/Game/Maps/Nowhere'", false)},
  };
  // The first registrations of a fresh engine.
  EXPECT_EQ(eval("globalThis.seen = [];"
                 "[RegisterLoadMapPreHook(e => seen.push(JSON.stringify(e))),"
                 " RegisterLoadMapPostHook(e => seen.push(JSON.stringify(e)))].join()"),
            "1,2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The two callbacks stay registered for all cases, so only the list they fill is emptied.
    eval("seen = []");
    load_map(platform::to_wide(c.url));
    EXPECT_EQ(eval("seen.length"), "0");  // nothing runs on the game thread
    engine->tick();
    EXPECT_EQ(eval("seen.join('\\n')"), c.pre + "\n" + c.post);
  }
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] LoadMap callback bridge registered (pre_id="));
}

// The first callback alters its event, yet the second still sees the original map and no extra
// property. The third removes itself and the post callback; the second removal of post gives false
// because the id is already gone.
TEST_F(LoadMapHooks, EveryCallbackGetsAnObjectOfItsOwnAndUnregisteringTakesEffectAtOnce) {
  eval(R"(
    globalThis.calls = [];
    RegisterLoadMapPreHook(e => { calls.push('a:' + e.map); e.map = 'changed'; e.extra = 1; });
    RegisterLoadMapPreHook(e => { calls.push('b:' + e.map + ':' + ('extra' in e)); });
    // Takes itself and the post callback away in its first call: neither runs again.
    globalThis.self = RegisterLoadMapPreHook(e => {
      calls.push('c:' + UnregisterLoadMapHook(self) + UnregisterLoadMapHook(post) + UnregisterLoadMapHook(post));
    });
    globalThis.post = RegisterLoadMapPostHook(e => calls.push('post'));
  )");
  load_map(L"Arena");
  engine->tick();
  // The post event was queued before this tick began, yet its callback does not run: callbacks are
  // looked up at delivery, not when the load happens.
  EXPECT_EQ(eval("calls.join()"), "a:/Game/Maps/Arena,b:/Game/Maps/Arena:false,c:truetruefalse");
  load_map(L"Lobby");
  engine->tick();
  // The first load left three entries, so slice(3) shows the second load alone.
  EXPECT_EQ(eval("calls.slice(3).join()"), "a:/Game/Maps/Lobby,b:/Game/Maps/Lobby:false");
  EXPECT_EQ(outcome("UnregisterLoadMapHook(42)"), "false");
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Unregistered LoadMap callback (id=3)\n"));
}

TEST_F(LoadMapHooks, ArgumentsAndRefusals) {
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"RegisterLoadMapPreHook()", "TypeError: RegisterLoadMapPreHook requires 1 argument: callback"},
      {"RegisterLoadMapPostHook()", "TypeError: RegisterLoadMapPostHook requires 1 argument: callback"},
      {"RegisterLoadMapPreHook('f')", "TypeError: First argument must be a callback function"},
      {"RegisterLoadMapPostHook({})", "TypeError: First argument must be a callback function"},
      {"UnregisterLoadMapHook()", "TypeError: UnregisterLoadMapHook requires 1 argument: callbackId"},
      {"UnregisterLoadMapHook(Symbol())", "TypeError: First argument must be a number (callbackId)"},
      {"UnregisterLoadMapHook('1')", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call), c.outcome) << c.call;

  // Safe mode and the open breaker are set one at a time, because each refuses with a message of
  // its own.
  engine->breakers.safe_mode = true;
  EXPECT_EQ(outcome("RegisterLoadMapPreHook(() => {})"), "InternalError: Hook registration disabled in safe mode");
  engine->breakers.safe_mode = false;
  open_hook_breaker(true);
  EXPECT_EQ(outcome("RegisterLoadMapPostHook(() => {})"), "InternalError: Hook subsystem disabled by circuit breaker");
}

// The bridge needs a pre and a post registration with the host. With one refusal the pre half
// fails and the post half is kept, so the next attempt has only the pre half to ask for.
TEST_F(LoadMapHooks, AHalfOfTheBridgeTheHostRefusedIsAskedForAgainAlone) {
  simhost::refuse_callback_registrations(1);  // the pre half
  EXPECT_EQ(outcome("RegisterLoadMapPostHook(() => {})"), "InternalError: LoadMap callback registration failed");
  const auto post_id = JSScript::host_callback_id(JSScript::HostCallback::load_map_post);
  ASSERT_NE(post_id, 0u);
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] Failed to register LoadMap callback bridge (pre_id=0, post_id=" +
                               std::to_string(post_id) + ")\n"));
  // The id is 1, so the failed attempt above used none up.
  EXPECT_EQ(outcome("RegisterLoadMapPreHook(() => {})"), "1");
  // An unchanged id shows that the post half was not registered a second time, which would have
  // delivered each post event twice.
  EXPECT_EQ(JSScript::host_callback_id(JSScript::HostCallback::load_map_post), post_id);
  const auto pre_id = JSScript::host_callback_id(JSScript::HostCallback::load_map_pre);
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] LoadMap callback bridge registered (pre_id=" +
                               std::to_string(pre_id) + ", post_id=" + std::to_string(post_id) + ")\n"));
  EXPECT_EQ(outcome("RegisterLoadMapPostHook(() => {})"), "2");
  // The third registration found the bridge complete and did not announce it again.
  EXPECT_EQ(capture.count("LoadMap callback bridge registered"), 1u);
}

// A whole load cannot open the breaker here, because the post callback succeeds after the failing
// pre callback and sets the count back to 0. The test therefore runs the pre phase alone five
// times, with no success in between.
TEST_F(LoadMapHooks, FailingCallbacksOpenTheHookBreakerWhichDropsQueuedEvents) {
  eval(R"(
    globalThis.posts = 0;
    RegisterLoadMapPreHook(e => { throw new Error('no ' + e.map); });
    RegisterLoadMapPostHook(e => { posts++; });
  )");
  load_map(L"Arena");
  engine->tick();
  EXPECT_TRUE(capture.contains("Exception [LoadMapCallback]: Error: no /Game/Maps/Arena"));
  EXPECT_TRUE(capture.contains("Detail: id=1, phase=pre"));
  // The post callback's success closed the count again.
  EXPECT_EQ(eval("posts"), "1");
  {
    JSScript::MutexLock lock(engine->breakers.lock);
    EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].failures, 0u);
  }
  for (int i = 0; i < 5; ++i) {
    std::thread game([] {
      FString error;
      FURL url;
      FWorldContext context;
      simhost::run_load_map_callbacks(true, nullptr, context, url, nullptr, error);
    });
    game.join();
  }
  engine->tick();
  EXPECT_TRUE(capture.contains("SAFE MODE ENABLED: Subsystem Hook reached failure threshold (5)"));

  // Open: what was queued is dropped, and stays dropped once it closes again.
  load_map(L"Lobby");
  engine->tick();
  // Closed by hand, so that the next tick would deliver the Lobby events if the open breaker had
  // only held them back.
  open_hook_breaker(false);
  engine->tick();
  EXPECT_EQ(eval("posts"), "1");
  // take() hands over what is queued, so an empty result means the events were discarded and not
  // merely left undelivered.
  EXPECT_TRUE(engine->load_maps.pending_events.take().empty());
}

TEST_F(LoadMapHooks, TheStopWithdrawsTheBridgeAndARestartBeginsAfresh) {
  eval("globalThis.loads = 0; RegisterLoadMapPreHook(() => loads++)");
  load_map(L"Arena");  // queued, never delivered
  // The stop gives the host registrations back, so both ids read 0 afterwards and the next
  // registration has to build the bridge again.
  engine->stop();
  EXPECT_EQ(JSScript::host_callback_id(JSScript::HostCallback::load_map_pre), 0u);
  EXPECT_EQ(JSScript::host_callback_id(JSScript::HostCallback::load_map_post), 0u);
  load_map(L"Lobby");  // no bridge, no engine: nothing happens

  ASSERT_TRUE(engine->init());
  // The Arena events queued before the stop must not reach callbacks of the restarted engine.
  EXPECT_TRUE(engine->load_maps.pending_events.take().empty());
  // Ids go on where they were: one never names another engine's callback.
  EXPECT_EQ(eval("globalThis.loads = 0; RegisterLoadMapPostHook(e => loads++)"), "2");
  load_map(L"Arena");
  engine->tick();
  // One load, counted once by the new post callback: the bridge was rebuilt, and the pre callback
  // from before the stop is gone.
  EXPECT_EQ(eval("loads"), "1");
}

}  // namespace
