/*
 * Runs HTTP exchanges side by side on one thread through libcurl's multi interface. add creates an
 * HttpExchange, whose open configures a handle with the exchange's own address as callback
 * argument and tag. run drives the transfers, during which on_header and on_body pass the status
 * and bytes to the caller's HttpHandler. The callbacks and must_end record why an exchange has to
 * stop as flags on it, and finish turns those flags and libcurl's code into an HttpOutcome. A
 * handle is taken out of the multi handle before its exchange is destroyed.
 */
#include "services/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "services/http_rules.h"

namespace JSScript {
namespace {

using http_rules::kMaxResponseHead;
using http_rules::kReadSize;
using http_rules::kUserAgent;
// libcurl reads numeric options from its variable arguments as long, so the sizes are converted
// once here.
constexpr long kReceiveBuffer = static_cast<long>(http_rules::kReceiveBuffer);
constexpr long kPieceReceiveBuffer = static_cast<long>(http_rules::kPieceReceiveBuffer);

// Threads that arrive together wait until the first has finished, so no libcurl handle is made
// before the global setup is complete.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Uses the steady clock, so a change of the system time cannot trigger or delay a timeout. The
// values mean something only as differences.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  // The part as written in the URL, or empty when it is absent.
  bool get(CURLUPart part, std::string& out) const {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(h, part, &text, 0);
    if (rc != CURLUE_OK) {
      out.clear();
      return false;
    }
    // libcurl allocated the text, so it is copied and then given back with curl_free.
    out = text;
    curl_free(text);
    return true;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) throw std::bad_alloc();
  // Ownership is released before the reset, because the returned head is normally the old head and
  // resetting directly would free the list just extended. On failure the old list is intact and
  // still owned.
  list.release();
  list.reset(next);
}

// The script's header lines, one entry each, plus blanks for what the library would add on its
// own but the Windows service does not send (Accept, Expect, a form Content-Type).
Slist header_list(const std::string& text, bool sends_body) {
  Slist list;
  bool has_accept = false;
  bool has_content_type = false;
  for (const http_rules::HeaderLine& header : http_rules::request_header_lines(text)) {
    // The comparison relies on request_header_lines giving names in lower case.
    has_accept |= header.name == "accept";
    has_content_type |= header.name == "content-type";
    append(list, header.line);
  }
  // To libcurl, a name with a colon and no value means leaving that header out. Without the Expect
  // entry it could hold a larger body back while waiting for a 100 reply.
  if (!has_accept) append(list, "Accept:");
  append(list, "Expect:");
  if (sends_body && !has_content_type) append(list, "Content-Type:");
  return list;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Declared ahead because open registers the callbacks, while their bodies need the complete
// HttpExchange.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);

}  // namespace

// One exchange: its handle, everything the handle points into, and what the callbacks learn.
struct HttpExchange {
  // open gives libcurl pointers to this object and its buffers, so an exchange must stay at one
  // address. The transfer set keeps it behind a unique_ptr for that reason.
  HttpExchange(const HttpRequest& r, HttpHandler& h) : request(r), handler(h) {}

  const HttpRequest& request;
  HttpHandler& handler;
  std::unique_ptr<CURL, EasyDeleter> handle;
  CURL* easy = nullptr;
  Slist headers;
  std::string address;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool secure = false;
  // Counts the bytes of the current head; an interim head sets it back to zero.
  std::size_t head_bytes = 0;
  bool head_done = false;
  bool head_overflow = false;
  bool handler_aborted = false;
  bool stopped = false;
  bool connected = false;
  // Set when on_body pauses the transfer and cleared by resume; must_end stops the idle clock
  // while it is set.
  bool held = false;
  bool out_of_time = false;
  // Serves as both flag and reason: any value but none means a timeout ended the exchange in that
  // step.
  HttpFailure timed_out = HttpFailure::none;
  int status = 0;
  std::int64_t started_ms = 0;
  std::int64_t last_progress_ms = 0;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;

  // Without a stop flag the exchange cannot be stopped this way. Relaxed order is enough, since no
  // other data is read on the strength of the flag.
  bool stop_requested() const { return request.stop && request.stop->load(std::memory_order_relaxed); }

  bool is_connected() {
    if (connected) return true;
    curl_off_t at = 0;
    // For https the time of the finished TLS handshake counts, for http that of the TCP
    // connection. libcurl reports zero until that point is reached.
    if (curl_easy_getinfo(easy, secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at) != CURLE_OK ||
        at <= 0)
      return false;
    connected = true;
    // The send and receive clocks start when the connection stood, which may be well before
    // this first look at it.
    last_progress_ms = std::max(last_progress_ms, started_ms + static_cast<std::int64_t>(at / 1000));
    return true;
  }

  bool sending_body() const {
    curl_off_t up = 0, up_total = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &up_total);
    // An unknown or absent length is reported as zero or less and counts as not sending. Of a
    // 1000-byte body with 400 bytes sent, this is true; at 1000 it turns false.
    return up_total > 0 && up < up_total;
  }

  // The step an exchange is in, named as its failure would be.
  HttpFailure current_step() {
    if (!is_connected()) return HttpFailure::send;
    // Checked before the upload, because a server may answer before it has taken the whole body.
    if (head_done) return HttpFailure::read_data;
    return sending_body() ? HttpFailure::send : HttpFailure::receive_response;
  }

  // Sets up the handle; none when the exchange can start.
  HttpFailure open(const void* tag) {
    const ParsedUrl url = parse_http_url(request.url, request.shape);
    if (url.failure != HttpFailure::none) return url.failure;
    global_init();
    handle.reset(curl_easy_init());
    if (!handle) return HttpFailure::open;
    easy = handle.get();
    // A method that is not a token could smuggle a second request line: refuse it where the
    // Windows service refuses to open the request.
    if (!http_rules::is_method_token(request.method)) return HttpFailure::open_request;

    const bool sends_body = http_rules::sends_body(request);
    headers = header_list(request.headers, sends_body);
    // Built from the parsed parts, so libcurl connects to the host and port that parse_http_url
    // accepted. The port is always written out, even the default one.
    address = std::string(url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + url.target;
    secure = url.secure;
    started_ms = now_ms();
    last_progress_ms = started_ms;

    CURL* e = easy;
    // run reads this tag back from a finished handle to find the exchange it belongs to.
    curl_easy_setopt(e, CURLOPT_PRIVATE, tag);
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    // Keeps libcurl from using signals for timeouts, which is needed in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Each exchange has a session of its own, closed with it: no idle connection outlives it.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, handler.whole_receives() ? kReceiveBuffer : kPieceReceiveBuffer);
    // libcurl has one timer for name resolution and connecting, so the two limits are added: 5000
    // and 10000 give 15000 ms. Each is raised to at least 1 because a zero would select libcurl's
    // own default.
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::max(1, request.resolve_timeout_ms)) + std::max(1, request.connect_timeout_ms));
    // libcurl keeps the pointer and does not copy the list, which is why the list is a member of
    // the exchange.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);

    if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      // The body is not copied either, so the request must stay unchanged until the exchange ends.
      // The explicit size lets a body contain zero bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // Setting the post fields makes the request a POST; this replaces just the method word, as
      // for PUT or PATCH.
      if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
      // Sends an explicit zero length. A POST without fields would make libcurl ask its read
      // callback for a body.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return HttpFailure::none;
  }

  // Looked at between turns of the transfer loop: the stop flag, the overall deadline, and the
  // send and receive timeouts, which count time without progress as the Windows service's
  // per-operation timeouts do. True when the exchange must end now.
  bool must_end() {
    if (stop_requested()) {
      stopped = true;
      return true;
    }
    const std::int64_t now = now_ms();
    // Tested before the held check, so the overall deadline also runs while the handler holds the
    // exchange back. Exactly at the limit the exchange still goes on.
    if (request.total_timeout_ms > 0 && now - started_ms > request.total_timeout_ms) {
      out_of_time = true;
      timed_out = current_step();
      return true;
    }
    if (held) {  // waiting for us, not for the network
      last_progress_ms = now;
      return false;
    }
    if (!is_connected()) return false;  // the connect timeout covers resolution, connection and handshake
    curl_off_t down = 0, up = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    if (down != last_down || up != last_up) {
      last_down = down;
      last_up = up;
      last_progress_ms = now;
      return false;
    }
    // With a receive timeout of 30000 and the last progress at 10000, the exchange goes on at
    // 40000 and ends at 40001. The branches below choose the limit and the failure by the step the
    // exchange is in.
    const std::int64_t idle = now - last_progress_ms;
    if (head_done) {
      if (idle > request.receive_timeout_ms) timed_out = HttpFailure::read_data;
    } else if (sending_body()) {
      if (idle > request.send_timeout_ms) timed_out = HttpFailure::send;
    } else if (idle > request.receive_timeout_ms) {
      timed_out = HttpFailure::receive_response;
    }
    return timed_out != HttpFailure::none;
  }

  HttpFailure classify(CURLcode rc) {
    // The order matters: a timeout has already named its step, and an oversized head must not pass
    // for a send failure. Once the head is complete, any other error means the body broke off.
    if (timed_out != HttpFailure::none) return timed_out;
    if (head_overflow) return HttpFailure::receive_response;
    if (head_done) return HttpFailure::read_data;
    if (!is_connected() || rc == CURLE_SEND_ERROR) return HttpFailure::send;
    return HttpFailure::receive_response;
  }

  // The outcome once the transfer ended with rc.
  HttpOutcome finish(CURLcode rc) {
    HttpOutcome outcome;
    // The status survives a later failure: a 200 head followed by a broken body gives status 200
    // together with read_data.
    outcome.status = head_done ? status : 0;
    if (rc == CURLE_OK) return outcome;
    // libcurl does not fill the buffer for every error, so its general text for the code stands
    // in.
    outcome.detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    outcome.out_of_time = out_of_time;
    if (stopped) {
      outcome.stopped = true;
      outcome.failure = HttpFailure::aborted;
    } else if (handler_aborted) {
      outcome.failure = HttpFailure::aborted;
    } else {
      outcome.failure = classify(rc);
    }
    return outcome;
  }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<HttpExchange*>(user);
  // libcurl calls this once per header line, and a return value other than this count ends the
  // transfer with an error.
  const std::size_t n = size * count;
  x.last_progress_ms = now_ms();
  if (x.head_done) return n;  // trailers of a chunked body
  x.head_bytes += n;
  if (x.head_bytes > kMaxResponseHead) {
    x.head_overflow = true;
    return 0;
  }
  // An empty line ends the head, whether it is written as CR LF or as a bare LF.
  const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (!blank) return n;
  long code = 0;
  curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &code);
  // 101 is excluded because it is a final answer. After a 100 the count starts again, so the 200
  // that follows has the full head limit to itself.
  if (code >= 100 && code < 200 && code != 101) {  // an interim head; the real one follows
    x.head_bytes = 0;
    return n;
  }
  x.head_done = true;
  x.status = static_cast<int>(code);
  if (!x.handler.on_status(x.status)) {
    x.handler_aborted = true;
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<HttpExchange*>(user);
  const std::size_t n = size * count;
  if (x.stop_requested()) {
    x.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Asked before any piece is passed on, because a paused receive is offered again in full;
  // pausing halfway would deliver the first pieces twice.
  if (x.handler.hold(n)) {
    // libcurl keeps this receive and offers it again once resumed.
    x.held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  x.last_progress_ms = now_ms();
  // With reads of 4096 bytes, a receive of 10000 is handed over as 4096, 4096 and 1808. A handler
  // that takes whole receives gets it in one call.
  const std::size_t piece = x.handler.whole_receives() ? n : kReadSize;
  for (std::size_t at = 0; at < n; at += piece) {
    if (x.stop_requested()) {
      x.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!x.handler.on_data(std::string_view(data + at, std::min(piece, n - at)))) {
      x.handler_aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// The header stores the multi handle as void*, which keeps libcurl's types out of it.
CURLM* as_multi(void* multi) { return static_cast<CURLM*>(multi); }

}  // namespace

bool http_rules::split_url(const std::string& url, UrlParts& parts) {
  global_init();
  UrlHandle u;
  if (!u.h) return false;
  // Spaces are accepted and dot segments stay as written, so "/a/../b" is not shortened to "/b".
  // On failure the parts are left untouched.
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) != CURLUE_OK) return false;
  u.get(CURLUPART_SCHEME, parts.scheme);
  u.get(CURLUPART_HOST, parts.host);
  u.get(CURLUPART_PORT, parts.port);
  u.get(CURLUPART_PATH, parts.path);
  parts.has_query = u.get(CURLUPART_QUERY, parts.query);
  parts.has_fragment = u.get(CURLUPART_FRAGMENT, parts.fragment);
  return true;
}

HttpTransferSet::HttpTransferSet() {
  global_init();
  multi_ = curl_multi_init();
  if (!multi_) throw std::bad_alloc();
}

HttpTransferSet::~HttpTransferSet() {
  // Handles leave the multi handle first, then the exchanges free them, and the multi handle is
  // cleaned up last, the order libcurl asks for.
  for (auto& [id, x] : running_) curl_multi_remove_handle(as_multi(multi_), x->easy);
  running_.clear();
  curl_multi_cleanup(as_multi(multi_));
}

bool HttpTransferSet::add(Id id, const HttpRequest& request, HttpHandler& handler, HttpOutcome& failed) {
  auto x = std::make_unique<HttpExchange>(request, handler);
  failed = {};
  failed.failure = x->open(x.get());
  if (failed.failure != HttpFailure::none) return false;
  if (curl_multi_add_handle(as_multi(multi_), x->easy) != CURLM_OK) {
    failed.failure = HttpFailure::open;
    return false;
  }
  // Moving the pointer leaves the exchange at the address libcurl holds. The id must not be in
  // use, since this assignment destroys an exchange already stored under it.
  running_[id] = std::move(x);
  return true;
}

void HttpTransferSet::remove(Id id) {
  auto it = running_.find(id);
  // An unknown id is ignored, so removing an exchange that has already ended does nothing.
  if (it == running_.end()) return;
  curl_multi_remove_handle(as_multi(multi_), it->second->easy);
  running_.erase(it);
}

void HttpTransferSet::resume(Id id) {
  auto it = running_.find(id);
  if (it == running_.end() || !it->second->held) return;
  // Cleared before the call below, because on_body may run inside it and set the flag again;
  // clearing afterwards would lose that new hold.
  it->second->held = false;
  // May hand the kept receive over at once, and the handler may hold the exchange again.
  curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
}

bool HttpTransferSet::held(Id id) const {
  auto it = running_.find(id);
  return it != running_.end() && it->second->held;
}

void HttpTransferSet::run(int wait_ms, const std::function<void(Id, const HttpOutcome&)>& finished) {
  // Outcomes are collected and reported after all loops over running_ are done, so the callback
  // may add or remove exchanges without breaking an iteration.
  std::vector<std::pair<Id, HttpOutcome>> ended;
  auto end_exchange = [&](Id id, CURLcode rc) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    // The outcome is built first, since finish may still query the handle and read the error
    // buffer.
    ended.emplace_back(id, it->second->finish(rc));
    curl_multi_remove_handle(as_multi(multi_), it->second->easy);
    running_.erase(it);
  };
  auto id_of = [&](CURL* easy) -> const Id* {
    void* tag = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &tag);
    // The tag is compared as a plain address and not followed, so a handle without a matching
    // exchange gives null.
    for (auto& [id, x] : running_)
      if (x.get() == tag) return &id;
    return nullptr;
  };

  int still_running = 0;
  if (curl_multi_perform(as_multi(multi_), &still_running) != CURLM_OK) {
    // When libcurl cannot go on at all, every exchange ends with an error. The ids are copied
    // first because end_exchange erases from the map.
    std::vector<Id> all;
    for (auto& [id, x] : running_) all.push_back(id);
    for (Id id : all) end_exchange(id, CURLE_OUT_OF_MEMORY);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(as_multi(multi_), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The id and the result are copied as arguments before the call, which erases the map entry
    // and removes the handle, after which the message is no longer valid.
    if (const Id* id = id_of(message->easy_handle)) end_exchange(*id, message->data.result);
  }
  std::vector<Id> expired;
  // Checked after the finished transfers are collected, so one that completed in this turn keeps
  // its real result even if its deadline has just passed.
  for (auto& [id, x] : running_)
    if (x->must_end()) expired.push_back(id);
  // The code is an error, so finish does not return early as for a success but looks at the flags
  // set by must_end.
  for (Id id : expired) end_exchange(id, CURLE_ABORTED_BY_CALLBACK);

  for (auto& [id, outcome] : ended) finished(id, outcome);
  // Skips the wait when something ended, so the caller can react at once, for instance by starting
  // the next exchange.
  if (ended.empty()) curl_multi_poll(as_multi(multi_), nullptr, 0, wait_ms, nullptr);
}

// curl_multi_wakeup may be called while another thread is inside curl_multi_poll, unlike the other
// multi functions used here.
void HttpTransferSet::wakeup() { curl_multi_wakeup(as_multi(multi_)); }

}  // namespace JSScript
