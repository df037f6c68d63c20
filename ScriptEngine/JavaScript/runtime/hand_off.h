#pragma once
// Items handed from the threads that produce them (the game thread, the input thread, host
// callbacks) to the event-loop thread, which takes them all at once in its tick:
//
//   engine.key_binds.pending.push(id);                 // input thread
//   for (std::uint64_t id : engine.key_binds.pending.take()) ...   // event-loop thread, no lock held
//
// What the receiver takes is its own: items handed over meanwhile wait for the next take. Nothing
// runs under the hand-off's lock but moving items, and cleared items are destroyed after it.
#include <utility>
#include <vector>

#include "runtime/mutex.h"

namespace JSScript {

template <class T>
class HandOff {
 public:
  // Any thread.
  void push(T item) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    items_.push_back(std::move(item));
  }
  // The receiving thread: everything handed over so far, oldest first.
  std::vector<T> take() EXCLUDES(mutex_) {
    std::vector<T> taken;
    MutexLock lock(mutex_);
    taken.swap(items_);
    return taken;
  }
  // Drops everything handed over (the engine's stop).
  void clear() EXCLUDES(mutex_) { std::vector<T> dropped = take(); }

 private:
  Mutex mutex_;
  std::vector<T> items_ GUARDED_BY(mutex_);
};

}  // namespace JSScript
