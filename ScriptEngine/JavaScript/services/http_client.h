#pragma once
// One HTTP or HTTPS exchange, the way fetch and downloads make it: parse the URL, open a session
// with our user agent and timeouts, send the request (a body only for POST, PUT and PATCH), take
// the status, then hand the body over in reads of at most 4096 bytes. Redirects are returned as
// they are, certificates are always checked. Each failure is named after the step of the Windows
// HTTP service that fails in the same situation, so scripts see the same texts on every platform.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace JSScript {

// Where an exchange stopped. The texts are those of http_failure_text.
enum class HttpFailure {
  none,
  invalid_url_encoding,  // the URL is empty
  parse_url,             // not an http(s) URL, malformed, or a part too long for the URL buffers
  open,                  // no session could be created
  connect,
  open_request,      // the method is not a valid HTTP token
  send,              // name resolution, connection, TLS handshake (certificates) or sending failed
  receive_response,  // no complete response head: closed, timed out, malformed, or head > 64 KiB
  read_data,         // the body broke off: closed early, bad chunk framing, or timed out mid-body
  aborted,           // the handler asked to stop (its own reason)
};

inline const char* http_failure_text(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::none:
      return "";
    case HttpFailure::invalid_url_encoding:
      return "Invalid URL encoding";
    case HttpFailure::parse_url:
      return "Failed to parse URL";
    case HttpFailure::open:
      return "WinHttpOpen failed";
    case HttpFailure::connect:
      return "WinHttpConnect failed";
    case HttpFailure::open_request:
      return "WinHttpOpenRequest failed";
    case HttpFailure::send:
      return "WinHttpSendRequest failed";
    case HttpFailure::receive_response:
      return "WinHttpReceiveResponse failed";
    case HttpFailure::read_data:
      return "WinHttpReadData failed";
    case HttpFailure::aborted:
      return "aborted";
  }
  return "";
}

// Why this build cannot make HTTP exchanges, or null. Every build has a client (libcurl on Linux,
// WinHTTP on Windows), so it is always null; code that runs on builds without one can still ask.
const char* http_unavailable_reason();

// Which parts of the URL the request path is made of, and their buffer limits in UTF-16 units.
enum class UrlShape {
  path_with_query,  // path and query in one 2048-unit buffer (fetch)
  path_and_extra,   // path in 2048 units, query and fragment in 4096 more (downloads)
};

struct HttpRequest {
  std::string url;  // UTF-8
  UrlShape shape = UrlShape::path_with_query;
  std::string method = "GET";
  std::string headers;  // lines of "Name: value\r\n"
  std::string body;
  std::int32_t resolve_timeout_ms = 5000;
  std::int32_t connect_timeout_ms = 10000;
  std::int32_t send_timeout_ms = 10000;
  std::int32_t receive_timeout_ms = 30000;
  // The whole exchange must be over within this (0: no overall bound, only the timeouts above,
  // which count time without progress). Past it the exchange fails with the step it was in.
  std::int32_t total_timeout_ms = 0;
  // Looked at while the exchange waits or between reads; set, the exchange ends as `aborted`.
  const std::atomic<bool>* stop = nullptr;
};

// Receives the exchange as it happens, on the calling thread.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The final response head has arrived (interim 1xx heads are skipped). False aborts.
  virtual bool on_status(int status) = 0;
  // One read of the body, 1 to 4096 bytes (or a whole receive, when whole_receives). False aborts.
  virtual bool on_data(std::string_view bytes) = 0;
  // A handler that only passes bytes on (to a file) may take each receive whole, up to 256 KiB,
  // which spares a copy and a call per 4 KiB.
  virtual bool whole_receives() const { return false; }
  // Asked before each receive is handed over: true holds the exchange back (the receive is
  // offered again once the exchange is resumed). Time spent held is not time without progress.
  virtual bool hold(std::size_t /*incoming*/) { return false; }
};

struct HttpOutcome {
  HttpFailure failure = HttpFailure::none;
  int status = 0;            // 0 until the response head arrived
  bool stopped = false;      // ended by the stop flag
  bool out_of_time = false;  // ended by total_timeout_ms
  std::string detail;        // the transport's own words, for logs and diagnostics
};

// Performs the whole exchange on the calling thread.
HttpOutcome http_perform(const HttpRequest& request, HttpHandler& handler);

struct HttpExchange;

// Exchanges that run side by side on one thread, each identified by the caller's id.
class HttpTransferSet {
 public:
  using Id = std::uint64_t;
  HttpTransferSet();   // throws std::bad_alloc when the transfer machinery cannot be created
  ~HttpTransferSet();  // abandons the exchanges still running, without outcomes
  HttpTransferSet(const HttpTransferSet&) = delete;
  HttpTransferSet& operator=(const HttpTransferSet&) = delete;

  // Starts an exchange; request and handler must outlive it. False when it cannot start (a bad
  // URL or method): `failed` then holds its outcome.
  bool add(Id id, const HttpRequest& request, HttpHandler& handler, HttpOutcome& failed);
  // Ends an exchange at once, without an outcome.
  void remove(Id id);
  // Lets an exchange that its handler holds back receive again.
  void resume(Id id);
  bool held(Id id) const;
  // Moves every running exchange on, hands the outcome of each one that ended to `finished`
  // (after which it is gone), then waits up to wait_ms for the network or for wakeup().
  void run(int wait_ms, const std::function<void(Id, const HttpOutcome&)>& finished);
  // Ends a run() that is waiting; callable from any thread.
  void wakeup();
  std::size_t size() const { return running_.size(); }

 private:
  // The client's transfer machinery.
  void* multi_;
  std::unordered_map<Id, std::unique_ptr<HttpExchange>> running_;
};

// The request target and address for a URL, or the failure the URL gives (exposed for tests).
struct ParsedUrl {
  HttpFailure failure = HttpFailure::none;
  bool secure = false;
  std::string host;
  int port = 0;
  std::string target;  // path ("/" when empty) plus what follows it
};
ParsedUrl parse_http_url(const std::string& url, UrlShape shape);

}  // namespace JSScript
