// SigScan over the whole of this program's code for a pattern that is not there, beside a plain
// memmem of a fixed byte string of the same length over the same memory, in the same run. The scan
// is measured on its own (the host scanner with SigScan's request) and through the script global
// (which adds the call and two log lines to a device that discards them).
#include <benchmark/benchmark.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/js_mod.h"
#include "memory/sig_scan.h"
#include "sdk/program.h"
#include "simhost/host/devices.h"

namespace {

// Not in any program: the marker's text with a byte changed, then a wildcard.
constexpr const char* kAbsent = "4F 53 54 52 45 4C 2D 21 ?? 4E 4F 50 45 21 21 21";
// The same bytes with the wildcard filled in, for memmem.
const unsigned char kAbsentBytes[] = {0x4F, 0x53, 0x54, 0x52, 0x45, 0x4C, 0x2D, 0x21,
                                      0x00, 0x4E, 0x4F, 0x50, 0x45, 0x21, 0x21, 0x21};
// Only single fixed bytes between wildcards: each place the first of them occurs is a candidate.
constexpr const char* kAbsentSparse = "4F ?? 54 ?? 45 ?? 2D ?? 4E ?? 50 ?? 21";

struct Region {
  const unsigned char* begin;
  std::size_t size;
};

// The executable segments of the main program, as the scanner sees them.
std::vector<Region> program_code() {
  std::vector<Region> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && segment.p_memsz > 0)
            static_cast<std::vector<Region>*>(data)->push_back(
                {reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz});
        }
        return 1;
      },
      &out);
  return out;
}

std::int64_t code_size() {
  std::int64_t total = 0;
  for (const Region& r : program_code()) total += static_cast<std::int64_t>(r.size);
  return total;
}

void BM_Memmem(benchmark::State& state) {
  const std::vector<Region> regions = program_code();
  for (auto _ : state) {
    const void* found = nullptr;
    for (const Region& r : regions) {
      found = memmem(r.begin, r.size, kAbsentBytes, sizeof kAbsentBytes);
      if (found) break;
    }
    benchmark::DoNotOptimize(found);
    if (found) state.SkipWithError("the fixed string is in the program");
  }
  state.SetBytesProcessed(state.iterations() * code_size());
}

void scan(benchmark::State& state, const char* pattern) {
  for (auto _ : state) {
    const std::uintptr_t result = JSScript::scan_game_code(pattern);
    benchmark::DoNotOptimize(result);
    if (result) state.SkipWithError("the pattern is in the program");
  }
  state.SetBytesProcessed(state.iterations() * code_size());
}

void BM_Scanner(benchmark::State& state) { scan(state, kAbsent); }
void BM_ScannerSparsePattern(benchmark::State& state) { scan(state, kAbsentSparse); }

void BM_SigScanGlobal(benchmark::State& state) {
  simhost::NullDevice null;
  simhost::ScopedDefaultDevices devices({&null});
  VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
  auto engine = std::make_unique<JSScript::JSMod>();
  engine->init();
  JSContext* ctx = engine->context;
  const std::string source = std::string("(function () { return SigScan('") + kAbsent + "'); })";
  JSValue f = JS_Eval(ctx, source.c_str(), source.size(), "<bench>", JS_EVAL_TYPE_GLOBAL);
  for (auto _ : state) {
    JSValue r = JS_Call(ctx, f, JS_UNDEFINED, 0, nullptr);
    if (!JS_IsNull(r)) state.SkipWithError("SigScan did not give null");
    JS_FreeValue(ctx, r);
  }
  state.SetBytesProcessed(state.iterations() * code_size());
  JS_FreeValue(ctx, f);
  engine.reset();
}

}  // namespace

BENCHMARK(BM_Memmem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scanner)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SigScanGlobal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScannerSparsePattern)->Unit(benchmark::kMicrosecond);
