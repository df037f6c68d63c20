// Network throughput beside the curl command-line tool doing the same work in the same run,
// against one local server (cpp-httplib on 127.0.0.1, in this process):
//   1. a 1 GiB body saved to a file: downloadFile (worker thread, 4096-byte reads, streamed to
//      disk) against `curl -o`; with the process's peak resident memory during our download
//      against its idle level.
//   2. 1,000 sequential small requests: `await fetch(...)` in a loop, driven by ticks, against
//      curl fetching the same 1,000 URLs in one process (with and without connection reuse).
// A plain timing program rather than Google Benchmark: each side runs a fixed amount of work a
// few times and the best run counts. Build the release flavour to measure:
//   bash scripts/build.sh release && build/release/bench/network_bench [--size-mib N] [--runs N]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "runtime/js_mod.h"
#include "sdk/program.h"
#include "simhost/devices.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// Starts the peak (VmHWM) again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Engine {
 public:
  Engine() : devices_({&null_}) {
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    engine = std::make_unique<JSScript::JSMod>();
    engine->init();
  }
  std::string eval(const std::string& source) {
    JSContext* ctx = engine->context;
    JSValue v = JS_Eval(ctx, source.c_str(), source.size(), "<bench>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(v)) v = JS_GetException(ctx);
    const char* s = JS_ToCString(ctx, v);
    std::string out = s ? s : "";
    if (s) JS_FreeCString(ctx, s);
    JS_FreeValue(ctx, v);
    return out;
  }
  // Ticks until the condition holds; sleep_us between ticks (0: spin, as fast as ticks go).
  void run_until(const std::string& condition, int sleep_us) {
    while (eval(condition) != "true") {
      engine->tick();
      if (sleep_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
    }
  }
  simhost::NullDevice null_;
  simhost::ScopedDefaultDevices devices_;
  std::unique_ptr<JSScript::JSMod> engine;
};

double run_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 1024;
  int runs = 3;
  int requests = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--requests") requests = std::atoi(argv[i + 1]);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(size_mib) << 20;

  static char slice[64 * 1024];
  std::fill(std::begin(slice), std::end(slice), 'x');
  httplib::Server server;
  server.Get("/big", [size](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(size, "application/octet-stream",
                           [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             (void)offset;
                             return sink.write(slice, std::min(length, sizeof slice));
                           });
  });
  server.Get("/small", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  char pattern[] = "/tmp/ostrel-net-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  Engine e;
  e.eval("globalThis.base = '" + base + "'; globalThis.dir = '" + dir.string() + "'");

  // 1. The big download.
  double best_ours = 1e9, best_curl = 1e9;
  long idle_kib = 0, worst_over_idle_kib = 0;
  for (int run = 0; run < runs; ++run) {
    fs::remove(dir / "ours.bin");
    idle_kib = status_kib("VmRSS");
    reset_peak();
    const auto start = Clock::now();
    e.eval("globalThis.done = undefined; downloadFile(base + '/big', dir + '/ours.bin').then(r => done = r)");
    e.run_until("done !== undefined", 1000);
    best_ours = std::min(best_ours, seconds_since(start));
    worst_over_idle_kib = std::max(worst_over_idle_kib, status_kib("VmHWM") - idle_kib);
    if (e.eval("done.ok && done.bytesWritten === " + std::to_string(size)) != "true")
      std::fprintf(stderr, "download failed: %s\n", e.eval("JSON.stringify(done)").c_str());
    fs::remove(dir / "ours.bin");
    fs::remove(dir / "curl.bin");
    best_curl = std::min(best_curl, run_command("curl -s -o '" + (dir / "curl.bin").string() + "' '" + base + "/big'"));
    fs::remove(dir / "curl.bin");
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("download %zu MiB (best of %d)\n", size_mib, runs);
  std::printf("  downloadFile   %8.1f MiB/s  (%.2f s)\n", mib / best_ours, best_ours);
  std::printf("  curl -o        %8.1f MiB/s  (%.2f s)\n", mib / best_curl, best_curl);
  std::printf("  ratio          %8.1f %%     (goal: at least 80 %%)\n", 100.0 * best_curl / best_ours);
  std::printf("  peak RSS       %8.1f MiB above idle (%.1f MiB idle; goal: at most 16 MiB above)\n",
              worst_over_idle_kib / 1024.0, idle_kib / 1024.0);

  // 2. Sequential small requests.
  double best_fetch = 1e9, best_sync = 1e9, best_curl_reuse = 1e9, best_curl_close = 1e9;
  const std::string n = std::to_string(requests);
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    e.eval("globalThis.left = -1; (async () => { let i = 0; for (; i < " + n +
           "; ++i) { const r = await fetch(base + '/small?i=' + i); if (r.body !== 'ok') break; } left = " + n +
           " - i; })()");
    e.run_until("left === 0", 0);
    best_fetch = std::min(best_fetch, seconds_since(start));
    start = Clock::now();
    e.eval("for (let i = 0; i < " + n + "; ++i) fetchSync(base + '/small?i=' + i)");
    best_sync = std::min(best_sync, seconds_since(start));
    best_curl_reuse =
        std::min(best_curl_reuse, run_command("curl -s '" + base + "/small?i=[1-" + n + "]' > /dev/null"));
    best_curl_close = std::min(best_curl_close, run_command("curl -s -H 'Connection: close' '" + base + "/small?i=[1-" +
                                                            n + "]' > /dev/null"));
  }
  std::printf("%d sequential small requests (best of %d)\n", requests, runs);
  std::printf("  await fetch (ticks)        %8.0f req/s\n", requests / best_fetch);
  std::printf("  fetchSync                  %8.0f req/s\n", requests / best_sync);
  std::printf("  curl, one connection       %8.0f req/s\n", requests / best_curl_reuse);
  std::printf("  curl, Connection: close    %8.0f req/s\n", requests / best_curl_close);

  e.engine.reset();
  server.stop();
  listener.join();
  fs::remove_all(dir);
  return 0;
}
