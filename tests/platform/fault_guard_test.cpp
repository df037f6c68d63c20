// Fault containment and memory probes, exercised with real faults.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_guard.h"
#include "platform/memory_probe.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Fault makers. Kept out of line and free of sanitizer checks, so that the fault is the CPU's.
#if defined(__clang__)
#define OSTREL_RAW_FAULT __attribute__((noinline, no_sanitize("address", "undefined", "thread")))
#else
#define OSTREL_RAW_FAULT __attribute__((noipa, no_sanitize("address", "undefined", "thread")))
#endif

OSTREL_RAW_FAULT int read_int(const void* address) { return *static_cast<const volatile int*>(address); }

OSTREL_RAW_FAULT void write_int(void* address, int value) { *static_cast<volatile int*>(address) = value; }

// The quotients are stored to volatile objects: an unused division may legally be dropped.
OSTREL_RAW_FAULT int divide(int dividend, int divisor) {
  volatile int a = dividend;
  volatile int b = divisor;
  volatile int quotient = a / b;
  return quotient;
}

OSTREL_RAW_FAULT double divide_floating(double dividend, double divisor) {
  volatile double a = dividend;
  volatile double b = divisor;
  volatile double quotient = a / b;
  return quotient;
}

volatile int g_recursion_limit = INT_MAX;

OSTREL_RAW_FAULT int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = static_cast<char>(depth);
  if (depth >= g_recursion_limit) return 0;
  return recurse(depth + 1) + frame[0] + frame[sizeof frame - 1];
}

#if defined(__x86_64__)
// Divisions whose divisor is a register or a memory operand, written out so the form is certain.
int idiv_register(int dividend, int divisor) {
  int high = dividend < 0 ? -1 : 0;
  __asm__ volatile("idivl %2" : "+a"(dividend), "+d"(high) : "r"(divisor) : "cc");
  return dividend;
}

int idiv_memory(int dividend, int divisor) {
  int high = dividend < 0 ? -1 : 0;
  __asm__ volatile("idivl %2" : "+a"(dividend), "+d"(high) : "m"(divisor) : "cc");
  return dividend;
}

long long idiv_register64(long long dividend, long long divisor) {
  long long high = dividend < 0 ? -1 : 0;
  __asm__ volatile("idivq %2" : "+a"(dividend), "+d"(high) : "r"(divisor) : "cc");
  return dividend;
}
#endif

// A page of fresh memory, released at the end of the test.
class Pages {
 public:
  explicit Pages(std::size_t count = 1) : size_(count * page_size()), base_(reserve_pages(size_)) {}
  ~Pages() { release_pages(base_, size_); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  char* data() const { return static_cast<char*>(base_); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  void* base_;
};

int accept_all(const FaultInfo&, void*) { return kExecuteHandler; }
int decline_all(const FaultInfo&, void*) { return kContinueSearch; }

struct FilterLog {
  int calls = 0;
  FaultInfo last;
  int answer = kExecuteHandler;
};

int logging_filter(const FaultInfo& info, void* context) {
  auto* log = static_cast<FilterLog*>(context);
  ++log->calls;
  log->last = info;
  return log->answer;
}

TEST(FaultGuard, NoFaultRunsTheCallOnce) {
  int calls = 0;
  const GuardResult result = guarded([&] { ++calls; });
  EXPECT_FALSE(result.faulted);
  EXPECT_EQ(calls, 1);
}

TEST(FaultGuard, ReadOfProtectedPageIsAccessViolationAtThatPage) {
  Pages page;
  ASSERT_NE(page.data(), nullptr);
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const void* target = page.data();
  const GuardResult result = guarded([&] { read_int(target); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
  EXPECT_EQ(result.fault.signal, SIGSEGV);
  EXPECT_EQ(last_fault_code(), kAccessViolation);
}

TEST(FaultGuard, WriteToReadOnlyPageIsAccessViolation) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::read));
  char* target = page.data() + 64;
  const GuardResult result = guarded([&] { write_int(target, 7); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
}

TEST(FaultGuard, ReadOfLowAddressIsAccessViolation) {
  const void* target = reinterpret_cast<const void*>(std::uintptr_t{16});
  const GuardResult result = guarded([&] { read_int(target); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
}

TEST(FaultGuard, BusErrorIsInPageError) {
  const int fd = memfd_create("fault_guard_test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page_size())), 0);
  void* mapping = mmap(nullptr, page_size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(ftruncate(fd, 0), 0);  // the mapped page now lies past the end of the file
  const GuardResult result = guarded([&] { read_int(mapping); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kInPageError);
  EXPECT_EQ(result.fault.signal, SIGBUS);
  EXPECT_EQ(result.fault.address, mapping);
  munmap(mapping, page_size());
  close(fd);
}

TEST(FaultGuard, IntegerDivideByZero) {
#if defined(__x86_64__) || defined(__i386__)
  const GuardResult result = guarded([] { divide(1, 0); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kIntDivideByZero);
  EXPECT_EQ(result.fault.signal, SIGFPE);
#else
  GTEST_SKIP() << "integer division by zero does not trap on this processor";
#endif
}

TEST(FaultGuard, IntegerOverflowOfDivisionIsToldFromDivideByZero) {
#if defined(__x86_64__)
  EXPECT_EQ(guarded([] { divide(INT_MIN, -1); }).fault.code, kIntOverflow);
  EXPECT_EQ(guarded([] { idiv_register(INT_MIN, -1); }).fault.code, kIntOverflow);
  EXPECT_EQ(guarded([] { idiv_memory(INT_MIN, -1); }).fault.code, kIntOverflow);
  EXPECT_EQ(guarded([] { idiv_register64(LLONG_MIN, -1); }).fault.code, kIntOverflow);
  EXPECT_EQ(guarded([] { idiv_register(5, 0); }).fault.code, kIntDivideByZero);
  EXPECT_EQ(guarded([] { idiv_memory(5, 0); }).fault.code, kIntDivideByZero);
  EXPECT_EQ(guarded([] { idiv_register64(5, 0); }).fault.code, kIntDivideByZero);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(FaultGuard, FloatingDivideByZeroWhenTrapsAreEnabled) {
#if defined(__x86_64__)
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  const GuardResult by_zero = guarded([] { divide_floating(1.0, 0.0); });
  // The floating-point settings of the interrupted code survive the jump out of the handler.
  const int enabled_after = fegetexcept();
  const GuardResult invalid = guarded([] { divide_floating(0.0, 0.0); });
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_TRUE(by_zero.faulted);
  EXPECT_EQ(by_zero.fault.code, kFltDivideByZero);
  EXPECT_EQ(enabled_after & (FE_DIVBYZERO | FE_INVALID), FE_DIVBYZERO | FE_INVALID);
  EXPECT_TRUE(invalid.faulted);
  EXPECT_EQ(invalid.fault.code, kFltInvalidOperation);
  EXPECT_EQ(divide_floating(1.0, 4.0), 0.25);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(FaultGuard, IllegalInstruction) {
#if defined(__x86_64__) || defined(__i386__)
  const GuardResult result = guarded([] { __builtin_trap(); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kIllegalInstruction);
  EXPECT_EQ(result.fault.signal, SIGILL);
#else
  GTEST_SKIP() << "the trap instruction raises SIGTRAP on this processor";
#endif
}

TEST(FaultGuard, FaultOnAnotherThreadIsContainedThere) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const void* target = page.data();
  GuardResult result;
  std::uint32_t code_on_thread = 0;
  std::thread worker([&] {
    result = guarded([&] { read_int(target); });
    code_on_thread = last_fault_code();
  });
  worker.join();
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
  EXPECT_EQ(code_on_thread, kAccessViolation);
}

TEST(FaultGuard, LastFaultCodeIsPerThread) {
  std::uint32_t before = 1;
  std::uint32_t after = 0;
  std::thread worker([&] {
    before = last_fault_code();
    guarded([] { divide(1, 0); }, GuardScope::hardware);
    guarded([] { throw 1; }, GuardScope::every_exception);
    after = last_fault_code();
  });
  worker.join();
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, kCppException);
}

TEST(FaultGuard, ManyThreadsFaultAtOnce) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const char* target = page.data();
  constexpr int kThreads = 8;
  constexpr int kFaultsEach = 200;
  std::vector<int> contained(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kFaultsEach; ++i) {
        const GuardResult r = guarded([&] { read_int(target + (i % 64) * 4); });
        if (r.faulted && r.fault.address == target + (i % 64) * 4) ++contained[t];
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(contained[t], kFaultsEach) << "thread " << t;
}

TEST(FaultGuard, InnerGuardContainsFirst) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const void* target = page.data();
  FilterLog outer_log;
  GuardResult inner;
  const GuardResult outer =
      guarded([&] { inner = guarded([&] { read_int(target); }); }, GuardScope::hardware, logging_filter, &outer_log);
  EXPECT_TRUE(inner.faulted);
  EXPECT_FALSE(outer.faulted);
  EXPECT_EQ(outer_log.calls, 0);
}

TEST(FaultGuard, InnerFilterDecliningLetsOuterContain) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const void* target = page.data();
  FilterLog inner_log;
  inner_log.answer = kContinueSearch;
  FilterLog outer_log;
  bool inner_returned = false;
  const GuardResult outer = guarded(
      [&] {
        guarded([&] { read_int(target); }, GuardScope::hardware, logging_filter, &inner_log);
        inner_returned = true;
      },
      GuardScope::hardware, logging_filter, &outer_log);
  EXPECT_TRUE(outer.faulted);
  EXPECT_FALSE(inner_returned);
  EXPECT_EQ(inner_log.calls, 1);
  EXPECT_EQ(outer_log.calls, 1);
  EXPECT_EQ(inner_log.last.code, kAccessViolation);
  EXPECT_EQ(outer_log.last.address, target);
  EXPECT_EQ(outer.fault.address, target);
}

TEST(FaultGuard, OuterGuardStillWorksAfterInnerContainedAFault) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const void* target = page.data();
  GuardResult inner;
  bool reached = false;
  const GuardResult outer = guarded([&] {
    inner = guarded([&] { read_int(target); });
    reached = true;
    divide(1, 0);
  });
  EXPECT_TRUE(inner.faulted);
  EXPECT_TRUE(reached);
  EXPECT_TRUE(outer.faulted);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(outer.fault.code, kIntDivideByZero);
#endif
}

TEST(FaultGuard, FilterSeesTheFaultAndItsContext) {
  FilterLog log;
  const GuardResult result = guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{8})); },
                                     GuardScope::hardware, logging_filter, &log);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last.code, kAccessViolation);
  EXPECT_EQ(log.last.signal, SIGSEGV);
  EXPECT_EQ(log.last.address, reinterpret_cast<const void*>(std::uintptr_t{8}));
}

TEST(FaultGuard, FaultInsideAFilterGoesToTheEnclosingGuard) {
  struct Faulting {
    static int filter(const FaultInfo&, void*) { return read_int(reinterpret_cast<const void*>(std::uintptr_t{24})); }
  };
  GuardResult inner;
  bool inner_returned = false;
  const GuardResult outer = guarded([&] {
    inner = guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }, GuardScope::hardware,
                    Faulting::filter);
    inner_returned = true;
  });
  EXPECT_FALSE(inner_returned);
  EXPECT_TRUE(outer.faulted);
  EXPECT_EQ(outer.fault.address, reinterpret_cast<const void*>(std::uintptr_t{24}));
  // And the guards still work afterwards.
  EXPECT_TRUE(guarded([] { divide(1, 0); }).faulted);
}

TEST(FaultGuard, GuardsWorkAgainAfterAFault) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const void* target = page.data();
  EXPECT_TRUE(guarded([&] { read_int(target); }).faulted);
  int value = 0;
  EXPECT_FALSE(guarded([&] { value = 42; }).faulted);
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(guarded([&] { read_int(target); }).faulted);
  EXPECT_TRUE(guarded([&] { write_int(const_cast<void*>(target), 1); }).faulted);
}

TEST(FaultGuard, TenThousandFaultsInALoop) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const char* target = page.data();
  int contained = 0;
  int wrong = 0;
  for (int i = 0; i < 10000; ++i) {
    const char* address = target + (i % 1000);
    const GuardResult result = guarded([&] { read_int(address); });
    if (!result.faulted) continue;
    ++contained;
    if (result.fault.address != address || result.fault.code != kAccessViolation) ++wrong;
  }
  EXPECT_EQ(contained, 10000);
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(guarded([] {}).faulted);
}

TEST(FaultGuard, StackOverflowIsReportedAsSuch) {
  // A thread of its own with a small stack, so that the overflow comes quickly.
  struct Run {
    GuardResult result;
    static void* body(void* self) {
      auto* run = static_cast<Run*>(self);
      run->result = guarded([] { recurse(0); });
      return nullptr;
    }
  } run;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, Run::body, &run), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_TRUE(run.result.faulted);
  EXPECT_EQ(run.result.fault.code, kStackOverflow);
  EXPECT_EQ(run.result.fault.signal, SIGSEGV);
}

TEST(FaultGuard, ABadReadOfMemoryMappedRightBelowAStackIsAnAccessViolation) {
  // The address space puts unrelated mappings next to thread stacks: a page that can never be read
  // lies directly below this thread's stack, and the thread reads it with its stack nearly empty.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t stack_size = 512 * 1024;
  void* region = mmap(nullptr, page + stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region, page, PROT_NONE), 0);
  struct Run {
    const void* below;
    GuardResult result;
    static void* body(void* self) {
      auto* run = static_cast<Run*>(self);
      run->result = guarded([run] { read_int(run->below); });
      return nullptr;
    }
  } run{region, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, static_cast<char*>(region) + page, stack_size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, Run::body, &run), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  munmap(region, page + stack_size);
  EXPECT_TRUE(run.result.faulted);
  EXPECT_EQ(run.result.fault.code, kAccessViolation);
  EXPECT_EQ(run.result.fault.address, region);
}

TEST(FaultGuard, ThreadsThatGuardComeAndGo) {
  // Each thread gets an alternate signal stack, which must be given back when it ends.
  for (int round = 0; round < 200; ++round) {
    GuardResult result;
    std::thread worker([&] { result = guarded([] { divide(1, 0); }); });
    worker.join();
    ASSERT_TRUE(result.faulted);
  }
}

TEST(FaultGuard, EveryExceptionScopeContainsCppExceptions) {
  FilterLog log;
  const GuardResult result =
      guarded([] { throw std::runtime_error("boom"); }, GuardScope::every_exception, logging_filter, &log);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kCppException);
  EXPECT_EQ(result.fault.signal, 0);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last.code, kCppException);
  EXPECT_EQ(last_fault_code(), kCppException);
}

TEST(FaultGuard, EveryExceptionScopeStillContainsHardwareFaults) {
  const GuardResult result =
      guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{32})); }, GuardScope::every_exception);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
}

TEST(FaultGuard, HardwareScopeLetsCppExceptionsThrough) {
  bool caught = false;
  try {
    guarded([] { throw std::runtime_error("passes"); });
  } catch (const std::runtime_error& e) {
    caught = std::string(e.what()) == "passes";
  }
  EXPECT_TRUE(caught);
  // The guard the exception left is gone: the next fault is contained by the right guard.
  GuardResult inner;
  const GuardResult outer = guarded([&] {
    try {
      guarded([] { throw 5; });
    } catch (int) {
    }
    inner = guarded([] { divide(1, 0); });
  });
  EXPECT_TRUE(inner.faulted);
  EXPECT_FALSE(outer.faulted);
}

TEST(FaultGuard, DeclinedCppExceptionGoesToTheOuterGuard) {
  FilterLog inner_log;
  inner_log.answer = kContinueSearch;
  FilterLog outer_log;
  bool inner_returned = false;
  const GuardResult outer = guarded(
      [&] {
        guarded([] { throw std::logic_error("declined"); }, GuardScope::every_exception, logging_filter, &inner_log);
        inner_returned = true;
      },
      GuardScope::every_exception, logging_filter, &outer_log);
  EXPECT_FALSE(inner_returned);
  EXPECT_TRUE(outer.faulted);
  EXPECT_EQ(outer.fault.code, kCppException);
  EXPECT_EQ(inner_log.calls, 1);
  EXPECT_EQ(outer_log.calls, 1);
}

TEST(FaultGuard, DecliningFilterWithNoOuterGuardPassesTheExceptionOn) {
  EXPECT_THROW(guarded([] { throw std::runtime_error("x"); }, GuardScope::every_exception, decline_all),
               std::runtime_error);
  EXPECT_TRUE(guarded([] { divide(1, 0); }, GuardScope::hardware, accept_all).faulted);
}

// An unguarded fault still ends the process as it would have without us.
OSTREL_RAW_FAULT void fault_without_guard() {
  EXPECT_FALSE(guarded([] {}).faulted);  // the handlers are in place
  read_int(reinterpret_cast<const void*>(std::uintptr_t{16}));
}

void exit_42(int) { _exit(42); }

OSTREL_RAW_FAULT void fault_with_earlier_handler() {
  struct sigaction action {};
  action.sa_handler = exit_42;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  EXPECT_FALSE(guarded([] {}).faulted);  // our handlers now sit in front of exit_42
  EXPECT_TRUE(guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }).faulted);
  read_int(reinterpret_cast<const void*>(std::uintptr_t{16}));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_SANITIZED 1
#endif
#endif

// Whether a sanitizer in this build reports deadly signals itself (then an unguarded fault ends in its
// report instead of the signal's default action).
bool sanitizer_reports_segv() {
#if defined(OSTREL_SANITIZED)
  for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* options = std::getenv(variable);
    if (options != nullptr && std::strstr(options, "handle_segv=0") != nullptr) return false;
  }
  return true;
#else
  return false;
#endif
}

bool ended_abnormally(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(FaultGuardDeathTest, UnguardedFaultKillsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (sanitizer_reports_segv()) {
    EXPECT_EXIT(fault_without_guard(), ended_abnormally, "");
  } else {
    EXPECT_EXIT(fault_without_guard(), testing::KilledBySignal(SIGSEGV), "");
  }
}

TEST(FaultGuardDeathTest, UnguardedFaultGoesToTheEarlierHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fault_with_earlier_handler(), testing::ExitedWithCode(42), "");
}

TEST(MemoryProbe, StackAndHeapAreReadableAndWritable) {
  int local = 3;
  EXPECT_TRUE(is_readable(&local, sizeof local));
  EXPECT_TRUE(is_writable(&local, sizeof local));
  std::vector<char> heap(10000);
  EXPECT_TRUE(is_readable(heap.data(), heap.size()));
  EXPECT_TRUE(is_writable(heap.data(), heap.size()));
}

TEST(MemoryProbe, NullWrappingAndEmptyRanges) {
  int local = 0;
  EXPECT_FALSE(is_readable(nullptr, 1));
  EXPECT_FALSE(is_readable(nullptr, 0));
  EXPECT_FALSE(is_writable(nullptr, 4));
  EXPECT_TRUE(is_readable(&local, 0));
  EXPECT_TRUE(is_writable(&local, 0));
  EXPECT_FALSE(is_readable(&local, SIZE_MAX));
  EXPECT_FALSE(is_writable(&local, SIZE_MAX));
  EXPECT_FALSE(is_readable(reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8));
}

TEST(MemoryProbe, ProtectedPages) {
  Pages pages(3);
  char* base = pages.data();
  const std::size_t page = page_size();
  ASSERT_TRUE(protect(base + page, page, Protection::none));
  ASSERT_TRUE(protect(base + 2 * page, page, Protection::read));
  EXPECT_TRUE(is_readable(base, page));
  EXPECT_TRUE(is_writable(base, page));
  EXPECT_FALSE(is_readable(base + page, 1));
  EXPECT_FALSE(is_readable(base + page + 100, 8));
  EXPECT_FALSE(is_writable(base + page, 1));
  EXPECT_FALSE(is_readable(base + page - 4, 8));  // straddles into the protected page
  EXPECT_FALSE(is_readable(base, 3 * page));
  EXPECT_TRUE(is_readable(base + 2 * page, page));
  EXPECT_FALSE(is_writable(base + 2 * page, 16));  // read-only
  EXPECT_FALSE(is_writable(base, 3 * page));
  ASSERT_TRUE(protect(base + page, 1, Protection::read_write));  // the whole page it touches
  EXPECT_TRUE(is_readable(base, 3 * page));
  EXPECT_TRUE(is_writable(base, 2 * page));
}

TEST(MemoryProbe, ManyPagesAndUnmappedMemory) {
  constexpr std::size_t kPages = 1000;  // more than one batch of the probe
  Pages pages(kPages);
  EXPECT_TRUE(is_readable(pages.data(), pages.size()));
  EXPECT_TRUE(is_writable(pages.data(), pages.size()));
  ASSERT_TRUE(protect(pages.data() + 700 * page_size(), page_size(), Protection::none));
  EXPECT_FALSE(is_readable(pages.data(), pages.size()));
  EXPECT_TRUE(is_readable(pages.data(), 700 * page_size()));
  EXPECT_TRUE(is_readable(pages.data() + 701 * page_size(), 299 * page_size()));

  void* gone = reserve_pages(page_size());
  ASSERT_NE(gone, nullptr);
  release_pages(gone, page_size());
  EXPECT_FALSE(is_readable(gone, 1));
  EXPECT_FALSE(is_writable(gone, 1));
}

TEST(MemoryProbe, WorksInTheChildOfFork) {
  int local = 1;
  ASSERT_TRUE(is_readable(&local, sizeof local));
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = is_readable(&local, sizeof local) && !is_readable(page.data(), 1) &&
                    guarded([&] { read_int(page.data()); }).faulted;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MemoryProbe, CodeIsReadableButNotWritable) {
  const void* code = reinterpret_cast<const void*>(&read_int);
  EXPECT_TRUE(is_readable(code, 16));
  EXPECT_FALSE(is_writable(code, 16));
}

TEST(MemoryProbe, ReservedPagesAreFreshAndWritable) {
  EXPECT_EQ(reserve_pages(0), nullptr);
  void* p = reserve_pages(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % page_size(), 0u);
  EXPECT_EQ(static_cast<char*>(p)[page_size() - 1], 0);
  static_cast<char*>(p)[page_size() - 1] = 1;
  release_pages(p, 10);
  release_pages(nullptr, 10);
}

TEST(Clock, MonotonicAndConsistent) {
  const std::int64_t ns1 = steady_ns();
  const std::int64_t us1 = steady_us();
  const double ms1 = steady_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::int64_t ns2 = steady_ns();
  const std::int64_t us2 = steady_us();
  const double ms2 = steady_ms();
  EXPECT_GE(ns2 - ns1, 5'000'000);
  EXPECT_GE(us2 - us1, 5'000);
  EXPECT_GE(ms2 - ms1, 5.0);
  EXPECT_LT(ms2 - ms1, 5000.0);
  EXPECT_NEAR(static_cast<double>(us2) / 1000.0, ms2, 5.0);
}

TEST(ThreadId, IsTheKernelsAndDiffersBetweenThreads) {
  const std::uint32_t main_id = current_thread_id();
  EXPECT_EQ(main_id, current_thread_id());
  EXPECT_EQ(main_id, static_cast<std::uint32_t>(gettid()));
  std::uint32_t other = 0;
  std::uint32_t other_kernel = 0;
  std::thread worker([&] {
    other = current_thread_id();
    other_kernel = static_cast<std::uint32_t>(gettid());
  });
  worker.join();
  EXPECT_NE(other, main_id);
  EXPECT_EQ(other, other_kernel);
}

TEST(ThreadId, ChildOfForkGetsItsOwn) {
  const std::uint32_t parent = current_thread_id();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    _exit(current_thread_id() == static_cast<std::uint32_t>(getpid()) && current_thread_id() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
