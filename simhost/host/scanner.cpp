// The signature scanner: byte patterns over the main program's executable segments (sections of
// its image on Windows).
//
// A pattern is searched through its longest run of fixed bytes (its anchor): the C library's memmem
// (memchr for a one-byte anchor, and memchr then memcmp where there is no memmem) finds each place
// where the anchor occurs, and only there are the other bytes of the pattern compared. Code is read
// under the fault guard, so a segment that turns unreadable mid-scan is a reported failure rather
// than a crash; match callbacks run outside it.
#include "sdk/scanner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#endif

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault_guard.h"

namespace {

struct Pattern {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> fixed;  // false: any byte
  std::size_t anchor = 0;   // where the longest run of fixed bytes starts
  std::size_t anchor_length = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Control bytes written as \xNN, so that the text of the failure survives as C text.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

[[noreturn]] void malformed(const std::string& text, const std::string& why) {
  throw std::invalid_argument("malformed signature \"" + printable(text) + "\": " + why);
}

Pattern parse(const std::string& text) {
  Pattern p;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::string token = text.substr(i, end - i);
    i = end;
    if (token == "??" || token == "?") {
      p.bytes.push_back(0);
      p.fixed.push_back(false);
      continue;
    }
    const int hi = token.size() == 2 ? hex_digit(token[0]) : -1;
    const int lo = token.size() == 2 ? hex_digit(token[1]) : -1;
    if (hi < 0 || lo < 0)
      malformed(text, "\"" + printable(token) + "\" is neither a byte in two hexadecimal digits nor ??");
    p.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    p.fixed.push_back(true);
  }
  if (p.bytes.empty()) malformed(text, "no bytes");
  for (std::size_t at = 0; at < p.bytes.size();) {
    if (!p.fixed[at]) {
      ++at;
      continue;
    }
    std::size_t run = at;
    while (run < p.bytes.size() && p.fixed[run]) ++run;
    if (run - at > p.anchor_length) {
      p.anchor = at;
      p.anchor_length = run - at;
    }
    at = run;
  }
  return p;
}

struct Region {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

#if defined(_WIN32)
// The executable sections of the main program's image, as the loader mapped them.
std::vector<Region> code_regions() {
  std::vector<Region> out;
  const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
  if (!base) return out;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return out;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return out;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0 || section->Misc.VirtualSize == 0) continue;
    const std::uint8_t* begin = base + section->VirtualAddress;
    out.push_back({begin, begin + section->Misc.VirtualSize});
  }
  return out;
}

// memmem's contract: the first place in [haystack, haystack + length) where the needle occurs.
const void* find_bytes(const std::uint8_t* haystack, std::size_t length, const std::uint8_t* needle,
                       std::size_t needle_length) {
  if (needle_length > length) return nullptr;
  const std::uint8_t* const last = haystack + (length - needle_length);
  for (const std::uint8_t* at = haystack; at <= last;) {
    const void* first = std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1);
    if (!first) return nullptr;
    const auto* candidate = static_cast<const std::uint8_t*>(first);
    if (std::memcmp(candidate + 1, needle + 1, needle_length - 1) == 0) return candidate;
    at = candidate + 1;
  }
  return nullptr;
}
#else
// The executable load segments of the main program, which the loader reports first.
std::vector<Region> code_regions() {
  std::vector<Region> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& regions = *static_cast<std::vector<Region>*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0 || segment.p_memsz == 0) continue;
          const auto* begin = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + segment.p_vaddr);
          regions.push_back({begin, begin + segment.p_memsz});
        }
        return 1;  // the main program only
      },
      &out);
  return out;
}

const void* find_bytes(const std::uint8_t* haystack, std::size_t length, const std::uint8_t* needle,
                       std::size_t needle_length) {
  return memmem(haystack, length, needle, needle_length);
}
#endif

// One step of a scan: the first match in [from, end), or null.
struct Search {
  const Pattern* pattern;
  const std::uint8_t* from;
  const std::uint8_t* end;
  const std::uint8_t* found;
};

bool matches_at(const std::uint8_t* at, const Pattern& p) {
  for (std::size_t i = 0; i < p.bytes.size(); ++i)
    if (p.fixed[i] && at[i] != p.bytes[i]) return false;
  return true;
}

// Runs under the fault guard: plain memory access only (memmem and memchr allocate nothing).
void find_next(void* context) {
  Search& s = *static_cast<Search*>(context);
  const Pattern& p = *s.pattern;
  s.found = nullptr;
  const std::size_t n = p.bytes.size();
  if (s.from >= s.end || static_cast<std::size_t>(s.end - s.from) < n) return;
  const std::uint8_t* const last = s.end - n;  // the last place a match can start
  if (p.anchor_length == 0) {
    s.found = s.from;
    return;
  }
  const std::uint8_t* const anchor = p.bytes.data() + p.anchor;
  for (const std::uint8_t* start = s.from; start <= last;) {
    const std::uint8_t* haystack = start + p.anchor;
    const std::size_t length = static_cast<std::size_t>(last - start) + p.anchor_length;
    const void* hit = p.anchor_length == 1 ? std::memchr(haystack, *anchor, length)
                                           : find_bytes(haystack, length, anchor, p.anchor_length);
    if (!hit) return;
    const std::uint8_t* candidate = static_cast<const std::uint8_t*>(hit) - p.anchor;
    if (matches_at(candidate, p)) {
      s.found = candidate;
      return;
    }
    start = candidate + 1;
  }
}

[[noreturn]] void unreadable(const std::uint8_t* at) {
  char address[32];
  std::snprintf(address, sizeof address, "0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(at)));
  throw std::runtime_error(std::string("the code at ") + address + " could not be read");
}

}  // namespace

void SinglePassScanner::start_scan(std::unordered_map<ScanTarget, std::vector<SignatureContainer>>& requests) {
  // Every pattern is checked before anything is scanned or any callback runs.
  std::unordered_map<const SignatureContainer*, std::vector<Pattern>> patterns;
  for (auto& [target, containers] : requests) {
    for (const SignatureContainer& container : containers) {
      auto& parsed = patterns[&container];
      for (const SignatureData& data : container.signatures) parsed.push_back(parse(data.signature));
    }
  }
  const std::vector<Region> regions = code_regions();
  for (auto& [target, containers] : requests) {
    (void)target;  // the main program is the only target
    for (SignatureContainer& container : containers) {
      const std::vector<Pattern>& parsed = patterns[&container];
      bool stop = false;
      for (std::size_t s = 0; s < parsed.size() && !stop; ++s) {
        for (std::size_t r = 0; r < regions.size() && !stop; ++r) {
          Search search{&parsed[s], regions[r].begin, regions[r].end, nullptr};
          for (;;) {
            const platform::GuardResult read = platform::guarded_invoke(find_next, &search);
            if (read.faulted) unreadable(static_cast<const std::uint8_t*>(read.fault.address));
            if (!search.found) break;
            container.match_address = const_cast<std::uint8_t*>(search.found);
            container.index_into_signatures = s;
            container.did_succeed = true;
            if (container.on_match && container.on_match(container)) {
              stop = true;
              break;
            }
            search.from = search.found + 1;
          }
        }
      }
      if (container.on_scan_finished) container.on_scan_finished(container);
    }
  }
}
