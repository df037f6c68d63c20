// Other mods call eval_js_code from their own threads at any moment, also while the host
// uninstalls the plug-in: each call completes against a live engine or returns false.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/mod_base.h"
#include "support/engine_fixture.h"

extern "C" {
CppUserModBase* start_mod();
void uninstall_mod(CppUserModBase* mod);
std::uint8_t eval_js_code(const char* source, std::size_t length, const char* name);
}

using testsupport::EngineFixture;

namespace {

bool eval_now(const std::string& source) { return eval_js_code(source.data(), source.size(), "<race>") != 0; }

}  // namespace

TEST_F(EngineFixture, EvaluationsRacingAnUninstallFinishOrAreRefused) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CppUserModBase* mod = start_mod();
    std::atomic<bool> initialised{false};
    std::atomic<bool> done{false};
    std::atomic<int> evaluated{0};
    std::atomic<int> refused_after_uninstall{0};
    std::atomic<bool> uninstalled{false};

    // The host's event-loop thread: initialises the engine, then evaluates as fast as it can, as
    // another mod's update would.
    std::thread event_loop([&] {
      mod->on_update();
      initialised = true;
      while (!done) {
        const bool after = uninstalled.load();
        const bool ok = eval_now("globalThis.n = (globalThis.n ?? 0) + 1; for (let i = 0; i < 100; i++) n += i;");
        if (ok) {
          EXPECT_FALSE(after) << "evaluated after the uninstall finished";
          ++evaluated;
        } else if (after) {
          ++refused_after_uninstall;
        }
      }
    });
    // Another mod's thread: never evaluates (wrong thread), never crashes.
    std::thread other([&] {
      for (int i = 0; i < 50 && !done; ++i) EXPECT_FALSE(eval_now("1"));
    });

    while (!initialised) std::this_thread::yield();
    while (evaluated < 5 + round) std::this_thread::yield();
    uninstall_mod(mod);  // this thread is the host's loading thread
    uninstalled = true;
    while (refused_after_uninstall < 3) std::this_thread::yield();
    done = true;
    event_loop.join();
    other.join();
    EXPECT_FALSE(eval_now("1"));
  }
}
