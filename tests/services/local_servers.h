#pragma once
// Real servers on 127.0.0.1 inside the test process: an HTTP server (support/http_server.h) for
// well-formed exchanges, and a raw TCP server whose replies the test writes byte by byte, for the
// misbehaving ones (stalls, broken connections, endless heads, bad chunk framing).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/sockets.h"

namespace testsupport {

// An HTTP server on an ephemeral port of 127.0.0.1; routes are added before start().
class LocalServer {
 public:
  ~LocalServer() { stop(); }

  void start() {
    if (!server.start()) throw std::runtime_error("no port on 127.0.0.1 for the test server");
  }
  void stop() { server.stop(); }
  int port() const { return server.port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  HttpServer server;
};

// A thread-safe queue the test fills and a server thread drains.
class Script {
 public:
  void push(std::optional<std::string> step) {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    wake_.notify_all();
  }
  // The next step; nullopt means "close the connection". Waits at most the timeout, then closes.
  std::optional<std::string> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, timeout, [this] { return !steps_.empty(); })) return std::nullopt;
    auto step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::optional<std::string>> steps_;
};

// Accepts connections one at a time (or, when concurrent, each on a thread of its own); for each,
// reads the request head, then hands the socket to the reply function. The socket is closed when
// that returns. Stopping shuts every open connection down, so replies blocked on one end.
class RawServer {
 public:
  using Reply = std::function<void(Socket fd, const std::string& request)>;

  explicit RawServer(Reply reply, bool concurrent = false) : reply_(std::move(reply)), concurrent_(concurrent) {
    listener_ = sockets::listen_loopback(port_, 8);
    if (listener_ == kNoSocket) throw std::runtime_error("no port on 127.0.0.1 for the test server");
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    sockets::shutdown_both(listener_);
    sockets::close_socket(listener_);
    thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      for (Socket fd : open_) sockets::shutdown_both(fd);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool stopping() const { return stopping_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

  // Writes everything; false once the peer has gone.
  static bool send_all(Socket fd, std::string_view bytes) { return sockets::send_all(fd, bytes); }

 private:
  void serve() {
    while (!stopping_) {
      const Socket fd = sockets::accept_connection(listener_);
      if (fd == kNoSocket) return;
      ++accepted_;
      if (!concurrent_) {
        answer(fd);
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        sockets::close_socket(fd);
        return;
      }
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { answer(fd); });
    }
  }
  void answer(Socket fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      // In slices: under Wine, shutting the socket down does not wake a receive already waiting.
      if (!sockets::wait_readable(fd, 50)) {
        if (stopping_) break;
        continue;
      }
      const long n = sockets::receive_some(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    reply_(fd, request);
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    sockets::close_socket(fd);
  }

  Reply reply_;
  bool concurrent_ = false;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Socket> open_;
  std::vector<std::thread> connections_;
};

}  // namespace testsupport
