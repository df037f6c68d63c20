#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests and the benchmarks, over support/sockets.h:
// routes by method and path pattern (a regular expression the whole path must match, its groups in
// the request's `matches`), whole bodies, bodies of a known length or chunked ones written by a
// provider as the client takes them, persistent connections, and "100 Continue". Each connection
// is served on a thread of its own. Routes are added before start(); stop() ends every connection
// at once, and what a handler is doing then runs to its end first.
//
// The names (Get, set_content, the providers and their sink) are those of the library the network
// example's own server is built on, so that the example's routes serve from this server too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/sockets.h"

namespace testsupport {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Where a provider writes a body.
class BodySink {
 public:
  // Sends bytes of the body; false once the client has gone.
  bool write(const char* data, std::size_t size);
  // The body is complete (chunked bodies only; a body of known length ends at its length).
  void done() { done_ = true; }

 private:
  friend class HttpServer;
  BodySink(Socket socket, bool chunked) : socket_(socket), chunked_(chunked) {}
  Socket socket_;
  bool chunked_;
  bool done_ = false;
  std::uint64_t written_ = 0;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: the path and the query
  std::string path;    // the target up to '?'
  HttpHeaders headers;
  std::string body;
  std::smatch matches;  // the route's groups, in path

  // Header names compare without case.
  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name) const;
};

struct HttpResponse {
  // Called while it returns true until the sink is done; false breaks the connection off.
  using ChunkedProvider = std::function<bool(std::size_t offset, BodySink& sink)>;
  // Called while it returns true until `length` bytes were written; the length still to come.
  using SizedProvider = std::function<bool(std::size_t offset, std::size_t length, BodySink& sink)>;

  int status = 200;
  HttpHeaders headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  void set_content(std::string content, const std::string& type);
  void set_chunked_content_provider(const std::string& type, ChunkedProvider provider);
  void set_content_provider(std::uint64_t length, const std::string& type, SizedProvider provider);

 private:
  friend class HttpServer;
  ChunkedProvider chunked_;
  SizedProvider sized_;
  std::uint64_t sized_length_ = 0;
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  HttpServer() = default;
  ~HttpServer() { stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  HttpServer& route(const std::string& method, const std::string& pattern, Handler handler);
  HttpServer& Get(const std::string& pattern, Handler handler) { return route("GET", pattern, std::move(handler)); }

  // Listens on an ephemeral port of 127.0.0.1 (connections are taken from the moment it returns);
  // false when no port could be had.
  bool start();
  void stop();
  int port() const { return port_; }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  struct Connection {
    Socket socket;
    std::thread thread;
    bool finished = false;
  };

  void accept_loop();
  void serve(Connection& connection);
  // One exchange; false when the connection is to end.
  bool answer(Socket socket, std::string& received);
  bool reply(Socket socket, HttpRequest& request, bool keep_alive);

  std::vector<Route> routes_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Connection> connections_;
};

}  // namespace testsupport
