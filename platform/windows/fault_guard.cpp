// Fault containment on Windows: structured exception handling, plus a vectored handler for stack
// overflows.
//
// Each guard is a __try/__except around the call, whose filter expression offers a hardware fault
// to the guard's own filter at the moment of the fault, on top of the faulting frames. Guards nest
// as the frames do, and a fault that a guard declines goes on to the frames around it, the guards
// of the host and the system's last handler included.
//
// A stack overflow cannot be left to the frame-based handlers: walking the frames and running the
// filters needs more stack than the few pages the system keeps for reporting the overflow. So each
// thread also keeps a list of its guards in thread-local storage, and each guard records its
// entry point with setjmp (the nonvolatile registers only: cheap, and no system call). A vectored
// handler, which runs before any frame is searched and takes only EXCEPTION_STACK_OVERFLOW, offers
// the overflow to the thread's guards from the innermost outward and resumes the one that takes it
// at its recorded entry, by loading that record into the faulting context (no longjmp, which would
// unwind through the exhausted stack); that guard then puts back the guard page that the overflow
// used up, so the next overflow is caught as well.
// Every other fault is left to the frames: the vectored handler must not take faults that guards
// of the host, nested inside ours, are waiting for.
//
// C++ exceptions are not hardware faults: they pass every guard's filter. A guard that contains
// them catches them around its __try, as a C++ handler of its own.

#include "platform/fault_guard.h"

#include <windows.h>

#include <float.h>
#include <malloc.h>
#include <setjmp.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// The Linux signal that stands for each fault, as FaultInfo reports it everywhere.
constexpr int kSigIll = 4;
constexpr int kSigBus = 7;
constexpr int kSigFpe = 8;
constexpr int kSigSegv = 11;

struct GuardFrame {
  jmp_buf entry;  // the guard's entry, where a stack overflow resumes it
  GuardFrame* outer;
  std::size_t depth;  // number of guards around this one
  void (*fn)(void*);
  void* context;
  FaultFilter filter;
  void* filter_context;
  GuardScope scope;
  FaultInfo fault;            // the fault this guard contained
  bool floating_point_fault;  // the fault was a floating-point exception, raised with:
  unsigned int fault_mxcsr;   // the SSE control and status of the faulting code
};

struct ThreadState {
  GuardFrame* top = nullptr;    // innermost guard of this thread
  std::uint32_t last_code = 0;  // last_fault_code()
  bool ready = false;           // the process's vectored handler is in place
};

thread_local ThreadState t_state;

// Signal number of a hardware fault; 0 when the code is not one (a software exception, a C++
// exception, a breakpoint), which no guard contains.
int hardware_signal(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return kSigSegv;
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return kSigBus;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return kSigIll;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case 0xC00002B4u:  // STATUS_FLOAT_MULTIPLE_FAULTS
    case 0xC00002B5u:  // STATUS_FLOAT_MULTIPLE_TRAPS
      return kSigFpe;
    default:
      return 0;
  }
}

FaultInfo describe(const EXCEPTION_RECORD& record, int signal) {
  FaultInfo fault;
  fault.code = static_cast<std::uint32_t>(record.ExceptionCode);
  fault.signal = signal;
  fault.address = record.ExceptionAddress;
  const bool data_fault = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                          record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                          record.ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  if (data_fault && record.NumberParameters >= 2) {
    fault.address = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
  }
  return fault;
}

#if defined(_M_X64) || defined(__x86_64__)
// Reads our own memory without the risk of a fault. Returns the number of bytes read.
std::size_t read_own_memory(void* destination, std::uintptr_t source, std::size_t size) {
  SIZE_T n = 0;
  if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(source), destination, size, &n)) return 0;
  return static_cast<std::size_t>(n);
}

std::uint64_t register_value(const CONTEXT& c, unsigned number) {
  switch (number & 15) {
    case 0:
      return c.Rax;
    case 1:
      return c.Rcx;
    case 2:
      return c.Rdx;
    case 3:
      return c.Rbx;
    case 4:
      return c.Rsp;
    case 5:
      return c.Rbp;
    case 6:
      return c.Rsi;
    case 7:
      return c.Rdi;
    case 8:
      return c.R8;
    case 9:
      return c.R9;
    case 10:
      return c.R10;
    case 11:
      return c.R11;
    case 12:
      return c.R12;
    case 13:
      return c.R13;
    case 14:
      return c.R14;
    default:
      return c.R15;
  }
}

// The processor raises the same divide error for a zero divisor and for a quotient that does not
// fit (INT_MIN / -1). Windows tells them apart by looking at the divisor, and so do we, so that the
// code is the same wherever the system leaves that to us. Decodes the DIV/IDIV at the faulting
// instruction and reads its divisor. False when it cannot tell.
bool divisor_is_nonzero(const CONTEXT& context) {
  unsigned char code[15];
  const auto rip = static_cast<std::uintptr_t>(context.Rip);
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
      divisor = register_value(context, rm - 4) >> 8;  // AH, CH, DH, BH
    } else {
      divisor = register_value(context, rm | ((rex & 1) << 3));
    }
  } else {
    std::uint64_t address = 0;
    bool disp32 = mod == 2;
    if (rm == 4) {
      if (i >= n) return false;
      const unsigned char sib = code[i++];
      const unsigned index = ((sib >> 3) & 7) | ((rex & 2) << 2);
      if (index != 4) address += register_value(context, index) << (sib >> 6);
      if ((sib & 7) == 5 && mod == 0) {
        disp32 = true;
      } else {
        address += register_value(context, (sib & 7) | ((rex & 1) << 3));
      }
    } else if (rm == 5 && mod == 0) {
      disp32 = true;
      address = rip + i + 4;  // relative to the next instruction (DIV/IDIV have no immediate)
    } else {
      address += register_value(context, rm | ((rex & 1) << 3));
    }
    if (mod == 1) {
      if (i + 1 > n) return false;
      address += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(code[i])));
    } else if (disp32) {
      if (i + 4 > n) return false;
      std::int32_t displacement = 0;
      for (int b = 3; b >= 0; --b)
        displacement = static_cast<std::int32_t>((static_cast<std::uint32_t>(displacement) << 8) | code[i + b]);
      address += static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement));
    }
    if (address32) address &= 0xFFFFFFFFu;
    if (read_own_memory(&divisor, static_cast<std::uintptr_t>(address), size) != size) return false;
  }
  if (size < 8) divisor &= (std::uint64_t{1} << (size * 8)) - 1;
  return divisor != 0;
}
#else
bool divisor_is_nonzero(const CONTEXT&) { return false; }
#endif

// Asks a guard's filter about a fault. The filter runs with the guard already out of the list, so
// a fault inside the filter goes to the guards around it.
bool offer(ThreadState& s, GuardFrame* frame, const FaultInfo& fault) {
  if (frame->filter == nullptr) return true;
  GuardFrame* const top = s.top;
  s.top = frame->outer;
  const bool take = frame->filter(fault, frame->filter_context) > 0;
  s.top = top;
  return take;
}

void contain(ThreadState& s, GuardFrame* frame, const FaultInfo& fault) {
  s.top = frame->outer;
  s.last_code = fault.code;
  frame->fault = fault;
}

// The filter expression of each guard's __except.
int seh_filter(const EXCEPTION_POINTERS* pointers, GuardFrame* frame) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  ThreadState& s = t_state;
  // A guard whose filter is running, and the guards inside it, are out of the list: a fault raised
  // in the filter belongs to the guards around it.
  if (s.top == nullptr || frame->depth > s.top->depth) return EXCEPTION_CONTINUE_SEARCH;
  // A stack overflow was offered to every guard by the vectored handler already, and declined.
  if (record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  const int signal = hardware_signal(record.ExceptionCode);
  FaultInfo fault;
  if (signal != 0) {
    fault = describe(record, signal);
    if (record.ExceptionCode == EXCEPTION_INT_DIVIDE_BY_ZERO && divisor_is_nonzero(*pointers->ContextRecord)) {
      fault.code = kIntOverflow;
    }
  } else if (record.ExceptionCode == kCppException && frame->scope == GuardScope::every_exception) {
    // A C++ exception of another runtime (the host's, say), which our own C++ handlers cannot catch.
    fault.code = kCppException;
    fault.address = record.ExceptionAddress;
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (!offer(s, frame, fault)) return EXCEPTION_CONTINUE_SEARCH;
  contain(s, frame, fault);
  frame->floating_point_fault = signal == kSigFpe;
  frame->fault_mxcsr = pointers->ContextRecord->MxCsr;
  return EXCEPTION_EXECUTE_HANDLER;
}

// After a contained floating-point fault: the control settings of the interrupted code (rounding,
// masks, flush-to-zero) stay, the exception flags it raised are cleared, so that nothing is left
// pending to trap again.
void clear_floating_point_fault(const GuardFrame& frame) {
  if (!frame.floating_point_fault) return;
  _clearfp();
  _mm_setcsr(frame.fault_mxcsr & ~0x3Fu);
}

// Puts back the guard page at the bottom of the calling thread's stack, which a stack overflow
// used up: without it, the next overflow would run into the end of the stack and kill the process.
// Called once the guard that took the overflow has been resumed, far up the stack.
__declspec(noinline) void rearm_stack_guard() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  if (low == 0 || high <= low) return;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::uintptr_t page = info.dwPageSize != 0 ? info.dwPageSize : 4096;
  ULONG guarantee = 0;
  SetThreadStackGuarantee(&guarantee);
  std::uintptr_t guaranteed = (static_cast<std::uintptr_t>(guarantee) + page - 1) & ~(page - 1);
  if (guaranteed < 2 * page) guaranteed = 2 * page;
  // Below the guard page: the pages kept for reporting the overflow, and one that is never usable.
  const std::uintptr_t guard = static_cast<std::uintptr_t>(low) + page + guaranteed;
  volatile char here = 0;
  if (reinterpret_cast<std::uintptr_t>(&here) < guard + 4 * page) return;
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<void*>(guard), &region, sizeof region) != sizeof region) return;
  if (region.State != MEM_COMMIT) {
    // The stack is laid out otherwise than expected: the runtime's own repair knows the system.
    _resetstkoflw();
    return;
  }
  if ((region.Protect & PAGE_GUARD) != 0) return;  // still armed
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &old);
}

// Makes context continue where setjmp recorded entry, as a second return of setjmp with the value 1:
// the nonvolatile registers, the stack and instruction pointers and the floating-point controls
// come from the record; the volatile registers are dead across the call of setjmp anyway.
void resume_at_entry(CONTEXT& context, const jmp_buf& entry) {
#if defined(_M_X64) || defined(__x86_64__)
  _JUMP_BUFFER record;
  static_assert(sizeof record <= sizeof(jmp_buf));
  std::memcpy(&record, &entry, sizeof record);
  context.Rbx = record.Rbx;
  context.Rsp = record.Rsp;
  context.Rbp = record.Rbp;
  context.Rsi = record.Rsi;
  context.Rdi = record.Rdi;
  context.R12 = record.R12;
  context.R13 = record.R13;
  context.R14 = record.R14;
  context.R15 = record.R15;
  context.Rip = record.Rip;
  context.Rax = 1;
  context.MxCsr = record.MxCsr;
  context.FltSave.MxCsr = record.MxCsr;
  context.FltSave.ControlWord = record.FpCsr;
  context.FltSave.StatusWord = 0;
  M128A* const xmm[10] = {&context.Xmm6,  &context.Xmm7,  &context.Xmm8,  &context.Xmm9,  &context.Xmm10,
                          &context.Xmm11, &context.Xmm12, &context.Xmm13, &context.Xmm14, &context.Xmm15};
  const SETJMP_FLOAT128* const saved[10] = {&record.Xmm6,  &record.Xmm7,  &record.Xmm8,  &record.Xmm9,  &record.Xmm10,
                                            &record.Xmm11, &record.Xmm12, &record.Xmm13, &record.Xmm14, &record.Xmm15};
  for (int i = 0; i < 10; ++i) std::memcpy(xmm[i], saved[i], sizeof(M128A));
  context.ContextFlags |= CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;
#else
#error "resuming a guard is written for x64 only"
#endif
}

// Takes stack overflows only, and only for guards of the faulting thread.
LONG CALLBACK on_stack_overflow(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  ThreadState& s = t_state;
  const FaultInfo fault = describe(record, kSigSegv);
  for (GuardFrame* frame = s.top; frame != nullptr; frame = frame->outer) {
    if (!offer(s, frame, fault)) continue;
    contain(s, frame, fault);
    resume_at_entry(*pointers->ContextRecord, frame->entry);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// The handler lives in this library's code: it is removed when the library is unloaded.
struct VectoredHandler {
  void* handle = AddVectoredExceptionHandler(1, on_stack_overflow);
  VectoredHandler() = default;
  VectoredHandler(const VectoredHandler&) = delete;
  VectoredHandler& operator=(const VectoredHandler&) = delete;
  ~VectoredHandler() {
    if (handle != nullptr) RemoveVectoredExceptionHandler(handle);
  }
};

bool install_handler() {
  static VectoredHandler handler;
  return handler.handle != nullptr;
}

// Stack the system keeps for handling an overflow: the exception dispatcher, the vectored handler
// and the filters it runs must fit in it. Two pages by default on x64, too little for a filter
// that does anything.
constexpr ULONG kOverflowReserve = 32 * 1024;

__declspec(noinline) void prepare_thread() {
  static const bool installed = install_handler();
  (void)installed;
  ULONG guarantee = kOverflowReserve;
  SetThreadStackGuarantee(&guarantee);  // only ever raises it
  t_state.ready = true;
}

// The guarded call. A contained fault abandons fn's frames and returns true here.
__declspec(noinline) bool call_guarded(GuardFrame* frame) {
  __try {
    frame->fn(frame->context);
  } __except (seh_filter(GetExceptionInformation(), frame)) {
    clear_floating_point_fault(*frame);
    return true;
  }
  return false;
}

// C++ exceptions pass the guard: it is taken out of the list on their way out.
__declspec(noinline) bool call_passing_exceptions(GuardFrame* frame) {
  try {
    return call_guarded(frame);
  } catch (...) {
    t_state.top = frame->outer;
    throw;
  }
}

__declspec(noinline) bool call_containing_exceptions(GuardFrame* frame) {
  try {
    return call_guarded(frame);
  } catch (...) {
    ThreadState& s = t_state;
    s.top = frame->outer;
    FaultInfo fault;
    fault.code = kCppException;
    fault.signal = 0;
    if (frame->filter != nullptr && frame->filter(fault, frame->filter_context) <= 0) throw;
    s.last_code = kCppException;
    frame->fault = fault;
    return true;
  }
}

// Runs the call with the guard in the thread's list.
__declspec(noinline) bool run(GuardFrame* frame) {
  t_state.top = frame;
  const bool faulted =
      frame->scope == GuardScope::every_exception ? call_containing_exceptions(frame) : call_passing_exceptions(frame);
  t_state.top = frame->outer;
  return faulted;
}

}  // namespace

GuardResult guarded_invoke(void (*fn)(void*), void* context, GuardScope scope, FaultFilter filter,
                           void* filter_context) {
  if (!t_state.ready) prepare_thread();
  GuardFrame frame;
  frame.outer = t_state.top;
  frame.depth = frame.outer != nullptr ? frame.outer->depth + 1 : 0;
  frame.fn = fn;
  frame.context = context;
  frame.filter = filter;
  frame.filter_context = filter_context;
  frame.scope = scope;
  frame.floating_point_fault = false;
  frame.fault_mxcsr = 0;
  GuardResult result;
  if (setjmp(frame.entry) != 0) {
    // Resumed by the stack-overflow handler, which already took this guard out of the list.
    rearm_stack_guard();
    result.faulted = true;
    result.fault = frame.fault;
    return result;
  }
  if (run(&frame)) {
    result.faulted = true;
    result.fault = frame.fault;
  }
  return result;
}

std::uint32_t last_fault_code() noexcept { return t_state.last_code; }

}  // namespace platform
