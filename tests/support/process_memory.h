#pragma once
// This process's memory and threads as the kernel counts them, for checks that what is kept stays
// bounded and that nothing is left behind.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// A field of /proc/self/status in KiB ("VmRSS" now, "VmHWM" the peak since the last reset).
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0 && line.size() > std::strlen(field) && line[std::strlen(field)] == ':')
      return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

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

}  // namespace testsupport
