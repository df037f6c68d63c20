#pragma once
// This process's memory and threads as the system counts them, for checks that what is kept stays
// bounded and that nothing is left behind.
//
// Linux: /proc/self/status (VmRSS, VmHWM), whose peak a write to /proc/self/clear_refs resets, and
// /proc/self/task/*/comm. Windows: GetProcessMemoryInfo (the working set and its peak) and a
// Toolhelp snapshot of the threads with their descriptions. Windows cannot reset the peak: there
// PeakGrowth measures from the peak since the process started, an upper bound of the growth (a
// check that it stays small is never passed wrongly, and each test runs in a process of its own
// under CTest).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

#if defined(_WIN32)

// The Windows side, in windows_support.cpp (<windows.h> stays out of the tests, whose host
// interface has a TCHAR of its own).
namespace windows {
long working_set_kib();
long peak_working_set_kib();
int worker_threads();
}  // namespace windows

// The working set now, in KiB.
inline long resident_kib() { return windows::working_set_kib(); }

// Measures the peak working set from now on, above the level now (see above).
class PeakGrowth {
 public:
  PeakGrowth() : before_(resident_kib()) {}
  long kib() const { return windows::peak_working_set_kib() - before_; }

 private:
  long before_;
};

// Threads of this process named as the engine's workers are (-1 where the system cannot tell).
inline int worker_threads() { return windows::worker_threads(); }

#else

// A field of /proc/self/status in KiB ("VmRSS" now, "VmHWM" the peak since the last reset).
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0 && line.size() > std::strlen(field) && line[std::strlen(field)] == ':')
      return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// The resident size now, in KiB.
inline long resident_kib() { return status_kib("VmRSS"); }

// Measures the peak resident size from now on, above the level now.
class PeakGrowth {
 public:
  PeakGrowth() : before_(status_kib("VmRSS")) { std::ofstream("/proc/self/clear_refs") << "5"; }
  long kib() const { return status_kib("VmHWM") - before_; }

 private:
  long before_;
};

// Threads of this process named as the engine's workers are.
inline int worker_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("ostrel-", 0) == 0) ++count;
  }
  return count;
}

#endif

}  // namespace testsupport
