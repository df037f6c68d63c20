#pragma once
// One HTTP or HTTPS exchange, the way fetch and downloads make it: parse the URL, open a session
// with our user agent and timeouts, send the request (a body only for POST, PUT and PATCH), take
// the status, then hand the body over in reads of at most 4096 bytes. Redirects are returned as
// they are, certificates are always checked. Each failure is named after the step of the Windows
// HTTP service that fails in the same situation, so scripts see the same texts on every platform.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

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

const char* http_failure_text(HttpFailure failure);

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
};

struct HttpOutcome {
  HttpFailure failure = HttpFailure::none;
  int status = 0;        // 0 until the response head arrived
  bool stopped = false;  // ended by the stop flag
  std::string detail;    // the transport's own words, for logs and diagnostics
};

// Performs the whole exchange on the calling thread.
HttpOutcome http_perform(const HttpRequest& request, HttpHandler& handler);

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
