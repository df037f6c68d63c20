#pragma once
// A server on 127.0.0.1 that misbehaves slowly, many connections at once, each for as long as the
// client stays (at most kPatience, so that a client that never gives up still ends):
//   /ok              a two-byte answer at once
//   /drip            a 1,000,000-byte body, one byte every 100 ms
//   /drip-head       a response head that never ends, one byte every 100 ms
//   /drip-chunk      a chunked body whose second chunk arrives one byte every 100 ms
//   /hang            reads the request head, then says and reads nothing
//   /events          an endless event stream: "data: N\n\n" every 50 ms, N counting from 0
//   /big/N           a chunked body of N bytes ("abc...z" repeated) as fast as it is taken
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "services/local_servers.h"

namespace testsupport {

class HostileServer {
 public:
  static constexpr std::chrono::seconds kPatience{40};

  std::string url(const std::string& path) const { return server_.url(path); }
  int accepted() const { return server_.accepted(); }

  static std::string chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
  }

 private:
  using Clock = std::chrono::steady_clock;

  void reply(Socket fd, const std::string& request) {
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    const auto give_up = Clock::now() + kPatience;
    auto patient = [&] { return !server_.stopping() && Clock::now() < give_up; };
    if (path == "/ok") {
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    } else if (path == "/drip") {
      if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
      while (patient() && pause_ms(fd, 100) && RawServer::send_all(fd, "x")) {
      }
    } else if (path == "/drip-head") {
      if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
      while (patient() && pause_ms(fd, 100) && RawServer::send_all(fd, "s")) {
      }
    } else if (path == "/drip-chunk") {
      if (!RawServer::send_all(fd,
                               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("hello") + "100000\r\n"))
        return;
      while (patient() && pause_ms(fd, 100) && RawServer::send_all(fd, "c")) {
      }
    } else if (path == "/hang") {
      while (patient() && pause_ms(fd, 100)) {
      }
    } else if (path == "/events") {
      if (!RawServer::send_all(fd,
                               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"))
        return;
      for (int n = 0; patient() && RawServer::send_all(fd, chunk("data: " + std::to_string(n) + "\n\n")); ++n)
        if (!pause_ms(fd, 50)) return;
    } else if (path.rfind("/big/", 0) == 0) {
      std::size_t left = std::stoull(path.substr(5));
      if (!RawServer::send_all(fd,
                               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"))
        return;
      // One chunk made once and sent again and again: the server allocates nothing per chunk, so
      // what this process holds is what the client keeps.
      std::string piece(64 * 1024, 'a');
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
      const std::string whole = chunk(piece);
      for (; left >= piece.size() && !server_.stopping(); left -= piece.size())
        if (!RawServer::send_all(fd, whole)) return;
      if (left > 0 && !RawServer::send_all(fd, chunk(piece.substr(0, left)))) return;
      RawServer::send_all(fd, "0\r\n\r\n");
    } else {
      RawServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
  }

  // Waits ms; false once the client has closed its end. What the client sends meanwhile (a body
  // nobody asked for) is left unread (on Windows a close behind such bytes goes unseen: the
  // connection then lasts until the client's patience or the server's ends).
  static bool pause_ms(Socket fd, int ms) { return sockets::wait_unless_closed(fd, ms); }

  RawServer server_{[this](Socket fd, const std::string& request) { reply(fd, request); }, true};
};

}  // namespace testsupport
