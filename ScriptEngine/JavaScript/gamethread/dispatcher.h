#pragma once
// Work carried from the script thread to the game thread.
// Not built yet: the queue's operations and its ProcessEvent pre-callback (nothing is registered).
#include <functional>
#include <vector>

#include "runtime/mutex.h"

namespace JSScript {

class JSMod;

class GameThreadDispatcher {
 public:
  void clear() {
    MutexLock lock(mutex_);
    queue_.clear();
  }

 private:
  Mutex mutex_;
  std::vector<std::function<void()>> queue_ GUARDED_BY(mutex_);
};

// Registers the UMG dispatcher's ProcessEvent pre-callback with the host (once) and sets
// umg_dispatcher_registered when the host took it. Today it registers nothing, so the flag stays
// false.
void register_umg_dispatcher(JSMod& engine);

}  // namespace JSScript
