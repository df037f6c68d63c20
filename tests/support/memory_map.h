#pragma once
// This process's memory as the system maps it, seen independently of the plug-in: the main
// program's code, and the protection of any address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <link.h>

#include <cstdio>
#include <fstream>
#endif

namespace testsupport {

struct CodeRange {
  const std::uint8_t* begin;
  std::size_t size;
};

#if defined(_WIN32)
// In windows_support.cpp (<windows.h> stays out of the tests, whose host interface has a TCHAR of
// its own).

// The executable sections of the main program's image, in address order.
std::vector<CodeRange> program_code();
// The permission letters of the page that holds address, made as /proc/self/maps shows them from
// what VirtualQuery reports: r, w (c for copy-on-write), x, then s for a view of a file and p for
// anything else; "unmapped" for an address with no committed page.
std::string permissions_of(const void* address);
#else
// The main program's executable segments, in address order.
inline std::vector<CodeRange> program_code() {
  std::vector<CodeRange> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& ranges = *static_cast<std::vector<CodeRange>*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
          ranges.push_back({reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz});
        }
        return 1;  // the main program comes first
      },
      &out);
  return out;
}

// The permission letters ("r-xp") of the mapping that holds address, as the kernel lists them.
inline std::string permissions_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long low = 0, high = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) == 3 && low <= at && at < high) return perms;
  }
  return "unmapped";
}
#endif

}  // namespace testsupport
