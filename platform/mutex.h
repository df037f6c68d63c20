#pragma once
// Mutexes whose use the compiler checks.
//
// Every registry of the plug-in and of the simulated host is guarded by one of these, and its fields
// say so with GUARDED_BY. Built with clang and -Wthread-safety (scripts/check-thread-safety.sh), every
// access to a guarded field without its lock, and every lock taken twice or not released, is an error;
// other compilers ignore the annotations. Take a lock with MutexLock, which the analysis understands
// (std::lock_guard is not annotated):
//
//   MutexLock lock(timers.lock);
//   timers.entries.push_back(...);
//
// A function that expects its caller to hold a lock says REQUIRES(lock); one that takes a lock
// itself and must not be entered with it held says EXCLUDES(lock).
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define OSTREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OSTREL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) OSTREL_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY OSTREL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) OSTREL_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) OSTREL_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ACQUIRED_BEFORE(...) OSTREL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) OSTREL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) OSTREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OSTREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) OSTREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OSTREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OSTREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) OSTREL_THREAD_ANNOTATION(lock_returned(lock))
#define NO_THREAD_SAFETY_ANALYSIS OSTREL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// std::mutex, annotated.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// std::recursive_mutex, annotated. The analysis does not count re-entries: it sees the lock as
// held from the outermost MutexLock on.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex or RecursiveMutex for its scope.
template <class M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits for a notification on wake (Mutex only): the lock is released while waiting and held
  // again when this returns. Callers loop on their condition.
  void wait(std::condition_variable& wake) {
    std::unique_lock<std::mutex> lock(mutex_.native(), std::adopt_lock);
    wake.wait(lock);
    lock.release();
  }

 private:
  M& mutex_;
};

template <class M>
MutexLock(M&) -> MutexLock<M>;

}  // namespace platform
