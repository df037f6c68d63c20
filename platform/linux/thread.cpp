// Thread ids on Linux: the kernel's thread id (gettid), kept per thread so that asking is cheap.

#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

namespace platform {
namespace {

thread_local std::uint32_t t_thread_id = 0;

// The child of fork() is a new thread with a copy of the parent's thread-local storage.
void forget_thread_id() { t_thread_id = 0; }

[[gnu::noinline, gnu::cold]] std::uint32_t fetch_thread_id() noexcept {
  static const bool registered = pthread_atfork(nullptr, nullptr, forget_thread_id) == 0;
  (void)registered;
  t_thread_id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return t_thread_id;
}

}  // namespace

std::uint32_t current_thread_id() noexcept {
  const std::uint32_t id = t_thread_id;
  return id != 0 ? id : fetch_thread_id();
}

void set_current_thread_name(const char* name) noexcept { pthread_setname_np(pthread_self(), name); }

void sleep_at_least(std::chrono::nanoseconds duration) noexcept { std::this_thread::sleep_for(duration); }

}  // namespace platform
