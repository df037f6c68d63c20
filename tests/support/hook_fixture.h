#pragma once
// The demo world's engine for hook tests: work run on a thread of its own (as the game thread
// runs functions), the deferred queue's length, and counts of log lines.
#include <functional>
#include <string>
#include <thread>

#include "host/host_callbacks.h"
#include "support/demo_engine_fixture.h"

namespace testsupport {

class HookFixture : public DemoEngineFixture {
 protected:
  void TearDown() override {
    JSScript::withdraw_host_callbacks();
    DemoEngineFixture::TearDown();
  }
  // Runs work on a thread of its own and waits for it.
  void on_game_thread(const std::function<void()>& work) {
    std::thread game(work);
    game.join();
  }
  std::size_t queued() {
    JSScript::MutexLock lock(engine->deferred_hooks.lock);
    return engine->deferred_hooks.calls.size();
  }
  int lines_with(const std::string& text) const {
    int n = 0;
    for (const auto& line : logged()) n += line.find(text) != std::string::npos;
    return n;
  }
};

}  // namespace testsupport
