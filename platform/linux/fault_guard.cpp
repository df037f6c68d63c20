// Fault containment on Linux.
//
// One process-wide handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL is installed the first time any
// thread enters a guard. Each thread keeps a stack of guard frames in thread-local storage; a frame
// holds a sigjmp_buf taken when the guard was entered. When a fault is raised synchronously on a
// thread, the handler offers it to that thread's frames from the innermost outward; the frame that
// takes it is resumed with siglongjmp, which abandons the faulting frames exactly like an __except
// block on Windows. A fault that no frame takes goes to whatever handler the process had before ours.
//
// The no-fault path makes no system call: the jump buffer is taken without saving the signal mask
// (sigsetjmp(..., 0)). When a guard takes a fault, the handler puts back the signal mask of the
// interrupted code itself, as returning from the handler would have.
//
// Each thread that enters a guard gets an alternate signal stack (once), so that the handler can
// still run when the fault is the thread's own stack overflowing.
//
// The guarded copies of guarded_memory.h take no frame on x86-64: their copy is one leaf routine
// written here, and the handler moves a thread that faults inside it to the routine's exit, which
// answers failure. Such a copy is the innermost guard wherever it runs.

#include "platform/fault_guard.h"

#include <cxxabi.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ASAN 1
#endif
#endif

#if defined(OSTREL_ASAN)
extern "C" void __asan_handle_no_return(void);
#endif

namespace platform {
namespace {

// Usable size of the alternate signal stack (a guard page sits below it). The pages are reserved,
// not committed: only what a handler actually touches costs memory.
constexpr std::size_t kAltStackSize = 256 * 1024;

// How far below the lowest usable stack address a fault still counts as a stack overflow.
constexpr std::uintptr_t kOverflowSlack = 64 * 1024;

struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* outer;
  FaultFilter filter;
  void* filter_context;
};

// Everything the handler reads is here, in initial-exec TLS: no allocation, no lock and no call to
// __tls_get_addr, so the handler may touch it at any moment.
struct ThreadState {
  GuardFrame* top = nullptr;       // innermost guard of this thread
  FaultInfo fault;                 // the fault handed to the frame being resumed
  std::uint32_t last_code = 0;     // last_fault_code()
  bool ready = false;              // handlers installed, alternate stack and stack bounds known
  std::uintptr_t stack_low = 0;    // lowest usable address of this thread's stack (0: unknown)
  std::uintptr_t stack_guard = 0;  // size of the guard region below it
};

thread_local ThreadState t_state __attribute__((tls_model("initial-exec")));

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handlers the process had before ours, by index in kSignals.
struct sigaction g_previous[kSignalCount];
pthread_key_t g_alt_stack_key;
std::size_t g_page_size = 4096;

int signal_slot(int sig) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return 0;
}

// Reads our own memory through the kernel, so that a bad address gives an error instead of a fault.
// Async-signal-safe. Returns the number of bytes read.
std::size_t read_own_memory(void* destination, std::uintptr_t source, std::size_t size) {
  iovec local{destination, size};
  iovec remote{reinterpret_cast<void*>(source), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::uintptr_t stack_pointer(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

// A SIGSEGV is a stack overflow when it hits the guard region just below the thread's stack while
// the stack is nearly used up, or when the stack pointer itself has already left the stack and the
// access is to the new frame. Other memory may be mapped right below a stack: a bad read there with
// the stack pointer far up the stack is an access violation like any other.
bool is_stack_overflow(const ThreadState& s, std::uintptr_t address, std::uintptr_t sp) {
  const std::uintptr_t low = s.stack_low;
  if (low == 0 || address >= low) return false;
  const std::uintptr_t guard = (s.stack_guard > g_page_size ? s.stack_guard : g_page_size) + kOverflowSlack;
  if (low - address <= guard) return sp == 0 || sp < low + kOverflowSlack;
  return sp != 0 && sp < low && address + 256 >= sp;
}

#if defined(__x86_64__)
std::uint64_t register_value(const ucontext_t* uc, unsigned number) {
  static constexpr int kIndex[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                     REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[kIndex[number & 15]]);
}

// The CPU raises the same divide error for a zero divisor and for a quotient that does not fit
// (INT_MIN / -1); Windows tells them apart by looking at the divisor, and so do we. Decodes the
// DIV/IDIV at the faulting instruction and reads its divisor. False when it cannot tell.
bool divisor_is_nonzero(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  unsigned char code[15];
  const auto rip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  const std::size_t n = read_own_memory(code, rip, sizeof code);
  std::size_t i = 0;
  bool operand16 = false;
  bool address32 = false;
  for (; i < n; ++i) {
    const unsigned char c = code[i];
    if (c == 0x66) {
      operand16 = true;
    } else if (c == 0x67) {
      address32 = true;
    } else if (c == 0x64 || c == 0x65) {
      return false;  // fs/gs-relative operand: the segment base is not in the context
    } else if (c != 0xF0 && c != 0xF2 && c != 0xF3 && c != 0x2E && c != 0x36 && c != 0x3E && c != 0x26) {
      break;
    }
  }
  unsigned rex = 0;
  if (i < n && (code[i] & 0xF0) == 0x40) rex = code[i++];
  if (i + 2 > n) return false;
  const unsigned char opcode = code[i++];
  const unsigned char modrm = code[i++];
  const unsigned reg = (modrm >> 3) & 7;
  if ((opcode != 0xF6 && opcode != 0xF7) || (reg != 6 && reg != 7)) return false;  // not DIV/IDIV
  const unsigned size = opcode == 0xF6 ? 1 : (rex & 8) ? 8 : operand16 ? 2 : 4;
  const unsigned mod = modrm >> 6;
  const unsigned rm = modrm & 7;
  std::uint64_t divisor = 0;
  if (mod == 3) {
    if (size == 1 && rex == 0 && rm >= 4) {
      divisor = register_value(uc, rm - 4) >> 8;  // AH, CH, DH, BH
    } else {
      divisor = register_value(uc, rm | ((rex & 1) << 3));
    }
  } else {
    std::uint64_t address = 0;
    bool disp32 = mod == 2;
    if (rm == 4) {
      if (i >= n) return false;
      const unsigned char sib = code[i++];
      const unsigned index = ((sib >> 3) & 7) | ((rex & 2) << 2);
      if (index != 4) address += register_value(uc, index) << (sib >> 6);
      if ((sib & 7) == 5 && mod == 0) {
        disp32 = true;
      } else {
        address += register_value(uc, (sib & 7) | ((rex & 1) << 3));
      }
    } else if (rm == 5 && mod == 0) {
      disp32 = true;
      address = rip + i + 4;  // relative to the next instruction (DIV/IDIV have no immediate)
    } else {
      address += register_value(uc, rm | ((rex & 1) << 3));
    }
    if (mod == 1) {
      if (i + 1 > n) return false;
      address += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(code[i])));
    } else if (disp32) {
      if (i + 4 > n) return false;
      std::int32_t displacement;
      std::memcpy(&displacement, code + i, 4);
      address += static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement));
    }
    if (address32) address &= 0xFFFFFFFFu;
    if (read_own_memory(&divisor, static_cast<std::uintptr_t>(address), size) != size) return false;
  }
  if (size < 8) divisor &= (std::uint64_t{1} << (size * 8)) - 1;
  return divisor != 0;
}

// The kernel hands a signal handler a fresh floating-point environment; since we leave the handler
// by a jump rather than by sigreturn, put back the control settings (rounding, masks, FTZ/DAZ) of the
// interrupted code, minus the exception flags that were raised.
void restore_fp_control(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc->uc_mcontext.fpregs == nullptr) return;
  const unsigned int mxcsr = uc->uc_mcontext.fpregs->mxcsr & ~0x3Fu;
  const unsigned short control = uc->uc_mcontext.fpregs->cwd;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(control));
}
#else
bool divisor_is_nonzero(const void*) { return false; }
void restore_fp_control(const void*) {}
#endif

FaultInfo describe(int sig, const siginfo_t* info, const void* context, const ThreadState& s) {
  FaultInfo fault;
  fault.signal = sig;
  fault.address = info->si_addr;  // data address for SIGSEGV/SIGBUS, instruction address otherwise
  switch (sig) {
    case SIGSEGV:
      fault.code = is_stack_overflow(s, reinterpret_cast<std::uintptr_t>(info->si_addr), stack_pointer(context))
                       ? kStackOverflow
                       : kAccessViolation;
      break;
    case SIGBUS:
      fault.code = kInPageError;
      break;
    case SIGILL:
      fault.code = kIllegalInstruction;
      break;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          fault.code = divisor_is_nonzero(context) ? kIntOverflow : kIntDivideByZero;
          break;
        case FPE_INTOVF:
          fault.code = kIntOverflow;
          break;
        case FPE_FLTDIV:
          fault.code = kFltDivideByZero;
          break;
        default:
          fault.code = kFltInvalidOperation;
          break;
      }
      break;
    default:
      fault.code = kAccessViolation;
      break;
  }
  return fault;
}

// Hands a fault that no guard took to the handler the process had before ours. With none, the
// process dies as it would have without us: a fault raised by an instruction is simply raised again
// when the handler returns, now with the default action (so a core dump shows the real fault site).
void forward(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[signal_slot(sig)];
  const bool raised_by_instruction = info->si_code > 0;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous.sa_handler == SIG_IGN) {
    // A faulting instruction cannot be ignored (the kernel would not either); a sent signal can.
    if (!raised_by_instruction) return;
  } else if (previous.sa_handler != SIG_DFL) {
    previous.sa_handler(sig);
    return;
  }
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  if (!raised_by_instruction) raise(sig);
}

#if defined(__x86_64__)
// The copy of guarded_copy: a leaf that touches nothing but the two ranges and its registers, so
// that a fault anywhere in it is answered by moving the faulting thread to its fault exit, which
// returns 0, in place of the jump buffer a guard frame takes. Aligned copies of 2, 4 and 8 bytes
// are one access of that width; any other copy goes byte by byte.
//   int ostrel_fault_copy(void* destination, const void* source, std::size_t size)
extern "C" int ostrel_fault_copy(void* destination, const void* source, std::size_t size);
extern "C" const char ostrel_fault_copy_begin[];
extern "C" const char ostrel_fault_copy_end[];
extern "C" const char ostrel_fault_copy_exit[];
asm(R"(
    .text
    .p2align 4
    .globl ostrel_fault_copy
    .hidden ostrel_fault_copy
    .type ostrel_fault_copy, @function
ostrel_fault_copy:
    .globl ostrel_fault_copy_begin
    .hidden ostrel_fault_copy_begin
ostrel_fault_copy_begin:
    mov %rdi, %rax
    or %rsi, %rax
    cmp $8, %rdx
    jne 1f
    test $7, %al
    jnz 4f
    mov (%rsi), %rcx
    mov %rcx, (%rdi)
    jmp 6f
1:  cmp $4, %rdx
    jne 2f
    test $3, %al
    jnz 4f
    mov (%rsi), %ecx
    mov %ecx, (%rdi)
    jmp 6f
2:  cmp $2, %rdx
    jne 4f
    test $1, %al
    jnz 4f
    movzwl (%rsi), %ecx
    mov %cx, (%rdi)
    jmp 6f
4:  test %rdx, %rdx
    jz 6f
5:  movzbl (%rsi), %ecx
    mov %cl, (%rdi)
    inc %rsi
    inc %rdi
    dec %rdx
    jnz 5b
6:  mov $1, %eax
    ret
    .globl ostrel_fault_copy_end
    .hidden ostrel_fault_copy_end
ostrel_fault_copy_end:
    .globl ostrel_fault_copy_exit
    .hidden ostrel_fault_copy_exit
ostrel_fault_copy_exit:
    xor %eax, %eax
    ret
    .size ostrel_fault_copy, . - ostrel_fault_copy
)");

// A fault of the copy above: the thread goes on at the copy's fault exit.
bool fault_in_copy(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto rip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  if (rip < reinterpret_cast<std::uintptr_t>(ostrel_fault_copy_begin) ||
      rip >= reinterpret_cast<std::uintptr_t>(ostrel_fault_copy_end))
    return false;
  uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(ostrel_fault_copy_exit));
  return true;
}
#endif

void on_fault(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  ThreadState& s = t_state;
#if defined(__x86_64__)
  // The copy has no frame of its own: it is the innermost guard wherever it runs.
  if (info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS) && fault_in_copy(context)) {
    s.fault = describe(sig, info, context, s);
    s.last_code = s.fault.code;
    errno = saved_errno;
    return;
  }
#endif
  // Only faults raised by an instruction of this thread are contained; a signal sent by kill() or
  // raise() is not a fault.
  if (info->si_code > 0 && s.top != nullptr) {
    // Our handler blocks nothing (SA_NODEFER, empty mask), but a handler that wraps ours may have
    // blocked signals (ThreadSanitizer blocks them all). Run the filters, and resume the guard, with
    // the signal mask of the interrupted code, as returning through sigreturn would have: a fault in
    // a filter, or the next fault after the jump, must not find its signal blocked.
    pthread_sigmask(SIG_SETMASK, &static_cast<const ucontext_t*>(context)->uc_sigmask, nullptr);
    const FaultInfo fault = describe(sig, info, context, s);
    GuardFrame* const innermost = s.top;
    for (GuardFrame* frame = innermost; frame != nullptr; frame = frame->outer) {
      bool take = true;
      if (frame->filter != nullptr) {
        s.top = frame->outer;  // a fault inside the filter belongs to the guards around this one
        take = frame->filter(fault, frame->filter_context) > 0;
        s.top = innermost;
      }
      if (take) {
        s.top = frame->outer;
        s.fault = fault;
        s.last_code = fault.code;
        restore_fp_control(context);
#if defined(OSTREL_ASAN)
        __asan_handle_no_return();
#endif
        siglongjmp(frame->jump, 1);
      }
    }
  }
  errno = saved_errno;
  forward(sig, info, context);
  errno = saved_errno;
}

// Runs at thread exit for threads that got an alternate signal stack from us.
void release_alt_stack(void* mapping) {
  char* const usable = static_cast<char*>(mapping) + g_page_size;
  stack_t current;
  std::memset(&current, 0, sizeof current);
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == usable && (current.ss_flags & SS_ONSTACK) == 0) {
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(mapping, g_page_size + kAltStackSize);
  // A guard entered by a later thread-exit destructor prepares the thread again.
  t_state.ready = false;
}

bool install_handlers() {
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_size = static_cast<std::size_t>(page);
  pthread_key_create(&g_alt_stack_key, release_alt_stack);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);  // known before our handler can run
    sigaction(kSignals[i], &action, nullptr);
  }
  return true;
}

void install_alt_stack() {
  stack_t current;
  std::memset(&current, 0, sizeof current);
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;  // keep one already there
  void* const mapping = mmap(nullptr, g_page_size + kAltStackSize, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  mprotect(mapping, g_page_size, PROT_NONE);  // an overflowing handler faults instead of corrupting
  stack_t alt;
  std::memset(&alt, 0, sizeof alt);
  alt.ss_sp = static_cast<char*>(mapping) + g_page_size;
  alt.ss_size = kAltStackSize;
  if (sigaltstack(&alt, nullptr) != 0 || pthread_setspecific(g_alt_stack_key, mapping) != 0) {
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mapping, g_page_size + kAltStackSize);
  }
}

[[gnu::noinline, gnu::cold]] void prepare_thread() {
  static const bool installed = install_handlers();
  (void)installed;
  ThreadState& s = t_state;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) s.stack_low = reinterpret_cast<std::uintptr_t>(low);
    if (pthread_attr_getguardsize(&attr, &guard) == 0) s.stack_guard = guard;
    pthread_attr_destroy(&attr);
  }
  install_alt_stack();
  s.ready = true;
}

// The guarded call runs in one of these two frames, never in the frame that took the jump buffer,
// and neither holds an object with a destructor: a contained fault jumps over them.
[[gnu::noinline]] void call_passing_exceptions(void (*fn)(void*), void* context, GuardFrame* frame) {
  try {
    fn(context);
  } catch (...) {
    t_state.top = frame->outer;
    throw;
  }
}

[[gnu::noinline]] bool call_containing_exceptions(void (*fn)(void*), void* context, GuardFrame* frame) {
  try {
    fn(context);
    return false;
  } catch (abi::__forced_unwind&) {  // thread cancellation must go on unwinding
    t_state.top = frame->outer;
    throw;
  } catch (...) {
    t_state.top = frame->outer;
    FaultInfo fault;
    fault.code = kCppException;
    fault.signal = 0;
    if (frame->filter != nullptr && frame->filter(fault, frame->filter_context) <= 0) throw;
    t_state.fault = fault;
    t_state.last_code = kCppException;
    return true;
  }
}

}  // namespace

GuardResult guarded_invoke(void (*fn)(void*), void* context, GuardScope scope, FaultFilter filter,
                           void* filter_context) {
  if (__builtin_expect(!t_state.ready, 0)) prepare_thread();
  GuardFrame frame;
  frame.outer = t_state.top;
  frame.filter = filter;
  frame.filter_context = filter_context;
  if (sigsetjmp(frame.jump, 0) != 0) {
    // Resumed by the handler, which already removed this frame.
    GuardResult result;
    result.faulted = true;
    result.fault = t_state.fault;
    return result;
  }
  t_state.top = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bool contained = false;
  if (scope == GuardScope::every_exception)
    contained = call_containing_exceptions(fn, context, &frame);
  else
    call_passing_exceptions(fn, context, &frame);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_state.top = frame.outer;
  // Written straight into the caller's result: the common answer is built from no partial copy.
  if (__builtin_expect(contained, 0)) return GuardResult{true, t_state.fault};
  return GuardResult{};
}

std::uint32_t last_fault_code() noexcept { return t_state.last_code; }

#if defined(__x86_64__)
bool copy_with_fault_exit(void* destination, const void* source, std::size_t size) noexcept {
  if (__builtin_expect(!t_state.ready, 0)) prepare_thread();
  return ostrel_fault_copy(destination, source, size) != 0;
}
#endif

}  // namespace platform
