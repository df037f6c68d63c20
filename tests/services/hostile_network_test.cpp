// Requests against a server that drips, hangs or never ends, from scripts that queue without
// measure: stopping the engine ends every transfer at once, synchronous calls keep their
// deadline, open streams hold up nothing else, and what is kept outside the runtime stays bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/hostile_server.h"
#include "services/network_fixture.h"
#include "support/process_memory.h"

using testsupport::HostileServer;
using testsupport::NetworkFixture;
using testsupport::worker_threads;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class HostileNetwork : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    // These ticks carry far more network work than a game's, slower still under the sanitizers:
    // a budget long enough that the tick's deadline never cuts a script's job short.
    engine->budget.job_time_budget_ms = 1000.0;
    eval("globalThis.url = p => '" + server.url("") + "' + p; globalThis.dir = '" + dir.path().generic_string() + "';" +
         "globalThis.events = {headers: {Accept: 'text/event-stream'}}");
  }

  // Ticks, collecting garbage as the game's allocations would, until the condition holds.
  bool run_until_collected(const std::string& condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = Clock::now() + deadline;
    for (;;) {
      engine->tick();
      JS_RunGC(engine->runtime);
      if (eval(condition) == "true") return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::size_t streams_kept() {
    JSScript::MutexLock lock(engine->fetch_worker.mutex);
    return engine->fetch_worker.streams.size();
  }

  HostileServer server;
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(HostileNetwork, StoppingEndsEveryTransferAtOnceSettlesNothingMoreAndLeavesNothingBehind) {
  // A dozen of every kind, each against an endpoint that would keep it going for long.
  eval(R"(
    for (let i = 0; i < 12; ++i) {
      fetch(url('/drip'));
      fetch(url('/drip-head'));
      fetch(url('/hang'), {method: 'POST', body: 'x'.repeat(1 << 20)});
      fetch(url('/events'), events).then(r => {
        const reader = r.body.getReader();
        const pump = () => reader.read().then(pump);
        pump();
      });
      fetch(url('/drip-chunk'), events).then(r => r.body.getReader().read());
      downloadFile(url('/drip'), dir + '/d' + i + '.bin');
    }
  )");
  // Every place the fetch worker has is taken, and a download runs.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (server.accepted() < static_cast<int>(JSScript::kMaxActiveFetches) + 1 && Clock::now() < deadline)
    tick_for(std::chrono::milliseconds(20));
  ASSERT_GE(server.accepted(), static_cast<int>(JSScript::kMaxActiveFetches) + 1);
  tick_for(std::chrono::milliseconds(300));
  ASSERT_EQ(worker_threads(), 2);

  const auto began = Clock::now();
  engine->fetch_worker.stop_and_join();
  engine->download_worker.stop_and_join();
  {
    // Only what arrived before the stop waits to be settled: the ended transfers posted nothing.
    JSScript::MutexLock lock(engine->fetch_worker.mutex);
    for (const auto& result : engine->fetch_worker.results)
      EXPECT_TRUE(result.kind == JSScript::FetchResultKind::Headers || result.kind == JSScript::FetchResultKind::Chunk)
          << "result of kind " << static_cast<int>(result.kind) << " for request " << result.id;
  }
  {
    std::lock_guard lock(engine->download_worker.mutex);
    EXPECT_TRUE(engine->download_worker.results.empty());
  }
  engine->stop();
  // Far more than the stop takes (network_bench measures it), far less than the server's patience.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(worker_threads(), 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(HostileNetwork, SynchronousCallsEndAtTheirDeadlineWithTheTextOfTheStepTheyWereIn) {
  engine->fetch_worker.sync_deadline_ms = 1500;
  eval("globalThis.big = 'x'.repeat(32 << 20)");  // more than the connection takes unread
  struct Case {
    const char* path;
    const char* options;
    const char* error;
  };
  const Case cases[] = {
      {"/drip-head", "undefined", "WinHttpReceiveResponse failed"},
      {"/drip", "undefined", "WinHttpReadData failed"},
      {"/drip-chunk", "undefined", "WinHttpReadData failed"},
      {"/hang", "{method: 'POST', body: big}", "WinHttpSendRequest failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto began = Clock::now();
    EXPECT_EQ(eval(std::string("try { fetchSync(url('") + c.path + "'), " + c.options +
                   "); 'returned' } catch (e) { e.name + ': ' + e.message }"),
              std::string("InternalError: ") + c.error);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(8));
  }
  // Downloads take timeoutMs as their deadline (they send no body).
  for (const Case& c : cases) {
    if (std::string(c.options) != "undefined") continue;
    SCOPED_TRACE(c.path);
    const auto began = Clock::now();
    EXPECT_EQ(eval(std::string("downloadFileSync(url('") + c.path + "'), dir + '/f.bin', {timeoutMs: 1500}).error"),
              c.error);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(8));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST_F(HostileNetwork, OpenStreamsHoldUpNoOtherRequestAndEachStreamKeepsItsOwnOrder) {
  // More endless streams than may run at once; each is read until it has five events, then let go.
  eval(R"(
    globalThis.texts = [];
    for (let i = 0; i < 30; ++i)
      (async () => {
        const reader = (await fetch(url('/events'), events)).body.getReader();
        const decoder = new TextDecoder();
        let text = '';
        while (text.length < 45) text += decoder.decode((await reader.read()).value);
        texts.push(text);
      })();
    globalThis.expected = Array.from({length: 200}, (_, i) => 'data: ' + i + '\n\n').join('');
  )");
  ASSERT_TRUE(run_until("texts.length >= 1"));
  start("ok", "fetch(url('/ok')).then(r => r.body)");
  EXPECT_EQ(outcome("ok"), "resolved: ok");
  // Streams let go are ended, which makes room for those that waited.
  ASSERT_TRUE(run_until_collected("texts.length === 30")) << eval("texts.length");
  EXPECT_EQ(eval("texts.filter(t => !expected.startsWith(t)).length"), "0") << eval("texts.join('|')");
  ASSERT_TRUE(run_until_collected("true"));
  EXPECT_EQ(streams_kept(), 0u);
}

TEST_F(HostileNetwork, AStreamRunsNoFurtherAheadOfItsReaderThanItsWindowAndGoesOnceReadToTheEnd) {
  eval("fetch(url('/big/50000000'), events).then(r => { globalThis.reader = r.body.getReader(); })");
  ASSERT_TRUE(run_until("globalThis.reader !== undefined"));
  {
    // The server would send it all at once; nobody reads for a while.
    const testsupport::PeakGrowth peak;
    tick_for(std::chrono::milliseconds(1500));
    EXPECT_LT(peak.kib(), 16 * 1024);
  }
  eval(R"(globalThis.total = 0; globalThis.ended = false;
    (async () => {
      for (;;) {
        const x = await reader.read();
        if (x.done) break;
        total += x.value.length;
      }
      ended = true;
      delete globalThis.reader;
    })())");
  ASSERT_TRUE(run_until("ended", std::chrono::seconds(120)));
  EXPECT_EQ(eval("total"), "50000000");
  // Nothing can read the stream any more: what was kept for it goes.
  ASSERT_TRUE(run_until_collected("true"));
  EXPECT_EQ(streams_kept(), 0u);
}

TEST_F(HostileNetwork, WholeBodiesLargerTogetherThanWhatMayBeHeldAllArrive) {
  start("all",
        "Promise.all([1, 2, 3].map(() => fetch(url('/big/24000000')).then(r => r.body.length))).then(v => v.join())");
  EXPECT_EQ(outcome("all", std::chrono::seconds(120)), "resolved: 24000000,24000000,24000000");
}

// The oldest request drips: the bodies beside it that are larger together than what may be held
// still all arrive (or fail at the body limit), one after another, while it drips on; they do not
// wait for it to end (the server gives up on it after 40 s).
TEST_F(HostileNetwork, ASlowRequestHoldsUpNoLargeBodyBesideIt) {
  start("slow", "fetch(url('/drip')).then(r => 'arrived')");
  start("all",
        "Promise.all([32000000, 32000000, 70000000].map(n => fetch(url('/big/' + n)).then("
        "  r => String(r.body.length), e => 'failed'))).then(v => v.join())");
  EXPECT_EQ(outcome("all", std::chrono::seconds(120)), "resolved: 32000000,32000000,failed");
  EXPECT_EQ(eval("out['slow'] === undefined"), "true") << "the large bodies waited for the slow request to end";
}

TEST_F(HostileNetwork, WhatMayWaitIsBoundedAndARequestBeyondItIsRefusedWithNothingQueued) {
  const std::string refused = " refused: too many requests waiting (at most 4096 requests and 134217728 bytes)";
  eval("for (let i = 0; i < 4096; ++i) { fetch(url('/hang')); downloadFile(url('/hang'), dir + '/h'); }");
  EXPECT_EQ(eval("try { fetch(url('/ok')); 'queued' } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: fetch" + refused);
  EXPECT_EQ(eval("try { downloadFile(url('/ok'), dir + '/ok'); 'queued' } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: downloadFile" + refused);
  {
    JSScript::MutexLock lock(engine->fetch_worker.mutex);
    EXPECT_EQ(engine->fetch_worker.pending.size(), 4096u);
    EXPECT_EQ(engine->fetch_worker.next_id, 4097u);
  }
  std::lock_guard lock(engine->download_worker.mutex);
  EXPECT_EQ(engine->download_worker.pending.size(), 4096u);
}

TEST_F(HostileNetwork, BodiesWaitingToBeSentAreBoundedInBytes) {
  eval("globalThis.big = 'x'.repeat(30 << 20)");
  EXPECT_EQ(eval("for (let i = 0; i < 4; ++i) fetch(url('/hang'), {method: 'POST', body: big}); 'queued'"), "queued");
  EXPECT_EQ(
      eval(
          "try { fetch(url('/hang'), {method: 'POST', body: big}); 'queued' } catch (e) { e.name + ': ' + e.message }"),
      "InternalError: fetch refused: too many requests waiting (at most 4096 requests and 134217728 bytes)");
  // A small request still fits.
  start("ok", "fetch(url('/ok')).then(r => r.body)");
  EXPECT_EQ(outcome("ok"), "resolved: ok");
  std::lock_guard lock(engine->fetch_worker.mutex);
  EXPECT_EQ(engine->fetch_worker.next_id, 6u);
}
