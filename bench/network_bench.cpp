// Network throughput beside the curl command-line tool doing the same work in the same run,
// against one local server (the tests' HTTP server on 127.0.0.1, in this process):
//   1. a 1 GiB body saved to a file: downloadFile (worker thread, 4096-byte reads, streamed to
//      disk) against `curl -o`; with the process's peak resident memory during our download
//      against its idle level.
//   2. 1,000 sequential small requests: `await fetch(...)` in a loop, driven by ticks, against
//      curl fetching the same 1,000 URLs in one process (with and without connection reuse).
//   3. 40 event streams of 50 MB each, read to the end side by side by scripts that keep only
//      their readers: the peak resident memory above idle, beside one stream's window.
//   4. The engine's stop with a dozen requests of every kind in flight against a server that
//      drips, hangs or never ends: how long stop takes, and the worker threads and files left.
// A plain timing program rather than Google Benchmark: each side runs a fixed amount of work a
// few times and the best run counts. Build the release flavour to measure:
//   bash scripts/build.sh release && build/release/bench/network_bench [--size-mib N] [--runs N]
//   [--requests N] [--streams N] [--curl PATH]
// curl runs as a program of its own, named by its path (by default the one the build found; a
// Windows build under Wine starts the Linux one beside Wine). On Windows the peak memory figures
// count from the peak since the process started (see support/process_memory.h): the download's
// peak stays in the later figures.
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
#include <vector>

#include "engine/js_mod.h"
#include "sdk/program.h"
#include "services/hostile_server.h"
#include "simhost/host/devices.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/native_program.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::resident_kib;
using testsupport::worker_threads;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Engine {
 public:
  Engine() : devices_({&null_}) {
    VorlinProgram::get_program().set_directories(L"/nonexistent", L"/nonexistent");
    engine = std::make_unique<JSScript::JSMod>();
    engine->init();
    // Ticks here carry far more network work than a game's would: a budget long enough that the
    // tick's deadline never cuts a job short (the count of jobs per tick still bounds it). The
    // bench measures the network, not the budget.
    engine->budget.job_time_budget_ms = 1000.0;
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

constexpr const char* kServeHostile = "--serve-hostile";

// This program, for a second copy of itself.
std::string own_path(const char* argv0) {
#if defined(_WIN32)
  return argv0;
#else
  (void)argv0;
  return "/proc/self/exe";
#endif
}

// The misbehaving server in a process of its own (this program again), so that what it holds for
// 40 connections is not counted as ours. It prints its address and serves until it is killed.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& program) : process_({program, kServeHostile}) {
    if (!process_.wait_for_lines("http://", 1, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the misbehaving server did not start: %s\n", process_.text().c_str());
      std::exit(1);
    }
    base_ = process_.lines().front().text;
  }
  std::string url(const std::string& path) const { return base_ + path; }

 private:
  testsupport::ChildProcess process_;  // killed with this object
  std::string base_;
};

int serve_hostile() {
  testsupport::HostileServer server;
  std::printf("%s\n", server.url("").c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs a program to its end in the directory; how long it took.
double run_command(const std::vector<std::string>& argv, const fs::path& directory) {
  const auto start = Clock::now();
#if defined(_WIN32)
  // curl is a Linux program beside Wine, whose end only its output tells.
  std::string commands;
  for (const auto& arg : argv) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    commands += quoted + "' ";
  }
  testsupport::NativeProgram child(commands + ">/dev/null; echo \"exit status $?\"", directory);
  const bool ended = child.started() && child.wait_for_line("exit status", std::chrono::seconds(600));
  const double took = seconds_since(start);
  if (!ended || child.count("exit status 0") == 0)
    std::fprintf(stderr, "command failed: %s: %s\n", argv.front().c_str(), child.text().substr(0, 500).c_str());
  return took;
#else
  testsupport::ChildProcess child(argv, directory.string());
  if (child.wait_exit(std::chrono::seconds(600)) != 0)
    std::fprintf(stderr, "command failed: %s: %s\n", argv.front().c_str(), child.text().substr(0, 500).c_str());
  return seconds_since(start);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kServeHostile) return serve_hostile();
  const ServerProcess hostile(own_path(argv[0]));
  std::string curl = OSTREL_CURL_PROGRAM;
  std::size_t size_mib = 1024;
  int runs = 3;
  int requests = 1000;
  int streams = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--requests") requests = std::atoi(argv[i + 1]);
    if (flag == "--streams") streams = std::atoi(argv[i + 1]);
    if (flag == "--curl") curl = argv[i + 1];
  }
  const std::uint64_t size = static_cast<std::uint64_t>(size_mib) << 20;

  static char slice[64 * 1024];
  std::fill(std::begin(slice), std::end(slice), 'x');
  testsupport::HttpServer server;
  server.Get("/big", [size](const testsupport::HttpRequest&, testsupport::HttpResponse& r) {
    r.set_content_provider(size, "application/octet-stream",
                           [](std::size_t offset, std::size_t length, testsupport::BodySink& sink) {
                             (void)offset;
                             return sink.write(slice, std::min(length, sizeof slice));
                           });
  });
  server.Get("/small",
             [](const testsupport::HttpRequest&, testsupport::HttpResponse& r) { r.set_content("ok", "text/plain"); });
  if (!server.start()) {
    std::fprintf(stderr, "no port on 127.0.0.1 for the server\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  const testsupport::TempDir temp;
  const fs::path dir = temp.path();
  Engine e;
  e.eval("globalThis.base = '" + base + "'; globalThis.dir = '" + dir.generic_string() + "'");

  // 1. The big download.
  double best_ours = 1e9, best_curl = 1e9;
  long idle_kib = 0, worst_over_idle_kib = 0;
  for (int run = 0; run < runs; ++run) {
    fs::remove(dir / "ours.bin");
    idle_kib = resident_kib();
    const testsupport::PeakGrowth peak;
    const auto start = Clock::now();
    const std::string started =
        e.eval("globalThis.done = undefined; downloadFile(base + '/big', dir + '/ours.bin').then(r => done = r)");
    if (started != "[object Promise]") {
      std::fprintf(stderr, "downloadFile could not start: %s\n", started.c_str());
      return 1;
    }
    e.run_until("done !== undefined", 1000);
    best_ours = std::min(best_ours, seconds_since(start));
    worst_over_idle_kib = std::max(worst_over_idle_kib, peak.kib());
    if (e.eval("done.ok && done.bytesWritten === " + std::to_string(size)) != "true")
      std::fprintf(stderr, "download failed: %s\n", e.eval("JSON.stringify(done)").c_str());
    fs::remove(dir / "ours.bin");
    fs::remove(dir / "curl.bin");
    best_curl = std::min(best_curl, run_command({curl, "-s", "-o", "curl.bin", base + "/big"}, dir));
    fs::remove(dir / "curl.bin");
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("download %zu MiB (best of %d)\n", size_mib, runs);
  std::printf("  downloadFile   %8.1f MiB/s  (%.2f s)\n", mib / best_ours, best_ours);
  std::printf("  curl -o        %8.1f MiB/s  (%.2f s)\n", mib / best_curl, best_curl);
  std::printf("  ratio          %8.1f %%     (goal: at least 95 %%)\n", 100.0 * best_curl / best_ours);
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
    const std::string urls = base + "/small?i=[1-" + n + "]";
    best_curl_reuse = std::min(best_curl_reuse, run_command({curl, "-s", urls}, dir));
    best_curl_close = std::min(best_curl_close, run_command({curl, "-s", "-H", "Connection: close", urls}, dir));
  }
  std::printf("%d sequential small requests (best of %d)\n", requests, runs);
  std::printf("  await fetch (ticks)        %8.0f req/s\n", requests / best_fetch);
  std::printf("  fetchSync                  %8.0f req/s\n", requests / best_sync);
  std::printf("  curl, one connection       %8.0f req/s\n", requests / best_curl_reuse);
  std::printf("  curl, Connection: close    %8.0f req/s\n", requests / best_curl_close);

  // 3. Many large streams read to the end at once.
  e.eval("globalThis.hurl = p => '" + hostile.url("") + "' + p");
  const std::size_t stream_bytes = 50u * 1000 * 1000;
  double best_streams = 1e9;
  long worst_streams_kib = 0;
  for (int run = 0; run < runs; ++run) {
    const testsupport::PeakGrowth peak;
    const auto start = Clock::now();
    e.eval("globalThis.totals = []; globalThis.failures = []; for (let i = 0; i < " + std::to_string(streams) +
           "; ++i) (async () => {"
           "  const reader = (await fetch(hurl('/big/" +
           std::to_string(stream_bytes) +
           "'), {headers: {Accept: 'text/event-stream'}})).body.getReader();"
           "  let total = 0;"
           "  for (;;) { const x = await reader.read(); if (x.done) break; total += x.value.length; }"
           "  totals.push(total);"
           "})().catch(e => failures.push(String(e)))");
    e.run_until("totals.length + failures.length === " + std::to_string(streams), 1000);
    best_streams = std::min(best_streams, seconds_since(start));
    worst_streams_kib = std::max(worst_streams_kib, peak.kib());
    if (e.eval("totals.every(t => t === " + std::to_string(stream_bytes) + ")") != "true")
      std::fprintf(stderr, "a stream came short: %s %s\n", e.eval("totals.join()").c_str(),
                   e.eval("failures.join()").c_str());
  }
  const double window_mib = static_cast<double>(JSScript::kStreamWindow) / (1 << 20);
  std::printf("%d streams of %zu MB read to the end side by side (best of %d)\n", streams, stream_bytes / 1000000,
              runs);
  std::printf("  throughput     %8.1f MiB/s  (%.2f s)\n", streams * (stream_bytes / 1048576.0) / best_streams,
              best_streams);
  std::printf("  peak RSS       %8.1f MiB above idle = %.1f windows of one stream (%.0f MiB; goal: a small multiple)\n",
              worst_streams_kib / 1024.0, worst_streams_kib / 1024.0 / window_mib, window_mib);

  // 4. Stop with everything in flight, on an engine of its own.
  double worst_stop = 0;
  int threads_left = 0;
  bool files_left = false;
  const int threads_before = worker_threads();  // the first engine's
  for (int run = 0; run < runs; ++run) {
    Engine s;
    const fs::path stop_dir = dir / ("stop" + std::to_string(run));
    fs::create_directories(stop_dir);
    s.eval("globalThis.url = p => '" + hostile.url("") + "' + p; globalThis.dir = '" + stop_dir.generic_string() +
           "'; globalThis.events = {headers: {Accept: 'text/event-stream'}};"
           "for (let i = 0; i < 12; ++i) {"
           "  fetch(url('/drip')); fetch(url('/drip-head')); fetch(url('/hang'), {method: 'POST', body: 'x'.repeat(1 "
           "<< 20)});"
           "  fetch(url('/events'), events).then(r => { const reader = r.body.getReader(); const pump = () => "
           "reader.read().then(pump); pump(); });"
           "  fetch(url('/drip-chunk'), events).then(r => r.body.getReader().read());"
           "  downloadFile(url('/drip'), dir + '/d' + i + '.bin');"
           "}");
    // A second for every request that may start to be under way.
    for (int i = 0; i < 100; ++i) {
      s.engine->tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto start = Clock::now();
    s.engine->stop();
    worst_stop = std::max(worst_stop, seconds_since(start));
    threads_left = std::max(threads_left, worker_threads() - threads_before);
    files_left = files_left || !fs::is_empty(stop_dir);
  }
  std::printf("stop with 72 requests queued or in flight (worst of %d)\n", runs);
  std::printf("  stop           %8.3f s       (goal: at most 1 s)\n", worst_stop);
  std::printf("  left behind    %d worker threads, %s\n", threads_left, files_left ? "files" : "no files");

  e.engine.reset();
  server.stop();
  return 0;
}
