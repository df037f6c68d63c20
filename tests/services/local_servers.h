#pragma once
// Real servers on 127.0.0.1 inside the test process: an HTTP server (cpp-httplib) for well-formed
// exchanges, and a raw TCP server whose replies the test writes byte by byte, for the
// misbehaving ones (stalls, broken connections, endless heads, bad chunk framing).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace testsupport {

// An httplib server on an ephemeral port of 127.0.0.1; routes are added before start().
template <class ServerType = httplib::Server>
class BasicLocalServer {
 public:
  template <class... Args>
  explicit BasicLocalServer(Args&&... args) : server(std::forward<Args>(args)...) {}
  ~BasicLocalServer() { stop(); }

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() is only heard once the accept loop runs.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!thread_.joinable()) return;
    server.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return std::string(scheme_) + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_scheme(const char* scheme) { scheme_ = scheme; }

  ServerType server;

 private:
  std::thread thread_;
  int port_ = 0;
  const char* scheme_ = "http";
};
using LocalServer = BasicLocalServer<>;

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
  using Reply = std::function<void(int fd, const std::string& request)>;

  explicit RawServer(Reply reply, bool concurrent = false) : reply_(std::move(reply)), concurrent_(concurrent) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool stopping() const { return stopping_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

  // Writes everything; false once the peer has gone.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      if (!concurrent_) {
        answer(fd);
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { answer(fd); });
    }
  }
  void answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    reply_(fd, request);
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  Reply reply_;
  bool concurrent_ = false;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
};

}  // namespace testsupport
