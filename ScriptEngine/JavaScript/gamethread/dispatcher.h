#pragma once
// Work carried from the script thread to the game thread.
#include <functional>
#include <mutex>
#include <vector>

namespace JSScript {

class JSMod;

class GameThreadDispatcher {
 public:
  void clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
};

// Registers the UMG dispatcher's ProcessEvent pre-callback with the host (once).
void register_umg_dispatcher(JSMod& engine);

}  // namespace JSScript
