#pragma once
// A shell command run to its end, as a user runs the runner from a terminal.
#include <array>
#include <cstdio>
#include <string>

namespace testsupport {

inline bool has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

// Its standard output and error together, and whether it exited with 0.
inline std::string run_command(const std::string& command, bool& succeeded) {
  std::string out;
  succeeded = false;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  succeeded = pclose(pipe) == 0;
  return out;
}

}  // namespace testsupport
