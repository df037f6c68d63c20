// Streamed responses: an event-stream body read chunk by chunk as the server writes it, coalesced
// chunks, waiting reads, the end, a connection broken after the head, text() in progress.
#include <gtest/gtest.h>

#include "services/local_servers.h"
#include "services/network_fixture.h"
#include "support/wine.h"

using testsupport::NetworkFixture;
using testsupport::RawServer;
using testsupport::Script;
using testsupport::Socket;

namespace {

std::string chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

class Streams : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    eval("globalThis.url = '" + server.url("/events") + "'");
  }

  // Ticks until the engine has received exactly `bytes` bytes of stream `id`, or the deadline.
  bool wait_received(std::uint64_t id, std::size_t bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      engine->tick();
      {
        std::lock_guard lock(engine->fetch_worker.mutex);
        auto it = engine->fetch_worker.streams.find(id);
        if (it != engine->fetch_worker.streams.end() && it->second.received.size() == bytes) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool wait_done(std::uint64_t id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      engine->tick();
      {
        std::lock_guard lock(engine->fetch_worker.mutex);
        auto it = engine->fetch_worker.streams.find(id);
        if (it != engine->fetch_worker.streams.end() && it->second.done) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void open_stream(const std::string& name) {
    start(name, "fetch(url, {headers: {Accept: 'text/event-stream'}}).then(r => { globalThis." + name +
                    " = r; globalThis." + name + "_reader = r.body.getReader(); return describe(r); })");
  }

  // Wine's WinHTTP completes a read that reaches the end of a chunk only once the next chunk's size
  // line has arrived, so there a chunked stream comes out one piece late. Under Wine the stream is
  // therefore a body that ends with the connection (as an HTTP/1.0 server sends one), which the
  // engine reads the same way.
  const bool chunked = !testsupport::under_wine();

  Script script;
  RawServer server{[this](Socket fd, const std::string&) {
    if (!RawServer::send_all(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n") +
                                     (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n")))
      return;
    for (;;) {
      auto step = script.pop(std::chrono::seconds(20));
      if (!step) return;  // the connection breaks off
      if (*step == "<end>") {
        if (chunked) RawServer::send_all(fd, "0\r\n\r\n");
        return;
      }
      if (!RawServer::send_all(fd, chunked ? chunk(*step) : *step)) return;
    }
  }};
};

}  // namespace

TEST_F(Streams, AnEventStreamIsReadChunkByChunkAsItArrives) {
  open_stream("s");
  EXPECT_EQ(outcome("s"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");

  // A read made before any chunk waits for the next one and gets it alone.
  start("r1", "s_reader.read()");
  tick_for(std::chrono::milliseconds(50));
  EXPECT_EQ(eval("out.r1"), "undefined");
  script.push("data: 1\n\n");
  EXPECT_EQ(outcome("r1"), "resolved: done=false value=bytes[data: 1\n\n]");

  // Two chunks that arrive before a read come out of it together; the next read waits.
  script.push("A");
  ASSERT_TRUE(wait_received(1, 10));
  script.push("BC");
  ASSERT_TRUE(wait_received(1, 12));
  start("r2", "s_reader.read()");
  EXPECT_EQ(outcome("r2"), "resolved: done=false value=bytes[ABC]");
  start("r3", "s_reader.read()");
  tick_for(std::chrono::milliseconds(50));
  EXPECT_EQ(eval("out.r3"), "undefined");

  // text() while the stream goes on gives what has arrived so far.
  start("text", "s.text()");
  EXPECT_EQ(outcome("text"), "resolved: data: 1\n\nABC");

  script.push("D");
  EXPECT_EQ(outcome("r3"), "resolved: done=false value=bytes[D]");

  script.push("<end>");
  ASSERT_TRUE(wait_done(1));
  start("r4", "s_reader.read()");
  EXPECT_EQ(outcome("r4"), "resolved: done=true value=undefined");
  start("r5", "s_reader.read()");
  EXPECT_EQ(outcome("r5"), "resolved: done=true value=undefined");
  start("all", "s.text()");
  EXPECT_EQ(outcome("all"), "resolved: data: 1\n\nABCD");
}

TEST_F(Streams, ReadsWaitingAtTheEndResolveAsDone) {
  open_stream("s");
  ASSERT_EQ(outcome("s"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");
  start("a", "s_reader.read()");
  start("b", "s_reader.read()");
  tick_for(std::chrono::milliseconds(30));
  script.push("<end>");
  EXPECT_EQ(outcome("a"), "resolved: done=true value=undefined");
  EXPECT_EQ(outcome("b"), "resolved: done=true value=undefined");
}

TEST_F(Streams, AConnectionBrokenAfterTheHeadRejectsWaitingAndLaterReads) {
  if (!chunked) GTEST_SKIP() << "Wine ends a chunked body that breaks off as if it had ended";
  open_stream("s");
  ASSERT_EQ(outcome("s"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");
  start("waiting", "s_reader.read()");
  tick_for(std::chrono::milliseconds(30));
  script.push(std::nullopt);
  EXPECT_EQ(outcome("waiting"), "rejected: WinHttpReadData failed");
  start("later", "s_reader.read()");
  EXPECT_EQ(outcome("later"), "rejected: WinHttpReadData failed");

  // Bytes left unread do not matter once the request failed.
  open_stream("t");
  ASSERT_EQ(outcome("t"), "resolved: ok=true status=200 statusText=OK body={__fetchId=2}");
  script.push("unread");
  ASSERT_TRUE(wait_received(2, 6));
  script.push(std::nullopt);
  ASSERT_TRUE(wait_done(2));
  start("after", "t_reader.read()");
  EXPECT_EQ(outcome("after"), "rejected: WinHttpReadData failed");
  start("text", "t.text()");
  EXPECT_EQ(outcome("text"), "resolved: unread");
}

TEST_F(Streams, JsonOnAStreamedBodyParsesWhatArrivedAndThrowsAtOnceOnBadJson) {
  open_stream("s");
  ASSERT_EQ(outcome("s"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");
  script.push("{\"n\": ");
  ASSERT_TRUE(wait_received(1, 6));
  EXPECT_EQ(eval("try { s.json(); 'returned' } catch (e) { e.name }"), "SyntaxError");
  script.push("5}");
  ASSERT_TRUE(wait_received(1, 8));
  start("json", "s.json().then(v => v.n)");
  EXPECT_EQ(outcome("json"), "resolved: 5");
  script.push("<end>");
}

TEST_F(Streams, ReaderMisuseGivesTheDocumentedErrors) {
  struct Case {
    const char* call;
    const char* expected;
  };
  open_stream("s");
  ASSERT_EQ(outcome("s"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");
  const Case cases[] = {
      {"s.body.getReader.call({})", "TypeError: ReadableStream.getReader called on an invalid fetch body"},
      {"s.body.getReader.call({__fetchId: null})",
       "TypeError: ReadableStream.getReader called on an invalid fetch body"},
      {"s.body.getReader.call({__fetchId: Symbol()})",
       "TypeError: ReadableStream.getReader called on an invalid fetch body"},
      {"s_reader.read.call({})", "TypeError: ReadableStream reader is missing fetch id"},
      {"s_reader.read.call({__fetchId: undefined})", "TypeError: ReadableStream reader is missing fetch id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(eval(std::string("try { ") + c.call + "; 'no throw' } catch (e) { e.name + ': ' + e.message }"),
              c.expected);
  }
  start("missing", "s_reader.read.call({__fetchId: 999})");
  EXPECT_EQ(outcome("missing"), "rejected: fetch stream not found");
  EXPECT_EQ(eval("s.body.getReader().__fetchId + ',' + Object.keys(s.body.getReader()).join()"), "1,__fetchId,read");
  script.push("<end>");
}

TEST_F(Streams, TheAcceptHeaderAndTheEventStreamTypeMayBeInDifferentLines) {
  open_stream("plain");  // the first connection goes to the scripted server
  script.push("<end>");
  ASSERT_EQ(outcome("plain"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");
  start("split", "fetch(url, {headers: {'X-Kind': 'text/event-stream', accept: '*/*'}}).then(r => typeof r.body)");
  script.push("<end>");
  EXPECT_EQ(outcome("split"), "resolved: object");
  start("whole", "fetch(url, {headers: {'X-Kind': 'text/event-stream'}}).then(r => typeof r.body)");
  script.push("x");
  script.push("<end>");
  EXPECT_EQ(outcome("whole"), "resolved: string");
}

TEST_F(Streams, AStreamFailingBeforeItsHeadRejectsTheFetch) {
  start("s", "fetch('http://127.0.0.1:1/', {headers: {Accept: 'text/event-stream'}})");
  EXPECT_EQ(outcome("s"), "rejected: WinHttpSendRequest failed");
}

TEST_F(Streams, StoppingTheEngineWithAnOpenStreamAndAWaitingReadReleasesEverything) {
  open_stream("s");
  ASSERT_EQ(outcome("s"), "resolved: ok=true status=200 statusText=OK body={__fetchId=1}");
  start("waiting", "s_reader.read()");
  tick_for(std::chrono::milliseconds(20));
  engine.reset();  // the worker sees its stop flag while the stream waits, and ends the stream
  script.push(std::nullopt);
}
