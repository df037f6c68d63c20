// SigScan, ReadByte and PatchByte against this program's own code and real pages: read-only,
// inaccessible, unmapped, and a file mapping that ends before its last page.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/memory_probe.h"
#include "runtime/limits.h"
#include "simhost/host/scan_marker.h"
#include "support/engine_fixture.h"
#include "support/memory_map.h"

namespace {

std::string decimal(const void* address) { return std::to_string(reinterpret_cast<std::uintptr_t>(address)); }

// The marker is declared const, so an optimiser may take its bytes as fixed: a patched byte is read
// back through a volatile read.
std::uint8_t byte_at(const std::uint8_t* address) { return *static_cast<const volatile std::uint8_t*>(address); }

std::string hex(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

using testsupport::permissions_of;

// Where a pattern (-1: any byte) first occurs in [begin, begin + size).
const std::uint8_t* first_in(const std::uint8_t* begin, std::size_t size, const std::vector<int>& needle) {
  const std::size_t n = needle.size();
  for (std::size_t at = 0; at + n <= size; ++at) {
    std::size_t i = 0;
    while (i < n && (needle[i] < 0 || begin[at + i] == needle[i])) ++i;
    if (i == n) return begin + at;
  }
  return nullptr;
}

// Where it first occurs in the main program's code, found the slow way.
const std::uint8_t* first_in_program_code(const std::vector<int>& needle) {
  for (const auto& range : testsupport::program_code())
    if (const std::uint8_t* found = first_in(range.begin, range.size, needle)) return found;
  return nullptr;
}

// One page of fresh memory with the given protection, released at the end.
#if defined(_WIN32)
// Made through the platform layer: it is what the plug-in stands on, but the protections are read
// back independently (permissions_of).
using Protection = platform::Protection;
constexpr Protection kNoAccess = Protection::none;
constexpr Protection kReadWrite = Protection::read_write;

class Page {
 public:
  explicit Page(Protection protection) : size_(platform::page_size()) {
    base_ = static_cast<std::uint8_t*>(platform::reserve_pages(size_));
    base_[100] = 0x5A;
    platform::protect(base_, size_, protection);
  }
  ~Page() { platform::release_pages(base_, size_); }
  std::uint8_t* at(std::size_t offset) const { return base_ + offset; }
  std::uint8_t byte(std::size_t offset) const {
    platform::protect(base_, size_, Protection::read);
    return base_[offset];
  }
  void make_writable() const { platform::protect(base_, size_, Protection::read_write); }

 private:
  std::size_t size_;
  std::uint8_t* base_;
};
#else
using Protection = int;
constexpr Protection kNoAccess = PROT_NONE;
constexpr Protection kReadWrite = PROT_READ | PROT_WRITE;

class Page {
 public:
  explicit Page(Protection prot) {
    size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    base_ =
        static_cast<std::uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    base_[100] = 0x5A;
    mprotect(base_, size_, prot);
  }
  ~Page() { munmap(base_, size_); }
  std::uint8_t* at(std::size_t offset) const { return base_ + offset; }
  std::uint8_t byte(std::size_t offset) const {
    mprotect(base_, size_, PROT_READ);
    return base_[offset];
  }
  void make_writable() const { mprotect(base_, size_, PROT_READ | PROT_WRITE); }

 private:
  std::uint8_t* base_;
  std::size_t size_;
};
#endif

class MemoryTest : public testsupport::EngineFixture {
 protected:
  void SetUp() override { start_engine(); }

  // Evaluates with the error's kind and message in place of a thrown exception.
  std::string try_eval(const std::string& source) {
    return eval("try { " + source + " } catch (e) { e.name + ': ' + e.message }");
  }
  std::string big(const void* address) { return decimal(address) + "n"; }
};

}  // namespace

TEST_F(MemoryTest, SigScanFindsTheMarkerWithWildcardsAndLogsTheScan) {
  const char* patterns[] = {
      simhost::kScanMarkerSignature,
      "4F 53 54 52 45 4C 2D 53 49 4D 48 8B 05 ? ? ? ? C3",
      "?? 53 54 52 45 4C 2D ?? 49 4D 48 8B 05",  // a wildcard first
      "4f 53 54 52 45 4c 2d 53 49 4d",           // lower-case digits
      "  4F\t53 54 52 45 4C 2D 53 49 4D  ",      // any blanks between and around
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    capture.clear();
    EXPECT_EQ(eval(std::string("(r => typeof r + ' ' + r)(SigScan('") + pattern + "'))"),
              "bigint " + decimal(ostrel_scan_marker));
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "1 [Ostrel.JavaScript] SigScan: scanning for pattern '" + std::string(pattern) + "'\n",
                            "1 [Ostrel.JavaScript] SigScan: found at 0x" + hex(ostrel_scan_marker) + "\n"}));
  }
}

TEST_F(MemoryTest, SigScanGivesTheFirstMatchInTheProgramsCode) {
  // Patterns that occur many times over: the scan stops at the first, in address order.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"48 8B 05", {0x48, 0x8B, 0x05}},
      {"48 8B ?? 05", {0x48, 0x8B, -1, 0x05}},
      {"E8 ?? ?? ?? ?? 48", {0xE8, -1, -1, -1, -1, 0x48}},
      {"?? C3", {-1, 0xC3}},
  };
  for (const auto& [pattern, needle] : cases) {
    SCOPED_TRACE(pattern);
    const std::uint8_t* first = first_in_program_code(needle);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(eval(std::string("String(SigScan('") + pattern + "'))"), decimal(first));
  }
}

TEST_F(MemoryTest, SigScanOfAPatternThatIsNowhereGivesNull) {
  EXPECT_EQ(eval("SigScan('4F 53 54 52 45 4C 2D 53 49 4D 00 FF 00 FF ?? 11')"), "null");
  EXPECT_EQ(logged().back(), "3 [Ostrel.JavaScript] SigScan: pattern not found\n");
}

TEST_F(MemoryTest, MalformedPatternsAreAClearFailure) {
  struct Case {
    const char* pattern;
    const char* why;
  };
  const Case cases[] = {
      {"", "no bytes"},
      {"   ", "no bytes"},
      {"4G", "\"4G\" is neither a byte in two hexadecimal digits nor ??"},
      {"488B", "\"488B\" is neither a byte in two hexadecimal digits nor ??"},
      {"48 8", "\"8\" is neither a byte in two hexadecimal digits nor ??"},
      {"48 ???", "\"???\" is neither a byte in two hexadecimal digits nor ??"},
      {"0x48", "\"0x48\" is neither a byte in two hexadecimal digits nor ??"},
      {"48,8B", "\"48,8B\" is neither a byte in two hexadecimal digits nor ??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    capture.clear();
    const std::string what = std::string("malformed signature \"") + c.pattern + "\": " + c.why;
    EXPECT_EQ(try_eval(std::string("SigScan('") + c.pattern + "')"), "InternalError: SigScan exception: " + what);
    EXPECT_EQ(logged().back(), "4 [Ostrel.JavaScript] SigScan exception: " + what + "\n");
  }
  // A pattern too long to be a signature is refused at once, unlogged, before any scan.
  capture.clear();
  const std::string limit = std::to_string(JSScript::kMaxSignatureLength);
  EXPECT_EQ(try_eval("SigScan('FF '.repeat(" + limit + " / 3))"), "null");
  EXPECT_EQ(try_eval("SigScan('FF '.repeat(" + limit + " / 3) + 'FF')"),
            "RangeError: SigScan: signature longer than " + limit + " characters");
  EXPECT_EQ(try_eval("SigScan('4'.repeat(60e6))"),
            "RangeError: SigScan: signature longer than " + limit + " characters");
  EXPECT_EQ(capture.count("scanning for pattern"), 1u);
  // The pattern reaches the scanner whole, zero bytes and all.
  EXPECT_EQ(try_eval("SigScan('48\\u0000 8B')"),
            "InternalError: SigScan exception: malformed signature \"48\\x00 8B\": \"48\\x00\" is neither a byte in "
            "two hexadecimal digits nor ??");
}

TEST_F(MemoryTest, ReadByteReadsCodeAndData) {
  EXPECT_EQ(eval("ReadByte(" + big(ostrel_scan_marker) + ")"), "79");  // 'O'
  // The marker's instruction leads to its data, as a modder would follow it.
  EXPECT_EQ(eval("const m = SigScan('" + std::string(simhost::kScanMarkerSignature) +
                 "');"
                 "let d = 0; for (let i = 0; i < 4; i++) d |= ReadByte(m + 13n + BigInt(i)) << (8 * i);"
                 "const data = m + 17n + BigInt(d);"
                 "let s = ''; for (let i = 0n; i < 8n; i++) s += String.fromCharCode(ReadByte(data + i));"
                 "s + ' ' + String(data)"),
            "gold=100 " + decimal(ostrel_scan_marker_data));
}

TEST_F(MemoryTest, ReadByteOfMemoryThatCannotBeReadIsAnAccessViolation) {
  Page inaccessible(kNoAccess);
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {"0n", "InternalError: ReadByte: access violation at 0x0"},
      {"-1n", "InternalError: ReadByte: access violation at 0xFFFFFFFFFFFFFFFF"},
      {big(inaccessible.at(100)), "InternalError: ReadByte: access violation at 0x" + hex(inaccessible.at(100))},
      {"'16'", "InternalError: ReadByte: access violation at 0x10"},  // a string that reads as a BigInt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(try_eval("ReadByte(" + c.address + ")"), c.error);
  }
}

TEST_F(MemoryTest, PatchByteChangesCodeAndPutsItsProtectionBack) {
  const std::uint8_t* m = ostrel_scan_marker + 9;  // the 'M' of "OSTREL-SIM"
  const std::string before = permissions_of(m);
  ASSERT_EQ(before.substr(0, 3), "r-x");
  EXPECT_EQ(eval("PatchByte(" + big(m) + ", 0x4E)"), "true");
  EXPECT_EQ(byte_at(m), 0x4E);
  EXPECT_EQ(permissions_of(m), before);
  EXPECT_EQ(logged().back(), "1 [Ostrel.JavaScript] PatchByte: 0x" + hex(m) + "  0x4D -> 0x4E\n");
  EXPECT_EQ(eval("ReadByte(" + big(m) + ")"), "78");
  EXPECT_EQ(eval("SigScan('" + std::string(simhost::kScanMarkerSignature) + "')"), "null");  // each scan is new
  EXPECT_EQ(eval("PatchByte(" + big(m) + ", 0x4D)"), "true");
  EXPECT_EQ(byte_at(m), 0x4D);
  EXPECT_EQ(permissions_of(m), before);
}

TEST_F(MemoryTest, PatchBytePutsBackWhateverProtectionThePageHad) {
  struct Case {
    Protection prot;
    const char* permissions;
  };
#if defined(_WIN32)
  // Windows has no write-only pages; it has executable ones.
  const Case cases[] = {{Protection::read, "r--p"},
                        {Protection::none, "---p"},
                        {Protection::read_write, "rw-p"},
                        {Protection::read_execute, "r-xp"},
                        {Protection::read_write_execute, "rwxp"}};
#else
  const Case cases[] = {
      {PROT_READ, "r--p"}, {PROT_NONE, "---p"}, {PROT_READ | PROT_WRITE, "rw-p"}, {PROT_WRITE, "-w-p"}};
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permissions);
    Page page(c.prot);
    ASSERT_EQ(permissions_of(page.at(100)), c.permissions);
    EXPECT_EQ(eval("PatchByte(" + big(page.at(100)) + ", 7)"), "true");
    EXPECT_EQ(permissions_of(page.at(100)), c.permissions);
    EXPECT_EQ(logged().back(), "1 [Ostrel.JavaScript] PatchByte: 0x" + hex(page.at(100)) + "  0x5A -> 0x07\n");
    EXPECT_EQ(page.byte(100), 7);
  }
}

TEST_F(MemoryTest, PatchByteOfMemoryItCannotOpenOrWrite) {
  // Unmapped (just above the lowest 128 TiB, where nothing is mapped unless asked for): the
  // protection cannot change, and nothing is written.
  EXPECT_EQ(try_eval("PatchByte(0x800000001234n, 1)"),
            "InternalError: PatchByte: VirtualProtect failed at 0x800000001234");
  EXPECT_EQ(try_eval("PatchByte(0n, 1)"), "InternalError: PatchByte: VirtualProtect failed at 0x0");

#if !defined(_WIN32)
  // A file mapping reaches past the file's end: the page opens, but touching it faults. (Windows
  // maps no view of a read-only file beyond its end.)
  const long page = sysconf(_SC_PAGESIZE);
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "short").string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, page), 0);
  auto* mapping = static_cast<std::uint8_t*>(mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::uint8_t* beyond = mapping + page + 3;
  EXPECT_EQ(try_eval("PatchByte(" + big(beyond) + ", 1)"),
            "InternalError: PatchByte: access violation at 0x" + hex(beyond));
  EXPECT_EQ(permissions_of(beyond), "r--s");
  EXPECT_EQ(try_eval("ReadByte(" + big(beyond) + ")"), "InternalError: ReadByte: access violation at 0x" + hex(beyond));
  munmap(mapping, 2 * page);
#endif
}

TEST_F(MemoryTest, PatchByteValuesAndArguments) {
  Page page(kReadWrite);
  const std::string at = big(page.at(100));
  struct Case {
    std::string value;
    std::string result;  // what the call gives, or its error
    int written;         // the byte afterwards
  };
  const Case cases[] = {
      {"0", "true", 0},
      {"255", "true", 255},
      {"12.9", "true", 12},
      {"'7'", "true", 7},
      {"256", "RangeError: PatchByte: value must be in range 0-255", 7},
      {"-1", "RangeError: PatchByte: value must be in range 0-255", 7},
      {"2 ** 32", "RangeError: PatchByte: value must be in range 0-255", 7},  // not wrapped round to 0
      {"Infinity", "RangeError: PatchByte: value must be in range 0-255", 7},
      {"1n", "TypeError: PatchByte: second argument must be a number (0-255)", 7},
      {"Symbol('v')", "TypeError: PatchByte: second argument must be a number (0-255)", 7},
      {"{ valueOf() { throw new Error('no'); } }", "TypeError: PatchByte: second argument must be a number (0-255)", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(try_eval("PatchByte(" + at + ", " + c.value + ")"), c.result);
    EXPECT_EQ(page.byte(100), c.written);
    page.make_writable();
  }
  const std::pair<std::string, std::string> errors[] = {
      {"PatchByte()", "TypeError: PatchByte requires 2 arguments: address (BigInt), value (number)"},
      {"PatchByte(" + at + ")", "TypeError: PatchByte requires 2 arguments: address (BigInt), value (number)"},
      {"PatchByte(5, 1)", "TypeError: PatchByte: first argument must be a BigInt address"},
      {"PatchByte('x', 1)", "TypeError: PatchByte: first argument must be a BigInt address"},
      {"ReadByte()", "TypeError: ReadByte requires 1 argument: address (BigInt)"},
      {"ReadByte(5)", "TypeError: ReadByte: argument must be a BigInt address"},
      {"ReadByte({ valueOf() { throw new Error('no'); } })", "TypeError: ReadByte: argument must be a BigInt address"},
      {"SigScan()", "TypeError: SigScan requires a signature string argument"},
      {"SigScan(Symbol('s'))", "TypeError: Invalid signature string"},
  };
  for (const auto& [call, error] : errors) {
    SCOPED_TRACE(call);
    EXPECT_EQ(try_eval(call), error);
  }
}

TEST_F(MemoryTest, SafeModeRefusesPatchByteBeforeLookingAtItsArguments) {
  Page page(kReadWrite);
  engine->breakers.safe_mode = true;
  const std::string calls[] = {"PatchByte()", "PatchByte(" + big(page.at(100)) + ", 256)",
                               "PatchByte(" + big(page.at(100)) + ", 1)"};
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(try_eval(call), "InternalError: PatchByte is disabled while engine is in safe mode");
  }
  EXPECT_EQ(page.byte(100), 0x5A);
  // Reading and scanning go on.
  EXPECT_EQ(eval("ReadByte(" + big(page.at(100)) + ")"), "90");
  EXPECT_EQ(eval("String(SigScan('" + std::string(simhost::kScanMarkerSignature) + "'))"), decimal(ostrel_scan_marker));
}

// The budget's interrupt can surface inside any conversion of an argument; it must reach the
// caller as it is, uncatchable, never turned into the function's own TypeError.
TEST_F(MemoryTest, TheBudgetInterruptInsideAConversionIsNeverSwallowed) {
  Page page(kReadWrite);
  const std::string spin = "{ toString() { for (;;) {} }, valueOf() { for (;;) {} } }";
  const std::string calls[] = {
      "SigScan(" + spin + ")",       "ReadByte(" + spin + ")",
      "PatchByte(" + spin + ", 1)",  "PatchByte(" + big(page.at(100)) + ", " + spin + ")",
      "playSoundFile(" + spin + ")", "playSoundFile('x.wav', { get async() { for (;;) {} } })",
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(eval("__withExecBudget(5, () => { try { " + call +
                   "; return 'returned'; } catch (e) { return 'caught ' + e; } })"),
              "throws InternalError: interrupted");
  }
  EXPECT_EQ(page.byte(100), 0x5A);
}
