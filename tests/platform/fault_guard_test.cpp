// Fault containment and memory probes, exercised with real faults.

#if defined(_WIN32)
#include <windows.h>

#include <float.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_guard.h"
#include "platform/memory_probe.h"
#include "platform/thread.h"
#include "raw_fault.h"

namespace platform {
namespace {

// The Linux signal of each fault, which the guard reports on every system.
constexpr int kSigSegv = 11;
[[maybe_unused]] constexpr int kSigBus = 7;  // no bus error can be made on Windows
constexpr int kSigFpe = 8;
constexpr int kSigIll = 4;

using platform_tests::read_int;
using platform_tests::write_int;

// The quotients are stored to volatile objects: an unused division may legally be dropped.
OSTREL_RAW_FAULT int divide(int dividend, int divisor) {
  // Reading the operands back from volatile objects hides their values from the compiler, so
  // divide(1, 0) stays a division at run time and is not folded away as undefined behaviour.
  volatile int a = dividend;
  volatile int b = divisor;
  volatile int quotient = a / b;
  return quotient;
}

// With the default floating-point settings this returns normally even for a zero divisor: 1.0 /
// 0.0 gives infinity. It faults only while enable_divide_and_invalid_traps() is in effect on the
// calling thread.
OSTREL_RAW_FAULT double divide_floating(double dividend, double divisor) {
  volatile double a = dividend;
  volatile double b = divisor;
  volatile double quotient = a / b;
  return quotient;
}

// Volatile, so the compiler cannot prove that recurse() has no end or work out its result. INT_MAX
// is out of reach in practice: with at least 1 KiB per call, a 512 KiB stack is used up after
// about 500 calls.
volatile int g_recursion_limit = INT_MAX;

// Uses up the stack by at least 1 KiB a call. The additions after the inner call read this frame
// again, so the call is not in tail position and cannot be turned into a loop that reuses one
// frame.
OSTREL_RAW_FAULT int recurse(int depth) {
  volatile char frame[1024];
  // Writing both ends of the frame touches the stack in steps of about 1 KiB, less than a page, so
  // the descent runs into the guard area and does not jump over it.
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = static_cast<char>(depth);
  if (depth >= g_recursion_limit) return 0;
  return recurse(depth + 1) + frame[0] + frame[sizeof frame - 1];
}

#if defined(__x86_64__)
// Divisions whose divisor is a register or a memory operand, written out so the form is certain.
int idiv_register(int dividend, int divisor) {
  // idivl divides the 64-bit value edx:eax, so edx must hold the sign extension of the dividend.
  // For INT_MIN it is -1, and INT_MIN / -1 would be 2147483648, one more than an int can hold,
  // which the processor reports as a divide error.
  int high = dividend < 0 ? -1 : 0;
  __asm__ volatile("idivl %2" : "+a"(dividend), "+d"(high) : "r"(divisor) : "cc");
  return dividend;
}

int idiv_memory(int dividend, int divisor) {
  int high = dividend < 0 ? -1 : 0;
  // The "m" constraint keeps the divisor in memory, so the faulting instruction has a memory
  // operand where idiv_register() has a register.
  __asm__ volatile("idivl %2" : "+a"(dividend), "+d"(high) : "m"(divisor) : "cc");
  return dividend;
}

// The 64-bit form, with the dividend in rdx:rax. LLONG_MIN / -1 overflows here just as INT_MIN /
// -1 does in the 32-bit forms, but a look at the low 32 bits of the operands alone would not show
// it.
long long idiv_register64(long long dividend, long long divisor) {
  long long high = dividend < 0 ? -1 : 0;
  __asm__ volatile("idivq %2" : "+a"(dividend), "+d"(high) : "r"(divisor) : "cc");
  return dividend;
}
#endif

// An invalid instruction.
OSTREL_RAW_FAULT void trap() {
#if defined(_MSC_VER)
  __ud2();
#else
  // On x86 this becomes ud2, which raises SIGILL. Other processors may raise a different signal,
  // which is why the IllegalInstruction test is limited to x86.
  __builtin_trap();
#endif
}

// Runs body on a new thread with a stack of (at least) the given size, and waits for it.
void on_thread_with_stack(std::size_t size, const std::function<void()>& body) {
#if defined(_WIN32)
  // The lambda captures nothing, so it converts to the plain function pointer that CreateThread
  // wants. The body travels as a pointer, which stays valid because this function waits for the
  // thread before it returns.
  auto run = [](void* b) -> DWORD {
    (*static_cast<const std::function<void()>*>(b))();
    return 0;
  };
  // With this flag the size is the address space reserved for the stack. Without it the size would
  // only be the initial commit, the reservation could be the larger default of the executable, and
  // an overflow would take longer to reach.
  HANDLE thread = CreateThread(nullptr, size, run, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
#else
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The system refuses sizes below its minimum for a thread stack, and the ASSERT then leaves this
  // helper only: the calling test goes on without body having run.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
  auto run = [](void* b) -> void* {
    (*static_cast<const std::function<void()>*>(b))();
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  // The join must come before the return: body and the variables it captures by reference live in
  // the caller's frame. It also makes the results written by the thread visible to the caller.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
#endif
}

// A page of fresh memory, released at the end of the test.
class Pages {
 public:
  // size_ is declared before base_ and so is initialised first, which reserve_pages(size_) depends
  // on. Swapping the two members would reserve an indeterminate number of bytes.
  explicit Pages(std::size_t count = 1) : size_(count * page_size()), base_(reserve_pages(size_)) {}
  // Runs whatever protection the test left on the pages, so tests need not put it back. After a
  // failed reservation base_ is null, which release_pages() accepts.
  ~Pages() { release_pages(base_, size_); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  char* data() const { return static_cast<char*>(base_); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  void* base_;
};

// The two fixed answers of a filter: kExecuteHandler makes the guard contain the fault and return,
// kContinueSearch hands the fault on to whatever encloses the guard.
int accept_all(const FaultInfo&, void*) { return kExecuteHandler; }
int decline_all(const FaultInfo&, void*) { return kContinueSearch; }

// Passed to a guard as the context of logging_filter. The test sets the answer beforehand and
// reads calls and last afterwards, so the object must outlive the guarded call, and each guard
// needs its own log for its calls to be told apart.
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
  // Without further arguments a guard has the hardware scope: it contains faults such as this one
  // but lets C++ exceptions through, as HardwareScopeLetsCppExceptionsThrough shows.
  const GuardResult result = guarded([&] { read_int(target); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
  EXPECT_EQ(result.fault.signal, kSigSegv);
  EXPECT_EQ(last_fault_code(), kAccessViolation);
}

TEST(FaultGuard, WriteToReadOnlyPageIsAccessViolation) {
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::read));
  // An offset into the page shows that the exact address of the access is reported, not the start
  // of the page that contains it.
  char* target = page.data() + 64;
  const GuardResult result = guarded([&] { write_int(target, 7); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
}

TEST(FaultGuard, ReadOfLowAddressIsAccessViolation) {
  // Address 16 lies in the lowest page, which is normally left unmapped to catch null pointers
  // with a small offset, such as a field read through a null object.
  const void* target = reinterpret_cast<const void*>(std::uintptr_t{16});
  const GuardResult result = guarded([&] { read_int(target); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
}

#if !defined(_WIN32)
// A page of a file mapping that lies past the end of the file (Windows cannot shorten a mapped file).
TEST(FaultGuard, BusErrorIsInPageError) {
  const int fd = memfd_create("fault_guard_test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page_size())), 0);
  // The mapping is made while the file is one page long. Once the file is cut to nothing, the
  // address range is still mapped but has no data behind it, so a read raises SIGBUS and not
  // SIGSEGV.
  void* mapping = mmap(nullptr, page_size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(ftruncate(fd, 0), 0);  // the mapped page now lies past the end of the file
  const GuardResult result = guarded([&] { read_int(mapping); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kInPageError);
  EXPECT_EQ(result.fault.signal, kSigBus);
  EXPECT_EQ(result.fault.address, mapping);
  munmap(mapping, page_size());
  close(fd);
}
#endif

TEST(FaultGuard, IntegerDivideByZero) {
#if defined(__x86_64__) || defined(__i386__)
  // On x86 an integer division by zero arrives as SIGFPE despite that signal's name. Some other
  // processors just yield a result, so there would be nothing to contain.
  const GuardResult result = guarded([] { divide(1, 0); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kIntDivideByZero);
  EXPECT_EQ(result.fault.signal, kSigFpe);
#else
  GTEST_SKIP() << "integer division by zero does not trap on this processor";
#endif
}

// The x86 processor raises one and the same divide error for a zero divisor and for a quotient
// that does not fit, so the two can be told apart only by more than the kind of trap. The calls
// cover compiled code, register and memory operands and the 64-bit form.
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

// Traps for division by zero and invalid operations, on and off; which of the two are on.
constexpr int kTrapDivide = 1;
// Separate bits, so that enabled_traps() can return both at once as 3.
constexpr int kTrapInvalid = 2;
#if defined(_WIN32)
// A set mask bit switches a trap off, so the bits are cleared to enable the two. Old exception
// flags are cleared first, so that what is found afterwards comes from the test's own divisions.
void enable_divide_and_invalid_traps() {
  _clearfp();
  _controlfp(_controlfp(0, 0) & ~static_cast<unsigned>(_EM_ZERODIVIDE | _EM_INVALID), _MCW_EM);
}
// _controlfp(0, 0) reads the control word without changing it, since its mask of bits to change is
// zero. A clear bit means that the trap is on, the opposite sense to fegetexcept().
int enabled_traps() {
  const unsigned control = _controlfp(0, 0);
  return ((control & _EM_ZERODIVIDE) == 0 ? kTrapDivide : 0) | ((control & _EM_INVALID) == 0 ? kTrapInvalid : 0);
}
// The traps are masked first and the flags cleared second, so no enabled trap is left to meet a
// flag that is still set.
void disable_traps() {
  _controlfp(_MCW_EM, _MCW_EM);
  _clearfp();
}
#else
void enable_divide_and_invalid_traps() {
  // Flags raised by earlier arithmetic are cleared before the traps go on; otherwise the later
  // fetestexcept() could report an exception that the guarded division did not raise.
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
}
// fegetexcept() returns the traps that are on, so a set bit means enabled, unlike the mask bits on
// Windows.
int enabled_traps() {
  const int enabled = fegetexcept();
  return ((enabled & FE_DIVBYZERO) != 0 ? kTrapDivide : 0) | ((enabled & FE_INVALID) != 0 ? kTrapInvalid : 0);
}
void disable_traps() {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
}
#endif

TEST(FaultGuard, FloatingDivideByZeroWhenTrapsAreEnabled) {
#if defined(__x86_64__) || defined(_M_X64)
  // The traps are switched on outside the guards and stay on across both calls, so the second
  // fault also depends on the first one leaving the settings intact.
  enable_divide_and_invalid_traps();
  const GuardResult by_zero = guarded([] { divide_floating(1.0, 0.0); });
  // The floating-point settings of the interrupted code survive the jump out of the handler, and
  // the exception it raised is not left pending.
  const int enabled_after = enabled_traps();
  // Both states are saved in variables before disable_traps() wipes them out. A flag still set
  // here would mean that the first division's exception outlived the guard.
  const int raised_after = std::fetestexcept(FE_DIVBYZERO | FE_INVALID);
  // 0.0 / 0.0 has no defined value and counts as an invalid operation, not as a division by zero,
  // so it tests the second trap.
  const GuardResult invalid = guarded([] { divide_floating(0.0, 0.0); });
  // The traps go off before the first EXPECT, so that floating-point work in the test framework,
  // or in a later test on this thread, cannot fault.
  disable_traps();
  EXPECT_TRUE(by_zero.faulted);
  EXPECT_EQ(by_zero.fault.code, kFltDivideByZero);
  EXPECT_EQ(enabled_after, kTrapDivide | kTrapInvalid);
  EXPECT_EQ(raised_after, 0);
  EXPECT_TRUE(invalid.faulted);
  EXPECT_EQ(invalid.fault.code, kFltInvalidOperation);
  EXPECT_EQ(divide_floating(1.0, 4.0), 0.25);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(FaultGuard, IllegalInstruction) {
#if defined(__x86_64__) || defined(__i386__)
  const GuardResult result = guarded([] { trap(); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kIllegalInstruction);
  EXPECT_EQ(result.fault.signal, kSigIll);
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
    // Read on the worker itself, because the last fault code belongs to the thread that faulted;
    // the main thread would get its own.
    code_on_thread = last_fault_code();
  });
  worker.join();
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, target);
  EXPECT_EQ(code_on_thread, kAccessViolation);
}

TEST(FaultGuard, LastFaultCodeIsPerThread) {
  // Both start with values other than the expected ones, so the checks cannot pass if the worker
  // failed to write them.
  std::uint32_t before = 1;
  std::uint32_t after = 0;
  std::thread worker([&] {
    before = last_fault_code();
    guarded([] { divide(1, 0); }, GuardScope::hardware);
    // The later event wins: a contained C++ exception replaces the code that a hardware fault left
    // before it.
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
  // One int for each thread, with the size fixed before the threads start, so they write to
  // separate objects without a lock. A vector<bool> would pack neighbours into shared storage and
  // make those writes a data race.
  std::vector<int> contained(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs; the rest is
    // captured by reference and lives until the joins below.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kFaultsEach; ++i) {
        // The offset runs through 0, 4, ... 252 and starts over, so i = 70 reads at 24. A fault
        // counts only if its address is the one this thread has just read, which would expose a
        // result mixed up between threads that are at different offsets.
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
  // The outer guard must notice nothing: the inner one takes the fault and returns normally, so
  // the outer filter is not asked and the outer call ends without a fault.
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
        // Once this filter declines, control does not come back here: it leaves the whole outer
        // lambda and resumes after the outer guarded(), so inner_returned stays false. Destructors
        // in frames left this way should not be relied on.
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
    // The inner guard contains its fault and the lambda carries on, so the division below has to
    // find the outer guard in force again.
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
  EXPECT_EQ(log.last.signal, kSigSegv);
  EXPECT_EQ(log.last.address, reinterpret_cast<const void*>(std::uintptr_t{8}));
}

TEST(FaultGuard, FaultInsideAFilterGoesToTheEnclosingGuard) {
  struct Faulting {
    // Address 24 differs from the 16 that the guarded call reads, so the address in the outer
    // result tells which of the two faults it describes. The read does not complete, so the filter
    // gives no answer.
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
  // A call without a fault between two faults shows that the result of the first is not carried
  // over into the next guard.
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
    // Offsets 0 to 999 stay inside one page, and the address changes from each round to the next:
    // round 2500 reads at offset 500 and round 2501 at 501. An address left over from the previous
    // fault would count as wrong.
    const char* address = target + (i % 1000);
    const GuardResult result = guarded([&] { read_int(address); });
    if (!result.faulted) continue;
    ++contained;
    if (result.fault.address != address || result.fault.code != kAccessViolation) ++wrong;
  }
  EXPECT_EQ(contained, 10000);
  EXPECT_EQ(wrong, 0);
  // After all those faults a call that does nothing must still report none.
  EXPECT_FALSE(guarded([] {}).faulted);
}

TEST(FaultGuard, StackOverflowIsReportedAsSuch) {
  // A thread of its own with a small stack, so that the overflow comes quickly.
  GuardResult result;
  // The guard itself runs on the small stack, since it has to contain the overflow on the thread
  // where it happens. Only the result is written to the caller's variable.
  on_thread_with_stack(512 * 1024, [&] { result = guarded([] { recurse(0); }); });
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kStackOverflow);
  EXPECT_EQ(result.fault.signal, kSigSegv);
}

TEST(FaultGuard, StackOverflowsOneAfterAnotherOnOneThread) {
  // Each overflow uses up the stack's guard; the next one must be caught all the same, and the
  // guards must go on working afterwards.
  GuardResult overflows[3];
  std::uint32_t code_after = 0;
  GuardResult bad_read;
  GuardResult nothing;
  int value = 0;
  on_thread_with_stack(512 * 1024, [&] {
    for (GuardResult& r : overflows) r = guarded([] { recurse(0); });
    // Saved before the bad read below, which would replace it with the code of an access
    // violation.
    code_after = last_fault_code();
    // An ordinary bad read after three overflows must be reported as what it is: having overflowed
    // before does not make later faults on the thread stack overflows.
    bad_read = guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); });
    nothing = guarded([&] { value = 42; });
  });
  for (const GuardResult& r : overflows) {
    EXPECT_TRUE(r.faulted);
    EXPECT_EQ(r.fault.code, kStackOverflow);
  }
  EXPECT_EQ(code_after, kStackOverflow);
  EXPECT_TRUE(bad_read.faulted);
  EXPECT_EQ(bad_read.fault.code, kAccessViolation);
  EXPECT_FALSE(nothing.faulted);
  EXPECT_EQ(value, 42);
}

// The main thread's stack is set up by the system and not by on_thread_with_stack(). On Linux it
// grows on demand up to the process limit, so an overflow there meets different bounds from one on
// a created thread.
TEST(FaultGuard, StackOverflowOnTheMainThread) {
  for (int round = 0; round < 3; ++round) {
    const GuardResult result = guarded([] { recurse(0); });
    EXPECT_TRUE(result.faulted);
    EXPECT_EQ(result.fault.code, kStackOverflow);
  }
  EXPECT_EQ(guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }).fault.code, kAccessViolation);
}

TEST(FaultGuard, StackOverflowGoesThroughTheFiltersOfNestedGuards) {
  FilterLog inner_log;
  inner_log.answer = kContinueSearch;
  FilterLog outer_log;
  bool inner_returned = false;
  GuardResult outer;
  GuardResult after;
  on_thread_with_stack(512 * 1024, [&] {
    outer = guarded(
        [&] {
          // The inner guard is limited to hardware faults and the outer one takes every exception,
          // so the overflow must reach both scopes. Each filter has to run once although the stack
          // that overflowed has no room left.
          guarded([] { recurse(0); }, GuardScope::hardware, logging_filter, &inner_log);
          inner_returned = true;
        },
        GuardScope::every_exception, logging_filter, &outer_log);
    // Another overflow on the same thread shows that a declined and then contained overflow leaves
    // the thread able to catch the next one.
    after = guarded([] { recurse(0); });
  });
  EXPECT_FALSE(inner_returned);
  EXPECT_EQ(inner_log.calls, 1);
  EXPECT_EQ(inner_log.last.code, kStackOverflow);
  EXPECT_EQ(outer_log.calls, 1);
  EXPECT_TRUE(outer.faulted);
  EXPECT_EQ(outer.fault.code, kStackOverflow);
  EXPECT_TRUE(after.faulted);
  EXPECT_EQ(after.fault.code, kStackOverflow);
}

TEST(FaultGuard, ABadReadOfMemoryMappedRightBelowAStackIsAnAccessViolation) {
  // The address space puts unrelated mappings next to thread stacks: a page that can never be read
  // lies directly below this thread's stack, and the thread reads it with its stack nearly empty.
#if defined(_WIN32)
  // Windows chooses where a thread's stack goes: the page is put right below it once it runs.
  const void* below = nullptr;
  GuardResult result;
  on_thread_with_stack(512 * 1024, [&] {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    // Gives the bounds of the whole reserved stack, not just of the part committed so far, so low
    // is the true lower end.
    GetCurrentThreadStackLimits(&low, &high);
    const auto* page_below = reinterpret_cast<const char*>(low - page_size());
    MEMORY_BASIC_INFORMATION what;
    // VirtualQuery returns the number of bytes it filled in. On failure the lambda returns with
    // below still null, and the test is then skipped after the thread has ended.
    if (VirtualQuery(page_below, &what, sizeof what) != sizeof what) return;
    if (what.State == MEM_FREE) {
      // Reservations start on 64 KiB boundaries, so a single page cannot be placed right below the
      // stack. A whole block that ends at low is taken: for low = 0x200000 and 4 KiB pages it
      // starts at 0x1F0000, and the page to read is its last one, at 0x1FF000.
      constexpr std::size_t kGranularity = 64 * 1024;
      void* region = VirtualAlloc(reinterpret_cast<void*>(low - kGranularity), kGranularity, MEM_RESERVE | MEM_COMMIT,
                                  PAGE_NOACCESS);
      if (region == nullptr) return;
      below = page_below;
      result = guarded([&] { read_int(below); });
      VirtualFree(region, 0, MEM_RELEASE);
    } else if (what.State == MEM_RESERVE || (what.Protect & PAGE_NOACCESS) != 0) {
      below = page_below;  // memory of something else that cannot be read is there already
      result = guarded([&] { read_int(below); });
    }
  });
  if (below == nullptr) GTEST_SKIP() << "the address space right below the stack is taken";
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kAccessViolation);
  EXPECT_EQ(result.fault.address, below);
#else
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // 1 MiB: the thread sanitizer cannot start a thread on less than about 900 KiB of stack.
  const std::size_t stack_size = 1024 * 1024;
  // One mapping holds both the unreadable page and the stack, which guarantees that they are
  // neighbours. With 4 KiB pages the stack starts at region + 4096 and grows down towards the
  // page.
  void* region = mmap(nullptr, page + stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region, page, PROT_NONE), 0);
  // pthread_create() hands over a single pointer, so the address to read and the place for the
  // result travel together. The object lives in the test's frame until the join.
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
  // Takes the lowest address of the stack, not its top. The system adds no guard page of its own
  // to a stack supplied by the caller, so the unreadable page stays directly next to it.
  ASSERT_EQ(pthread_attr_setstack(&attr, static_cast<char*>(region) + page, stack_size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, Run::body, &run), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  // Only after the join: the thread was running on this memory.
  munmap(region, page + stack_size);
  EXPECT_TRUE(run.result.faulted);
  EXPECT_EQ(run.result.fault.code, kAccessViolation);
  EXPECT_EQ(run.result.fault.address, region);
#endif
}

TEST(FaultGuard, ThreadsThatGuardComeAndGo) {
  // Each thread gets an alternate signal stack, which must be given back when it ends.
  for (int round = 0; round < 200; ++round) {
    GuardResult result;
    std::thread worker([&] { result = guarded([] { divide(1, 0); }); });
    worker.join();
    // ASSERT stops at the first failing round, so a lasting failure is not reported up to 200
    // times.
    ASSERT_TRUE(result.faulted);
  }
}

TEST(FaultGuard, EveryExceptionScopeContainsCppExceptions) {
  FilterLog log;
  const GuardResult result =
      guarded([] { throw std::runtime_error("boom"); }, GuardScope::every_exception, logging_filter, &log);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.fault.code, kCppException);
  // No signal lies behind a C++ exception, so the field is zero while the code still tells what
  // happened.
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
    // The exception must arrive with its type and text unchanged, as if the guard were not there.
    guarded([] { throw std::runtime_error("passes"); });
  } catch (const std::runtime_error& e) {
    caught = std::string(e.what()) == "passes";
  }
  EXPECT_TRUE(caught);
  // The guard the exception left is gone: the next fault is contained by the right guard.
  GuardResult inner;
  const GuardResult outer = guarded([&] {
    try {
      // The exception leaves this guard by unwinding and not by a normal return. If the guard
      // stayed registered, the division below could be sent to a frame that no longer exists.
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
  // With no guard outside, the exception goes on as an ordinary C++ exception of its original
  // type, which EXPECT_THROW can catch.
  EXPECT_THROW(guarded([] { throw std::runtime_error("x"); }, GuardScope::every_exception, decline_all),
               std::runtime_error);
  EXPECT_TRUE(guarded([] { divide(1, 0); }, GuardScope::hardware, accept_all).faulted);
}

// An unguarded fault still ends the process as it would have without us.
OSTREL_RAW_FAULT void fault_without_guard() {
#if defined(_WIN32)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);  // no crash dialog, no debugger
#endif
  EXPECT_FALSE(guarded([] {}).faulted);  // the handlers are in place
  read_int(reinterpret_cast<const void*>(std::uintptr_t{16}));
}

#if defined(_WIN32)
// Ends the process at once with a status the test can recognise. The return statement is there for
// the signature, since the process is gone by then.
LONG WINAPI exit_42(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), 42);
  return EXCEPTION_CONTINUE_SEARCH;
}

// The process's last-chance handler gets every fault that no guard takes.
OSTREL_RAW_FAULT void fault_with_earlier_handler() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Installed before this function uses its first guard, so it plays the part of a handler that
  // the host program had in place earlier.
  SetUnhandledExceptionFilter(exit_42);
  EXPECT_FALSE(guarded([] {}).faulted);
  EXPECT_TRUE(guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }).faulted);
  read_int(reinterpret_cast<const void*>(std::uintptr_t{16}));
}

// An exit status that is the code of the exception that ended the process.
bool ended_with_access_violation(int status) { return static_cast<std::uint32_t>(status) == kAccessViolation; }

TEST(FaultGuardDeathTest, UnguardedFaultKillsTheProcess) {
  EXPECT_EXIT(fault_without_guard(), ended_with_access_violation, "");
}
#else
// _exit() may be called from a signal handler. exit() may not: it runs exit handlers and flushes
// streams that the interrupted code could have been using.
void exit_42(int) { _exit(42); }

OSTREL_RAW_FAULT void fault_with_earlier_handler() {
  // Zero-initialised, so sa_flags lacks SA_SIGINFO and the system calls the one-argument
  // sa_handler.
  struct sigaction action {};
  action.sa_handler = exit_42;
  sigemptyset(&action.sa_mask);
  // This has to come before the guarded() call below: the test is about a handler that the guard
  // finds already installed for SIGSEGV.
  sigaction(SIGSEGV, &action, nullptr);
  EXPECT_FALSE(guarded([] {}).faulted);  // our handlers now sit in front of exit_42
  EXPECT_TRUE(guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }).faulted);
  read_int(reinterpret_cast<const void*>(std::uintptr_t{16}));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test of __has_feature sits in an #if of its own because a preprocessor that lacks it could
// not parse the expression, even behind a defined() check on the same line.
#define OSTREL_SANITIZED 1
#endif
#endif

// Whether a sanitizer in this build reports deadly signals itself (then an unguarded fault ends in its
// report instead of the signal's default action).
bool sanitizer_reports_segv() {
#if defined(OSTREL_SANITIZED)
  // One match in either variable is enough: with TSAN_OPTIONS set to
  // "halt_on_error=1:handle_segv=0" the result is false. An unset variable is passed over, and if
  // neither matches, the sanitizer is taken to report.
  for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* options = std::getenv(variable);
    if (options != nullptr && std::strstr(options, "handle_segv=0") != nullptr) return false;
  }
  return true;
#else
  return false;
#endif
}

// Accepts death by SIGSEGV as well as an exit with a nonzero status, which is how a sanitizer ends
// the process after its report. A normal exit with status 0 is refused.
bool ended_abnormally(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(FaultGuardDeathTest, UnguardedFaultKillsTheProcess) {
  // In this style the child runs the test program afresh up to the death statement, so it does not
  // inherit the threads and handlers of earlier tests, as a bare fork would.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (sanitizer_reports_segv()) {
    EXPECT_EXIT(fault_without_guard(), ended_abnormally, "");
  } else {
    EXPECT_EXIT(fault_without_guard(), testing::KilledBySignal(SIGSEGV), "");
  }
}
#endif

TEST(FaultGuardDeathTest, UnguardedFaultGoesToTheEarlierHandler) {
  // The child starts as a new process that runs only this test, so exit_42 is installed before any
  // guard has been used there. Status 42 can then come only from that handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fault_with_earlier_handler(), testing::ExitedWithCode(42), "");
}

#if defined(_WIN32)
// The host's own structured exception handlers, nested in our guards or around them.
OSTREL_RAW_FAULT bool host_guarded_read(const void* address) {
  // __try gets a function of its own with plain types, because the Microsoft compiler does not
  // allow it in a function whose local objects need unwinding.
  __try {
    read_int(address);
  } __except (GetExceptionCode() == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER
                                                               : EXCEPTION_CONTINUE_SEARCH) {
    return true;
  }
  return false;
}

// Takes a plain function pointer, so the lambdas given to it can capture nothing. The filter is a
// comma expression: it stores the exception code first and then yields EXCEPTION_EXECUTE_HANDLER,
// so every exception that gets this far is taken.
OSTREL_RAW_FAULT bool host_guarded_call(void (*fn)(), volatile DWORD* code) {
  __try {
    fn();
  } __except (*code = GetExceptionCode(), EXCEPTION_EXECUTE_HANDLER) {
    return true;
  }
  return false;
}

TEST(FaultGuard, AHostHandlerInsideAGuardTakesItsFaultFirst) {
  FilterLog log;
  bool host_took = false;
  const GuardResult outer =
      guarded([&] { host_took = host_guarded_read(reinterpret_cast<const void*>(std::uintptr_t{16})); },
              GuardScope::every_exception, logging_filter, &log);
  EXPECT_TRUE(host_took);
  EXPECT_FALSE(outer.faulted);
  EXPECT_EQ(log.calls, 0);
  EXPECT_TRUE(guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }).faulted);
}

TEST(FaultGuard, AFaultAGuardDeclinesGoesToTheHostHandlerAroundIt) {
  volatile DWORD code = 0;
  const bool host_took = host_guarded_call(
      [] {
        // The guard declines and no other guard encloses it, so the system's search goes on to the
        // __except around this call.
        guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }, GuardScope::hardware, decline_all);
      },
      &code);
  EXPECT_TRUE(host_took);
  EXPECT_EQ(code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_TRUE(guarded([] { divide(1, 0); }).faulted);
}

// A C++ exception of another runtime (a host built with another compiler) reaches the guard as a
// structured exception with the code of C++ exceptions: contained by a guard for every exception,
// passed on by one for hardware faults.
OSTREL_RAW_FAULT void throw_foreign_cpp_exception() {
  RaiseException(kCppException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

TEST(FaultGuard, CppExceptionsOfAnotherRuntime) {
  FilterLog log;
  const GuardResult contained =
      guarded([] { throw_foreign_cpp_exception(); }, GuardScope::every_exception, logging_filter, &log);
  EXPECT_TRUE(contained.faulted);
  EXPECT_EQ(contained.fault.code, kCppException);
  EXPECT_EQ(log.calls, 1);
  volatile DWORD code = 0;
  // This guard has the default hardware scope, so the exception passes through it and the host
  // handler records its code.
  EXPECT_TRUE(host_guarded_call([] { guarded([] { throw_foreign_cpp_exception(); }); }, &code));
  EXPECT_EQ(code, kCppException);
}

TEST(FaultGuard, SoftwareExceptionsAreNotFaults) {
  // An exception raised on purpose is somebody else's: no guard takes it, whatever its scope.
  volatile DWORD code = 0;
  const bool host_took = host_guarded_call(
      [] { guarded([] { RaiseException(0xE0001234u, 0, 0, nullptr); }, GuardScope::every_exception); }, &code);
  EXPECT_TRUE(host_took);
  EXPECT_EQ(code, 0xE0001234u);
}
#endif

TEST(MemoryProbe, StackAndHeapAreReadableAndWritable) {
  int local = 3;
  EXPECT_TRUE(is_readable(&local, sizeof local));
  EXPECT_TRUE(is_writable(&local, sizeof local));
  // With 4 KiB pages, 10000 bytes reach over at least three of them, so the probe has to look
  // further than the first page.
  std::vector<char> heap(10000);
  EXPECT_TRUE(is_readable(heap.data(), heap.size()));
  EXPECT_TRUE(is_writable(heap.data(), heap.size()));
}

// Null is refused even for zero bytes, while an empty range at any other address here is accepted.
// A range whose end wraps around the address space is refused.
TEST(MemoryProbe, NullWrappingAndEmptyRanges) {
  int local = 0;
  EXPECT_FALSE(is_readable(nullptr, 1));
  EXPECT_FALSE(is_readable(nullptr, 0));
  EXPECT_FALSE(is_writable(nullptr, 4));
  EXPECT_TRUE(is_readable(&local, 0));
  EXPECT_TRUE(is_writable(&local, 0));
  EXPECT_FALSE(is_readable(&local, SIZE_MAX));
  EXPECT_FALSE(is_writable(&local, SIZE_MAX));
  // The start alone is a valid number, but adding 8 to UINTPTR_MAX - 3 wraps around to 4. A check
  // that only compared the end with a limit would let this range pass.
  EXPECT_FALSE(is_readable(reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8));
}

TEST(MemoryProbe, ProtectedPages) {
  Pages pages(3);
  char* base = pages.data();
  const std::size_t page = page_size();
  // From here on the first page can be read and written, the second not accessed at all, and,
  // after the next call, the third only read. The checks below rely on this layout.
  ASSERT_TRUE(protect(base + page, page, Protection::none));
  ASSERT_TRUE(protect(base + 2 * page, page, Protection::read));
  EXPECT_TRUE(is_readable(base, page));
  EXPECT_TRUE(is_writable(base, page));
  EXPECT_FALSE(is_readable(base + page, 1));
  EXPECT_FALSE(is_readable(base + page + 100, 8));
  EXPECT_FALSE(is_writable(base + page, 1));
  EXPECT_FALSE(is_readable(base + page - 4, 8));  // straddles into the protected page
  // One page that fails makes the whole range fail, even though the first and the last can be
  // read.
  EXPECT_FALSE(is_readable(base, 3 * page));
  EXPECT_TRUE(is_readable(base + 2 * page, page));
  EXPECT_FALSE(is_writable(base + 2 * page, 16));  // read-only
  EXPECT_FALSE(is_writable(base, 3 * page));
  ASSERT_TRUE(protect(base + page, 1, Protection::read_write));  // the whole page it touches
  EXPECT_TRUE(is_readable(base, 3 * page));
  // Only two pages, because the third is still read-only; reading covers all three again.
  EXPECT_TRUE(is_writable(base, 2 * page));
}

TEST(MemoryProbe, ManyPagesAndUnmappedMemory) {
  constexpr std::size_t kPages = 1000;  // more than one batch of the probe
  Pages pages(kPages);
  EXPECT_TRUE(is_readable(pages.data(), pages.size()));
  EXPECT_TRUE(is_writable(pages.data(), pages.size()));
  // Page 700 is the only bad one, so the full range fails while the 700 pages before it and the
  // 299 after it, 701 to 999, still pass.
  ASSERT_TRUE(protect(pages.data() + 700 * page_size(), page_size(), Protection::none));
  EXPECT_FALSE(is_readable(pages.data(), pages.size()));
  EXPECT_TRUE(is_readable(pages.data(), 700 * page_size()));
  EXPECT_TRUE(is_readable(pages.data() + 701 * page_size(), 299 * page_size()));

  void* gone = reserve_pages(page_size());
  ASSERT_NE(gone, nullptr);
  release_pages(gone, page_size());
  // Probed straight after the release with nothing allocated in between, since a new mapping could
  // take over the same address.
  EXPECT_FALSE(is_readable(gone, 1));
  EXPECT_FALSE(is_writable(gone, 1));
}

#if !defined(_WIN32)
TEST(MemoryProbe, WorksInTheChildOfFork) {
  int local = 1;
  // Probing once in the parent makes sure that whatever the probe sets up on first use already
  // exists when the process forks, so the child is tested with inherited state.
  ASSERT_TRUE(is_readable(&local, sizeof local));
  Pages page;
  ASSERT_TRUE(protect(page.data(), page.size(), Protection::none));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = is_readable(&local, sizeof local) && !is_readable(page.data(), 1) &&
                    guarded([&] { read_int(page.data()); }).faulted;
    // The child reports through its exit status, because a failed EXPECT in it would not reach the
    // parent. _exit() also keeps it from running the parent's exit handlers or going on with the
    // remaining tests.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

TEST(MemoryProbe, ChangedProtectionIsPutBackAsItWas) {
  Pages pages(2);
  char* base = pages.data();
  NativeProtection before = 0;
  ASSERT_TRUE(query_protection(base, before));
  NativeProtection previous = 0;
  ASSERT_TRUE(change_protection(base, pages.size(), Protection::read, previous));
  EXPECT_EQ(previous, before);
  EXPECT_TRUE(is_readable(base, pages.size()));
  EXPECT_FALSE(is_writable(base, 1));
  EXPECT_FALSE(is_writable(base + page_size(), 1));
  NativeProtection now = 0;
  // The second page is queried, not the first, to show that the change covered the whole range.
  ASSERT_TRUE(query_protection(base + page_size(), now));
  EXPECT_NE(now, before);
  ASSERT_TRUE(restore_protection(base, pages.size(), previous));
  ASSERT_TRUE(query_protection(base + page_size(), now));
  EXPECT_EQ(now, before);
  EXPECT_TRUE(is_writable(base, pages.size()));
  // An empty range is refused here, whereas the read and write probes accept one.
  EXPECT_FALSE(change_protection(base, 0, Protection::read, previous));

  void* gone = reserve_pages(page_size());
  ASSERT_NE(gone, nullptr);
  release_pages(gone, page_size());
  // Released memory has no protection to report or change, so both calls must fail rather than
  // return a made-up value.
  EXPECT_FALSE(query_protection(gone, now));
  EXPECT_FALSE(change_protection(gone, 1, Protection::read_write, previous));
}

// A patch of code: opened for writing, then given back the protection it had, which the memory map
// then shows again. (What the system reports as the old protection of a code page differs between
// Windows and Wine; what was put back is what counts.)
TEST(MemoryProbe, CodeCanBeOpenedForPatchingAndClosedAgain) {
  void* code = const_cast<void*>(reinterpret_cast<const void*>(&read_int));
  NativeProtection before = 0;
  ASSERT_TRUE(query_protection(code, before));
  NativeProtection previous = 0;
  // Execute permission stays on during the patch. Protection applies to whole pages, so code next
  // to these 16 bytes, perhaps code that is running now, would fault if it were taken away.
  ASSERT_TRUE(change_protection(code, 16, Protection::read_write_execute, previous));
  EXPECT_TRUE(is_writable(code, 16));
  ASSERT_TRUE(restore_protection(code, 16, previous));
  NativeProtection after = 0;
  ASSERT_TRUE(query_protection(code, after));
  EXPECT_EQ(after, before);
  // Checks the effect as well as the reported value: the code must be closed to writing again.
  EXPECT_FALSE(is_writable(code, 16));
  EXPECT_EQ(guarded([] { read_int(reinterpret_cast<const void*>(std::uintptr_t{16})); }).fault.code,
            kAccessViolation);  // the code still runs
}

TEST(MemoryProbe, CodeIsReadableButNotWritable) {
  const void* code = reinterpret_cast<const void*>(&read_int);
  EXPECT_TRUE(is_readable(code, 16));
  EXPECT_FALSE(is_writable(code, 16));
}

TEST(MemoryProbe, ReservedPagesAreFreshAndWritable) {
  EXPECT_EQ(reserve_pages(0), nullptr);
  // Ten bytes are rounded up to a whole page, so its last byte can be used and starts as zero. The
  // release below passes the same 10 and not the rounded size.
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
  // The sleep lasts at least 5 ms, which gives the lower bounds in each unit: 5,000,000 ns, 5,000
  // us and 5.0 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::int64_t ns2 = steady_ns();
  const std::int64_t us2 = steady_us();
  const double ms2 = steady_ms();
  EXPECT_GE(ns2 - ns1, 5'000'000);
  EXPECT_GE(us2 - us1, 5'000);
  EXPECT_GE(ms2 - ms1, 5.0);
  // The generous upper bound allows for a busy machine but still catches a wrong unit: a value in
  // microseconds would differ by 5000 or more.
  EXPECT_LT(ms2 - ms1, 5000.0);
  // The microsecond and millisecond clocks must share one origin, not just one speed. The
  // tolerance covers the time between the two readings.
  EXPECT_NEAR(static_cast<double>(us2) / 1000.0, ms2, 5.0);
}

std::uint32_t system_thread_id() {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(GetCurrentThreadId());
#else
  // The kernel's id for the thread, a small number unlike the opaque handle from pthread_self().
  return static_cast<std::uint32_t>(gettid());
#endif
}

TEST(ThreadId, IsTheKernelsAndDiffersBetweenThreads) {
  const std::uint32_t main_id = current_thread_id();
  // A second call must give the same id for as long as the thread runs.
  EXPECT_EQ(main_id, current_thread_id());
  EXPECT_EQ(main_id, system_thread_id());
  std::uint32_t other = 0;
  std::uint32_t other_kernel = 0;
  std::thread worker([&] {
    other = current_thread_id();
    other_kernel = system_thread_id();
  });
  worker.join();
  EXPECT_NE(other, main_id);
  EXPECT_EQ(other, other_kernel);
}

TEST(ThreadName, NamingAThreadIsHarmless) {
  std::thread worker([] {
    set_current_thread_name("worker");
    // Linux limits a thread name to 15 bytes and a terminator, so this one has to be shortened or
    // refused there, and it ends in bytes outside ASCII. The test only checks that the calls
    // return; it does not read the name back.
    set_current_thread_name("a name longer than fifteen characters, \xC3\xA9 \xF0\x9F\x98\x80");
    set_current_thread_name("");
  });
  worker.join();
}

// A short wait is a wait: loops that pace themselves with sleeps under a millisecond must not spin.
TEST(ThreadSleep, LastsAtLeastWhatWasAsked) {
  using namespace std::chrono;
  for (const auto asked : {microseconds(0), microseconds(150), microseconds(999), microseconds(1500)}) {
    const auto start = steady_clock::now();
    // Five sleeps in a row add up any shortfall: for 150 us the loop must take at least 750 us.
    // There is no upper bound, since the system may always wake a thread late.
    for (int i = 0; i < 5; ++i) sleep_at_least(asked);
    EXPECT_GE(steady_clock::now() - start, 5 * asked) << asked.count() << " us";
  }
}

#if !defined(_WIN32)
TEST(ThreadId, ChildOfForkGetsItsOwn) {
  // Asked before the fork on purpose: an id remembered from then would come back in the child as
  // the parent's.
  const std::uint32_t parent = current_thread_id();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child has a single thread, whose kernel id on Linux equals the process id, so getpid()
  // gives the expected value independently.
  if (child == 0)
    _exit(current_thread_id() == static_cast<std::uint32_t>(getpid()) && current_thread_id() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

}  // namespace
}  // namespace platform
