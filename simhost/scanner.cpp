// The signature scanner: byte patterns over the executable mappings of the process.
#include "sdk/scanner.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Searches the process's own executable code for byte patterns written as text. For each
// container, start_scan parses its signatures in order, walks the regions that code_regions read
// from /proc/self/maps, and confirms candidates with matches_at. A match is written into the
// container before its on_match runs, and that callback's result decides whether the container's
// search goes on. The regions are read once per start_scan, so one call uses a single view of the
// mappings.
struct Pattern {
  std::vector<std::int16_t> bytes;  // -1: any byte
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives no pattern for empty text, a lone hex digit or a half wildcard. "48 8B ?" becomes 0x48,
// 0x8B, -1, while "4?" fails because both characters of a pair must be hex digits.
std::optional<Pattern> parse(const std::string& text) {
  Pattern p;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (text[i] == '?') {
      p.bytes.push_back(-1);
      ++i;
      if (i < text.size() && text[i] == '?') ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    p.bytes.push_back(static_cast<std::int16_t>(hi * 16 + lo));
    i += 2;
  }
  if (p.bytes.empty()) return std::nullopt;
  return p;
}

struct Region {
  std::uint8_t* begin;
  std::uint8_t* end;
};

// Executable, readable file mappings of the process (its program and libraries).
std::vector<Region> code_regions() {
  std::vector<Region> out;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long begin = 0, end = 0;
    char perms[8] = {};
    int name_at = 0;
    // The three stored fields are what count, as %n does not add to sscanf's result. The space
    // before %n also swallows the newline, so a line without a name leaves name_at at the
    // terminator.
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &begin, &end, perms, &name_at) < 3) continue;
    if (perms[0] != 'r' || perms[2] != 'x') continue;
    const char* name = line + name_at;
    if (name[0] == '[' || name[0] == '\n' || name[0] == '\0') continue;  // vdso, vsyscall, anonymous code
    out.push_back({reinterpret_cast<std::uint8_t*>(begin), reinterpret_cast<std::uint8_t*>(end)});
  }
  std::fclose(maps);
  return out;
}

bool matches_at(const std::uint8_t* at, const Pattern& p) {
  for (std::size_t i = 0; i < p.bytes.size(); ++i)
    if (p.bytes[i] >= 0 && at[i] != static_cast<std::uint8_t>(p.bytes[i])) return false;
  return true;
}

}  // namespace

void SinglePassScanner::start_scan(std::unordered_map<ScanTarget, std::vector<SignatureContainer>>& requests) {
  const std::vector<Region> regions = code_regions();
  for (auto& [target, containers] : requests) {
    (void)target;  // every target is the process's code
    for (SignatureContainer& container : containers) {
      bool stop = false;
      for (std::size_t s = 0; s < container.signatures.size() && !stop; ++s) {
        auto pattern = parse(container.signatures[s].signature);
        if (!pattern) continue;
        const std::size_t n = pattern->bytes.size();
        const int first = pattern->bytes[0];
        for (const Region& r : regions) {
          // The break after a match leaves only the address loop, so stop is tested here too. The
          // size test keeps last from falling before the region's start.
          if (stop || static_cast<std::size_t>(r.end - r.begin) < n) continue;
          const std::uint8_t* last = r.end - n;
          for (const std::uint8_t* at = r.begin; at <= last; ++at) {
            if (first >= 0) {
              // Jumps to the next possible start. In a 100-byte region with a 4-byte pattern, last
              // is begin + 96, which leaves 97 starts to search at first.
              at = static_cast<const std::uint8_t*>(std::memchr(at, first, static_cast<std::size_t>(last - at) + 1));
              if (!at) break;
            }
            if (!matches_at(at, *pattern)) continue;
            container.match_address = const_cast<std::uint8_t*>(at);
            container.index_into_signatures = s;
            container.did_succeed = true;
            // Returning false continues the search, and a later match then overwrites the address
            // and index.
            if (container.on_match && container.on_match(container)) {
              stop = true;
              break;
            }
          }
        }
      }
      // Runs once per container, whether or not anything matched.
      if (container.on_scan_finished) container.on_scan_finished(container);
    }
  }
}
