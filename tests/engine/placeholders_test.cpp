// Parts that are not built yet say so: they claim no registration, and lose nothing silently.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

using testsupport::EngineFixture;

#if !defined(NDEBUG)
// A drain that is not built yet would throw its queue away; in debug builds it stops instead.
TEST_F(EngineFixture, DrainsThatAreNotBuiltRefuseToDropQueuedWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* queue;
    void (*fill)(JSScript::JSMod&);
    const char* message;
  };
  const Case cases[] = {
      {"bind activations",
       [](JSScript::JSMod& e) {
         JSScript::MutexLock lock(e.pending_bind_activations_lock);
         e.pending_bind_activations.push_back(L"/Script/Game.Hero:Heal");
       },
       "bind-hook activations are queued but not run yet"},
      {"hook calls",
       [](JSScript::JSMod& e) {
         JSScript::MutexLock lock(e.deferred_hook_lock);
         e.deferred_hook_calls.push_back({});
       },
       "hook calls are queued but not run yet"},
  };
  start_engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    EXPECT_DEATH(
        {
          c.fill(*engine);
          engine->tick();
        },
        c.message);
  }
}
#endif
