/*
 * Accepts loopback connections and answers HTTP/1.1 requests on them, with a thread for each
 * connection. The accept loop starts a thread that repeats one exchange at a time: read a head and
 * a body, pick a route, send the reply. Bytes received beyond one request stay in the connection's
 * buffer and begin the next. The connection list and its finished flags are shared under one
 * mutex, while an atomic flag tells the loops to end. Routes are read without a lock, so they must
 * be in place before the server starts.
 */
#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

// A request head larger than this is refused; the connection closes.
constexpr std::size_t kMaxHead = 64 * 1024;

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b. The casts matter too: tolower is undefined for negative char values.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only the value is lowered, so the token must be passed in lower case.
bool contains_token(std::string value, const char* token) {
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.find(token) != std::string::npos;
}

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 418:
      return "I'm a teapot";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Text of blanks alone gives an empty string. For "  gzip\t" the first kept index is 2 and the
// last 5, so 4 characters are copied.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Fills `received` until it holds `size` bytes; false when the connection ended first.
// Receives until `received` holds `size` bytes; false when the peer closes or the server stops.
// It waits in slices because under Wine, shutting a socket down does not wake a receive that
// already waits on it.
bool receive_at_least(Socket socket, std::string& received, std::size_t size, const std::atomic<bool>& stopping) {
  char buffer[16384];
  while (received.size() < size) {
    if (!sockets::wait_readable(socket, 50)) {
      if (stopping) return false;
      continue;
    }
    const long n = sockets::receive_some(socket, buffer, sizeof buffer);
    if (n <= 0) return false;
    // One receive may bring more than was asked for; the surplus stays in received for the
    // caller's next step.
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool BodySink::write(const char* data, std::size_t size) {
  // An empty chunk is how a chunked body ends, so an empty write must send nothing.
  if (size == 0) return true;
  // Counts body bytes without the chunk framing, since reply() passes this total to the provider
  // as its offset.
  written_ += size;
  if (!chunked_) return sockets::send_all(socket_, std::string_view(data, size));
  char head[32];
  // The chunk size goes out in hexadecimal: 26 bytes are announced as "1a".
  std::snprintf(head, sizeof head, "%zx\r\n", size);
  return sockets::send_all(socket_, head) && sockets::send_all(socket_, std::string_view(data, size)) &&
         sockets::send_all(socket_, "\r\n");
}

bool HttpRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

std::string HttpRequest::get_header_value(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

void HttpResponse::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  set_header("Content-Type", type);
}

// The provider runs in reply() after the handler has returned, so it must not refer to the
// handler's local variables.
void HttpResponse::set_chunked_content_provider(const std::string& type, ChunkedProvider provider) {
  chunked_ = std::move(provider);
  set_header("Content-Type", type);
}

void HttpResponse::set_content_provider(std::uint64_t length, const std::string& type, SizedProvider provider) {
  sized_ = std::move(provider);
  sized_length_ = length;
  set_header("Content-Type", type);
}

// An invalid pattern throws std::regex_error here, not at the first request. Handlers run on the
// connections' threads, possibly several at once, so state they share needs its own guard.
HttpServer& HttpServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
  return *this;
}

bool HttpServer::start() {
  listener_ = sockets::listen_loopback(port_, 64);
  if (listener_ == kNoSocket) return false;
  // Cleared before the thread starts, since accept_loop() would otherwise return at once after an
  // earlier stop().
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void HttpServer::stop() {
  // Makes a second call, or one without a successful start(), do nothing; the destructor relies on
  // this.
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  sockets::shutdown_both(listener_);
  sockets::close_socket(listener_);
  // Once the acceptor has ended, no connection can be added to the list taken below.
  acceptor_.join();
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_)
      if (!c.finished) sockets::shutdown_both(c.socket);
    // Swapping moves the list's nodes without relocating them, so the reference each thread holds
    // to its Connection stays valid.
    connections.swap(connections_);
  }
  // Joined without the lock, because serve() needs it to finish.
  for (auto& c : connections) c.thread.join();
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    const Socket socket = sockets::accept_connection(listener_);
    if (socket == kNoSocket) return;
    std::list<Connection> ended;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      sockets::close_socket(socket);
      return;
    }
    // Threads of connections that ended are joined as new ones come.
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, after which the iterator would walk the other list.
      auto next = std::next(it);
      if (it->finished) ended.splice(ended.end(), connections_, it);
      it = next;
    }
    // Joining under the lock cannot deadlock: a finished flag seen here means that thread has
    // already released it.
    for (auto& c : ended) c.thread.join();
    Connection& c = connections_.emplace_back();
    c.socket = socket;
    c.thread = std::thread([this, &c] { serve(c); });
  }
}

void HttpServer::serve(Connection& connection) {
  std::string received;
  while (!stopping_ && answer(connection.socket, received)) {
  }
  // Closed under the lock, so that stop() never shuts down a number the system gave out again.
  std::lock_guard lock(mutex_);
  sockets::close_socket(connection.socket);
  connection.finished = true;
}

bool HttpServer::answer(Socket socket, std::string& received) {
  std::size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    // Asks for just one more byte, as the head's length is unknown until its blank line arrives.
    if (received.size() > kMaxHead || !receive_at_least(socket, received, received.size() + 1, stopping_)) return false;
  }
  HttpRequest request;
  const std::string head = received.substr(0, head_end);
  received.erase(0, head_end + 4);

  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t first = request_line.find(' ');
  const std::size_t second = request_line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    sockets::send_all(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  request.method = request_line.substr(0, first);
  request.target = request_line.substr(first + 1, second - first - 1);
  // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1" and the path "/a"; without a '?' the path is
  // the whole target.
  request.path = request.target.substr(0, request.target.find('?'));
  const std::string version = request_line.substr(second + 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }

  // Version 1.1 persists by default, others only on request. If both tokens appear, keep-alive
  // wins because it is tested last.
  bool keep_alive = version == "HTTP/1.1";
  if (request.has_header("Connection")) {
    const std::string connection = request.get_header_value("Connection");
    if (contains_token(connection, "close")) keep_alive = false;
    if (contains_token(connection, "keep-alive")) keep_alive = true;
  }
  // Bodies come with a length (a chunked request body is not taken: the connection closes).
  if (contains_token(request.get_header_value("Transfer-Encoding"), "chunked")) return false;
  // A missing header gives an empty string, which converts to 0: no body.
  const std::size_t length = std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
  // A client that sent this expectation may hold its body back until the interim answer arrives,
  // so that must precede the receive.
  if (length > 0 && contains_token(request.get_header_value("Expect"), "100-continue") &&
      !sockets::send_all(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
    return false;
  if (!receive_at_least(socket, received, length, stopping_)) return false;
  request.body = received.substr(0, length);
  received.erase(0, length);
  // reply() stands first so that it runs even when the connection is to close afterwards.
  return reply(socket, request, keep_alive) && keep_alive;
}

bool HttpServer::reply(Socket socket, HttpRequest& request, bool keep_alive) {
  HttpResponse response;
  bool routed = false;
  for (const Route& route : routes_) {
    // The first match in order of addition wins. The matches hold iterators into request.path,
    // which must stay unchanged while they are used.
    if (route.method != request.method || !std::regex_match(request.path, request.matches, route.pattern)) continue;
    route.handler(request, response);
    routed = true;
    break;
  }
  if (!routed) response.status = 404;

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.chunked_)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " +
            std::to_string(response.sized_ ? response.sized_length_ : std::uint64_t{response.body.size()}) + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!response.sized_ && !response.chunked_) head += response.body;
  if (!sockets::send_all(socket, head)) return false;

  // With a length of 10, a provider that writes 4 bytes is next called with offset 4 and length 6.
  // Failure ends the connection, as the announced length can no longer be met.
  if (response.sized_) {
    BodySink sink(socket, false);
    while (sink.written_ < response.sized_length_)
      if (!response.sized_(static_cast<std::size_t>(sink.written_),
                           static_cast<std::size_t>(response.sized_length_ - sink.written_), sink))
        return false;
  } else if (response.chunked_) {
    BodySink sink(socket, true);
    while (!sink.done_)
      if (stopping_ || !response.chunked_(static_cast<std::size_t>(sink.written_), sink)) return false;
    // The closing zero-size chunk is sent only after done(), so a body broken off earlier is
    // recognisably incomplete to the client.
    return sockets::send_all(socket, "0\r\n\r\n");
  }
  return true;
}

}  // namespace testsupport
