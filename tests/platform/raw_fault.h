#pragma once
// Fault makers for the tests of the fault guard and of guarded memory: kept out of line and free of
// sanitizer checks, so that the fault is the CPU's.
#if defined(_WIN32)
// Faults under structured exception handling are contained in called functions only.
#define OSTREL_RAW_FAULT __declspec(noinline)
#elif defined(__clang__)
#define OSTREL_RAW_FAULT __attribute__((noinline, no_sanitize("address", "undefined", "thread")))
#else
#define OSTREL_RAW_FAULT __attribute__((noipa, no_sanitize("address", "undefined", "thread")))
#endif

namespace platform_tests {

OSTREL_RAW_FAULT inline int read_int(const void* address) { return *static_cast<const volatile int*>(address); }

OSTREL_RAW_FAULT inline void write_int(void* address, int value) { *static_cast<volatile int*>(address) = value; }

}  // namespace platform_tests
