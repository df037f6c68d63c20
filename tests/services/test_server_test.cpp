// The tests' own servers, seen from a plain socket client: what goes over the wire is what the
// network tests mean it to be, on every system they run on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "services/hostile_server.h"
#include "services/local_servers.h"
#include "support/sockets.h"

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LocalServer;
using testsupport::RawServer;
using testsupport::Socket;
namespace sockets = testsupport::sockets;

namespace {

// Sends the bytes, then reads until the server closes the connection.
std::string exchange(int port, const std::string& bytes) {
  const Socket s = sockets::connect_loopback(port);
  // A refused connection gets a text of its own, so a failed comparison shows it apart from a
  // server that closed without replying.
  if (s == testsupport::kNoSocket) return "<refused>";
  sockets::send_all(s, bytes);
  std::string out;
  char buffer[4096];
  // Zero and negative results both end the loop, so a broken connection returns whatever had
  // arrived. There is no deadline here: the exchange must be one after which the server closes, or
  // this blocks.
  for (long n; (n = sockets::receive_some(s, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  sockets::close_socket(s);
  return out;
}

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

class TestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server;
    s.Get("/text", [](const HttpRequest& q, HttpResponse& r) {
      // Cutting the path's length off the target leaves the query with its question mark:
      // "/text?a=1" gives "?a=1".
      r.set_content("query " + q.target.substr(q.path.size()), "text/plain");
    });
    s.route("POST", "/echo", [](const HttpRequest& q, HttpResponse& r) {
      r.status = 201;
      // The lookups use a different letter case from the request in the first test (X-One, x-two),
      // so "one+two" comes back only if header names match regardless of case.
      r.set_header("X-Seen", q.get_header_value("x-one") + (q.has_header("X-Two") ? "+two" : ""));
      r.set_content(q.body, "application/octet-stream");
    });
    s.Get("/item/(.*)", [](const HttpRequest& q, HttpResponse& r) { r.set_content(q.matches[1], "text/plain"); });
    s.Get("/chunked", [](const HttpRequest&, HttpResponse& r) {
      // Called again with the offset reached so far: 0 writes 3 bytes, 3 writes 14, and 17 is past
      // the limit of 6 and ends the body.
      r.set_chunked_content_provider("text/event-stream", [](std::size_t offset, testsupport::BodySink& sink) {
        if (offset >= 6) {
          sink.done();
          return true;
        }
        return sink.write(offset == 0 ? "abc" : "defghijklmnopq", offset == 0 ? 3 : 14);
      });
    });
    s.Get("/sized", [](const HttpRequest&, HttpResponse& r) {
      r.set_content_provider(10, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, testsupport::BodySink& sink) {
                               const std::string digits = "0123456789";
                               // Hands out at most 4 bytes a call, so the 10-byte body needs
                               // several calls, at offsets 0, 4 and 8.
                               return sink.write(digits.data() + offset, std::min<std::size_t>(length, 4));
                             });
    });
    server.start();
  }

  LocalServer server;
};

}  // namespace

TEST_F(TestServer, AnswersWholeBodiesOnOneConnectionUntilTheClientAsksToClose) {
  // Both requests go out in one send, so the server must keep the bytes after the first head for
  // the second request.
  EXPECT_EQ(exchange(server.port(),
                     "GET /text?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"
                     "POST /echo HTTP/1.1\r\nX-One: one\r\nx-two: 2\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                     "hello"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nquery ?a=1"
            "HTTP/1.1 201 Created\r\nX-Seen: one+two\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
}

TEST_F(TestServer, RoutesByMethodAndWholePathWithTheGroupsOfThePattern) {
  EXPECT_EQ(exchange(server.port(), "GET /item/a7 HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\na7");
  // The first path is registered for POST only; the second merely begins with a registered path.
  for (const char* request :
       {"GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n", "GET /text/more HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(server.port(), request),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

TEST_F(TestServer, WritesProvidedBodiesChunkedOrToTheirLength) {
  // The 14-byte piece has the size line "e" because chunk sizes are hexadecimal.
  EXPECT_EQ(exchange(server.port(), "GET /chunked HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: "
            "close\r\n\r\n3\r\nabc\r\ne\r\ndefghijklmnopq\r\n0\r\n\r\n");
  EXPECT_EQ(exchange(server.port(), "GET /sized HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\nConnection: "
            "close\r\n\r\n0123456789");
}

TEST_F(TestServer, StoppingEndsConnectionsThatWaitForARequest) {
  const Socket idle = sockets::connect_loopback(server.port());
  ASSERT_NE(idle, testsupport::kNoSocket);
  ASSERT_TRUE(sockets::send_all(idle, "GET /text HTTP/1.1\r\n\r\n"));
  char buffer[256];
  // Receiving part of a reply proves the connection was accepted and served before the stop.
  ASSERT_GT(sockets::receive_some(idle, buffer, sizeof buffer), 0);
  server.stop();
  long n;
  // Drains what is left of the reply. A connection that stayed open would block here, so getting
  // past the loop is the real check.
  while ((n = sockets::receive_some(idle, buffer, sizeof buffer)) > 0) {
  }
  EXPECT_LE(n, 0);
  sockets::close_socket(idle);
}

TEST(RawTestServer, HandsOverTheRequestHeadAndSeesTheClientGo) {
  // Declared before the server, the promises outlive its thread, which the server's destructor
  // joins.
  std::promise<std::string> head;
  std::promise<bool> closed;
  RawServer server([&](Socket fd, const std::string& request) {
    head.set_value(request);
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\n");
    // Waits until the client has gone (at most a minute: a failure, not a hang).
    bool open = true;
    for (int i = 0; i < 600 && open; ++i) open = sockets::wait_unless_closed(fd, 100);
    closed.set_value(!open);
  });
  const Socket s = sockets::connect_loopback(port_of(server.url("")));
  ASSERT_NE(s, testsupport::kNoSocket);
  ASSERT_TRUE(sockets::send_all(s, "GET /x HTTP/1.1\r\nHost: y\r\n\r\n"));
  EXPECT_EQ(head.get_future().get(), "GET /x HTTP/1.1\r\nHost: y\r\n\r\n");
  char buffer[64];
  // The status line is 15 characters plus CR LF. It arrives while the reply function is still
  // running.
  EXPECT_EQ(sockets::receive_some(s, buffer, sizeof buffer), 17);
  // Must come before the wait on closed, since the reply function is watching for this close.
  sockets::close_socket(s);
  EXPECT_TRUE(closed.get_future().get());
}

TEST(RawTestServer, TheHostileServerAnswersOkAndChunksBigBodies) {
  testsupport::HostileServer server;
  EXPECT_EQ(exchange(port_of(server.url("")), "GET /ok HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string big = exchange(port_of(server.url("")), "GET /big/70000 HTTP/1.1\r\n\r\n");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Stops the test on a mismatch, because taking the rest of a shorter reply below would throw.
  ASSERT_EQ(big.substr(0, head.size()), head);
  std::string piece(64 * 1024, 'a');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
  // The second chunk holds 70000 - 65536 = 4464 bytes and starts at 'a' again, as the pattern
  // restarts with each chunk.
  EXPECT_EQ(big.substr(head.size()), testsupport::HostileServer::chunk(piece) +
                                         testsupport::HostileServer::chunk(piece.substr(0, 70000 - piece.size())) +
                                         "0\r\n\r\n");
  EXPECT_EQ(server.accepted(), 2);
}
