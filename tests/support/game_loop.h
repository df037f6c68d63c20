#pragma once
// A thread of its own that plays the game thread for tests that drive the engine directly: it is
// the simulated engine's game thread while it runs (construction is allowed there only), and calls
// frame() over and over, as the game calls ProcessEvent every frame, until it is stopped.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/thread.h"
#include "simhost/engine/object_system.h"

namespace testsupport {

class GameLoop {
 public:
  explicit GameLoop(std::function<void()> frame, std::chrono::microseconds pause = std::chrono::microseconds(200))
      : thread_([this, frame = std::move(frame), pause] {
          simhost::set_game_thread(platform::current_thread_id());
          started_.store(true);
          while (!stop_.load()) {
            frame();
            ++frames_;
            platform::sleep_at_least(pause);
          }
          simhost::set_game_thread(0);
        }) {
    // Not std::atomic's wait: the Windows GNU runtime's can miss its wake-up.
    while (!started_.load()) std::this_thread::yield();
  }
  ~GameLoop() { stop(); }
  GameLoop(const GameLoop&) = delete;
  GameLoop& operator=(const GameLoop&) = delete;

  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t frames() const { return frames_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::thread thread_;
};

}  // namespace testsupport
