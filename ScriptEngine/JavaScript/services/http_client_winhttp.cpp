// HTTP on Windows, over WinHTTP in its asynchronous mode.
//
// Why asynchronous rather than a thread of ours per exchange: every WinHTTP call then returns
// at once and an exchange ends, for us, when its handles are closed, so remove(), the stop flag
// and the destructor never wait on the network (a blocked synchronous call cannot be interrupted
// everywhere) and no thread of ours is left to join. WinHTTP reports on threads of its own; its
// callback does no more than post a notice to the set's inbox (and start the read a completed
// "data available" asks for), and run() drains the inbox on the caller's thread, where every
// handler call happens, as with the Linux client.
//
// Each exchange has a session of its own, closed with it, and keeps no connection alive, so no
// idle connection outlives it.
// Redirects are never followed and certificate checks are WinHTTP's own, always on.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "services/http_client.h"
#include "services/http_rules.h"

namespace JSScript {
namespace {

using namespace http_rules;

enum class Notice { sent, head, read, failed };

struct Note {
  std::uint64_t serial;
  Notice notice;
  DWORD value;  // bytes read, or the error number
  DWORD api;    // for failures: which call failed
};

// Shared by the set and the context of every handle it opened: WinHTTP may still report on a
// handle while it closes, after the set is gone.
struct Inbox {
  std::mutex lock;
  std::condition_variable signal;
  std::vector<Note> notes;
  bool woken = false;
  std::size_t contexts = 0;  // exchange contexts WinHTTP may still call back with

  void post(const Note& note) {
    std::lock_guard<std::mutex> hold(lock);
    notes.push_back(note);
    signal.notify_all();
  }
};

// What WinHTTP's callback works with for each of an exchange's three handles (session,
// connection, request). It lives until the last of them reported closing, so nothing WinHTTP
// still does after remove() or the set's end touches freed memory: reads land in its buffer, the
// body is sent from its copy.
struct Context {
  std::shared_ptr<Inbox> inbox;
  std::uint64_t serial = 0;  // also what WinHTTP is given to name it
  int handles = 0;           // under the registry's lock
  std::vector<char> buffer;
  std::string body;

  void post(Notice notice, DWORD value = 0, DWORD api = 0) const { inbox->post({serial, notice, value, api}); }
};

// WinHTTP is given a context's number, not its address: a report that comes after the context was
// let go (Wine sends some after a handle's closing) finds nothing instead of freed memory.
struct Registry {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<Context>> contexts;
  std::uint64_t next = 1;
};

// Never destroyed: WinHTTP may report while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::shared_ptr<Context> find_context(DWORD_PTR serial) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.contexts.find(serial);
  return it == r.contexts.end() ? nullptr : it->second;
}

// One handle less holds the context; the last one lets it go (`unattached` for a context that no
// handle took).
void release(std::uint64_t serial, bool unattached = false) {
  std::shared_ptr<Context> gone;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.contexts.find(serial);
    if (it == r.contexts.end() || (!unattached && --it->second->handles > 0)) return;
    gone = std::move(it->second);
    r.contexts.erase(it);
  }
  Inbox& inbox = *gone->inbox;
  std::lock_guard<std::mutex> hold(inbox.lock);
  --inbox.contexts;
  inbox.signal.notify_all();
}

void CALLBACK on_status(HINTERNET handle, DWORD_PTR value, DWORD status, LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return release(value);
  const std::shared_ptr<Context> context = find_context(value);
  if (!context) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      context->post(Notice::sent);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(handle, nullptr)) context->post(Notice::failed, GetLastError(), API_RECEIVE_RESPONSE);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      context->post(Notice::head);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      // Read no more than is there: a read that waits for more keeps a stream's bytes from its
      // reader, and Wine cannot close a request while such a read waits.
      const DWORD available = info ? *static_cast<const DWORD*>(info) : 0;
      if (available == 0) {
        context->post(Notice::read, 0);
        break;
      }
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(available, context->buffer.size()));
      if (!WinHttpReadData(handle, context->buffer.data(), size, nullptr))
        context->post(Notice::failed, GetLastError(), API_READ_DATA);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      context->post(Notice::read, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      context->post(Notice::failed, result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR,
                    result ? static_cast<DWORD>(result->dwResult) : 0);
      break;
    }
    default:
      break;
  }
}

// How long the end of a set waits for WinHTTP to report its handles closed.
constexpr std::chrono::milliseconds kClosingWait(100);

// Keeps the module that holds on_status loaded until the process ends.
void keep_code_loaded() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&on_status), &self);
}

constexpr DWORD kNotices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_STATUS_REQUEST_SENT |
                           WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING;

// WinHTTP's error number and its own words for it.
std::string describe(DWORD error) {
  wchar_t text[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), error, 0, text, 512, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  std::string out = "WinHTTP error " + std::to_string(error);
  if (n > 0) out += ": " + platform::to_narrow(std::wstring_view(text, n));
  return out;
}

// The step a failed call belongs to. Wine reads the response head before it completes the send,
// so a send that fails once the request went out failed waiting for the head.
HttpFailure step_of(DWORD api, HttpFailure current) {
  switch (api) {
    case API_SEND_REQUEST:
    case API_WRITE_DATA:
      return current == HttpFailure::send ? HttpFailure::send : HttpFailure::receive_response;
    case API_RECEIVE_RESPONSE:
      return HttpFailure::receive_response;
    case API_QUERY_DATA_AVAILABLE:
    case API_READ_DATA:
      return HttpFailure::read_data;
    default:
      return current;
  }
}

// The set's machinery: the inbox and which exchange each serial belongs to.
struct Machinery {
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::unordered_map<std::uint64_t, HttpTransferSet::Id> owners;
};

Machinery& machinery(void* multi) { return *static_cast<Machinery*>(multi); }

}  // namespace

// One exchange: its three handles, the step it is in, and its outcome once it ended.
struct HttpExchange {
  HttpExchange(const HttpRequest& r, HttpHandler& h) : request(r), handler(h) {}
  ~HttpExchange() { close(); }

  const HttpRequest& request;
  HttpHandler& handler;
  std::shared_ptr<Context> context;  // until the handles are closed
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET handle = nullptr;
  HttpFailure step = HttpFailure::send;  // named as its failure would be
  double started_ms = 0;
  int status = 0;
  std::uint64_t serial = 0;  // the context's, which names the exchange's notices
  bool head_done = false;
  std::uint64_t declared = 0;  // the Content-Length of a body that has one, else 0
  std::uint64_t received = 0;
  bool held = false;
  std::size_t kept = 0;  // bytes of the receive held back, in the context's buffer
  bool ended = false;
  HttpOutcome outcome;

  bool stop_requested() const { return request.stop && request.stop->load(std::memory_order_relaxed); }

  // Gives the handles back to WinHTTP, which ends whatever they were doing; the context goes
  // when the last of them reports closing.
  void close() {
    for (HINTERNET* h : {&handle, &connection, &session}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
    context = nullptr;
  }

  // Hands the handle to the context; false when WinHTTP would not take the context.
  bool attach(HINTERNET h) {
    DWORD_PTR value = static_cast<DWORD_PTR>(context->serial);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof(value))) return false;
    std::lock_guard<std::mutex> hold(registry().lock);
    ++context->handles;
    return true;
  }

  void end(HttpFailure failure, std::string detail = {}) {
    if (ended) return;
    ended = true;
    outcome.failure = failure;
    outcome.status = head_done ? status : 0;
    outcome.detail = std::move(detail);
    close();
  }

  void fail(HttpFailure failure, DWORD error) { end(failure, describe(error)); }

  // Sets up the handles and sends the request; none when it went out (or is going out).
  HttpFailure open(const std::shared_ptr<Inbox>& inbox) {
    const ParsedUrl url = parse_http_url(request.url, request.shape);
    if (url.failure != HttpFailure::none) return url.failure;

    auto fresh = std::make_shared<Context>();
    fresh->inbox = inbox;
    fresh->buffer.resize(handler.whole_receives() ? kReceiveBuffer : kPieceReceiveBuffer);
    if (http_rules::sends_body(request)) fresh->body = request.body;
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> hold(r.lock);
      fresh->serial = r.next++;
      r.contexts[fresh->serial] = fresh;
    }
    {
      std::lock_guard<std::mutex> hold(inbox->lock);
      ++inbox->contexts;
    }
    context = fresh;
    serial = fresh->serial;
    started_ms = platform::steady_ms();

    const std::wstring agent = platform::to_wide(kUserAgent);
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // Closings are reported only once the callback is in place, so a context no handle took yet
    // is let go here.
    if (!session || WinHttpSetStatusCallback(session, on_status, kNotices, 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !attach(session)) {
      outcome.detail = describe(GetLastError());
      if (session) WinHttpCloseHandle(session);
      session = nullptr;
      context = nullptr;
      release(fresh->serial, true);
      return HttpFailure::open;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    DWORD head_limit = static_cast<DWORD>(kMaxResponseHead);
    WinHttpSetOption(session, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_limit, sizeof(head_limit));

    // An IPv6 address is written in brackets in a URL, without them for the connection.
    std::string host = url.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    connection = WinHttpConnect(session, platform::to_wide(host).c_str(), static_cast<INTERNET_PORT>(url.port), 0);
    if (!connection || !attach(connection)) {
      outcome.detail = describe(GetLastError());
      return HttpFailure::connect;
    }

    if (!is_method_token(request.method)) return HttpFailure::open_request;
    handle = WinHttpOpenRequest(connection, platform::to_wide(request.method).c_str(),
                                platform::to_wide(url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handle || !attach(handle)) {
      outcome.detail = describe(GetLastError());
      return HttpFailure::open_request;
    }
    WinHttpSetTimeouts(handle, std::max(1, request.resolve_timeout_ms), std::max(1, request.connect_timeout_ms),
                       std::max(1, request.send_timeout_ms), std::max(1, request.receive_timeout_ms));
    // Also the bound on waiting for the head, which otherwise is 90 s in all.
    DWORD head_wait = static_cast<DWORD>(std::max(1, request.receive_timeout_ms));
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof(head_wait));
    // No connection is kept for another request: Wine pools idle connections across sessions,
    // and a server may close one it considers finished just as it is reused.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));

    // A header WinHTTP sets itself (User-Agent, Host) gives way to the script's first line of that
    // name; later lines of the same name are sent beside it.
    std::vector<std::string> seen;
    for (const HeaderLine& header : request_header_lines(request.headers)) {
      const bool first = std::find(seen.begin(), seen.end(), header.name) == seen.end();
      if (first) seen.push_back(header.name);
      const std::wstring line = platform::to_wide(header.line);
      WinHttpAddRequestHeaders(handle, line.c_str(), static_cast<DWORD>(line.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | (first ? WINHTTP_ADDREQ_FLAG_REPLACE : 0));
    }

    const std::string& body = context->body;
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    const DWORD size = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size,
                            static_cast<DWORD_PTR>(context->serial))) {
      outcome.detail = describe(GetLastError());
      return HttpFailure::send;
    }
    return HttpFailure::none;
  }

  // Asks WinHTTP for the next receive of the body.
  void next_receive() {
    if (!WinHttpQueryDataAvailable(handle, nullptr)) fail(HttpFailure::read_data, GetLastError());
  }

  void on_head() {
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(HttpFailure::receive_response, GetLastError());
    if (code >= 100 && code < 200 && code != 101) {  // an interim head; the real one follows
      if (!WinHttpReceiveResponse(handle, nullptr)) fail(HttpFailure::receive_response, GetLastError());
      return;
    }
    DWORD head_size = 0;
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &head_size, WINHTTP_NO_HEADER_INDEX);
    if (head_size / sizeof(wchar_t) > kMaxResponseHead)
      return fail(HttpFailure::receive_response, ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
    head_done = true;
    status = static_cast<int>(code);
    wchar_t length[32] = {};
    DWORD length_size = sizeof(length);
    const bool bodiless = request.method == "HEAD" || status == 204 || status == 304;
    if (!bodiless && WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                                         &length_size, WINHTTP_NO_HEADER_INDEX))
      declared = std::wcstoull(length, nullptr, 10);
    step = HttpFailure::read_data;
    if (!handler.on_status(status)) return end(HttpFailure::aborted);
    next_receive();
  }

  // Offers a receive to the handler: held back, or handed over in pieces.
  void deliver(std::size_t n) {
    if (stop_requested()) return stop();
    if (handler.hold(n)) {
      held = true;
      kept = n;
      return;
    }
    const std::size_t piece = handler.whole_receives() ? n : kReadSize;
    const char* data = context->buffer.data();
    for (std::size_t at = 0; at < n; at += piece) {
      if (stop_requested()) return stop();
      if (!handler.on_data(std::string_view(data + at, std::min(piece, n - at)))) return end(HttpFailure::aborted);
    }
    next_receive();
  }

  void stop() {
    outcome.stopped = true;
    end(HttpFailure::aborted);
  }

  void on_note(const Note& note) {
    switch (note.notice) {
      case Notice::sent:
        if (step == HttpFailure::send) step = HttpFailure::receive_response;
        break;
      case Notice::head:
        on_head();
        break;
      case Notice::read:
        // A body that ends before its declared length broke off (Wine reports no error for it).
        if (note.value == 0 && received < declared)
          return end(HttpFailure::read_data, "the connection closed before the declared length");
        if (note.value == 0) return end(HttpFailure::none);
        received += note.value;
        deliver(note.value);
        break;
      case Notice::failed:
        fail(step_of(note.api, step), note.value);
        break;
    }
  }

  // The stop flag and the overall deadline, looked at on every turn of run().
  void check_limits() {
    if (ended) return;
    if (stop_requested()) return stop();
    if (request.total_timeout_ms > 0 && platform::steady_ms() - started_ms > request.total_timeout_ms) {
      outcome.out_of_time = true;
      end(step, "the exchange ran out of time");
    }
  }
};

// URLs are cut by the same rules everywhere, not by WinHttpCrackUrl, whose idea of a valid URL
// differs between Windows versions (and Wine): a scheme, "//", an authority of an optional
// user part, a host (an IPv6 address in brackets) and an optional port of at most 65535, then
// the path, the query and the fragment as written.
bool http_rules::split_url(const std::string& url, UrlParts& parts) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  if (url.compare(colon + 1, 2, "//") != 0) return false;
  parts.scheme = url.substr(0, colon);
  const std::size_t start = colon + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    parts.host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const std::size_t port_colon = authority.rfind(':');
    parts.host = authority.substr(0, port_colon);
    if (port_colon != std::string::npos) port = authority.substr(port_colon + 1);
    for (unsigned char c : parts.host)
      if (c <= ' ' || c == 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
        return false;
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!port.empty() && std::stoi(port) > 65535) return false;
  parts.port = port;
  std::size_t query = url.find_first_of("?#", end);
  if (query == std::string::npos) query = url.size();
  parts.path = url.substr(end, query - end);
  const std::size_t hash = url.find('#', end);
  if (query < url.size() && url[query] == '?') {
    parts.has_query = true;
    parts.query = url.substr(query + 1, (hash == std::string::npos ? url.size() : hash) - query - 1);
  }
  if (hash != std::string::npos) {
    parts.has_fragment = true;
    parts.fragment = url.substr(hash + 1);
  }
  return true;
}

HttpTransferSet::HttpTransferSet() : multi_(new Machinery) {}

HttpTransferSet::~HttpTransferSet() {
  running_.clear();
  Machinery* m = &machinery(multi_);
  // Closing a handle ends its work, and WinHTTP reports the closing from its own threads; wait a
  // moment for those reports, so that usually nothing calls back into this code once the set is
  // gone. A request that stays blocked on its socket reports only when the socket gives up (Wine
  // does not cancel it): this code then stays loaded for it, and its context goes with its report.
  bool all_closed = false;
  {
    std::unique_lock<std::mutex> hold(m->inbox->lock);
    all_closed = m->inbox->signal.wait_for(hold, kClosingWait, [&] { return m->inbox->contexts == 0; });
  }
  if (!all_closed) keep_code_loaded();
  delete m;
}

bool HttpTransferSet::add(Id id, const HttpRequest& request, HttpHandler& handler, HttpOutcome& failed) {
  Machinery& m = machinery(multi_);
  auto x = std::make_unique<HttpExchange>(request, handler);
  failed = {};
  failed.failure = x->open(m.inbox);
  if (failed.failure != HttpFailure::none) {
    failed.detail = std::move(x->outcome.detail);
    return false;
  }
  x->outcome.detail.clear();
  m.owners[x->serial] = id;
  running_[id] = std::move(x);
  return true;
}

void HttpTransferSet::remove(Id id) {
  if (running_.erase(id) == 0) return;
  std::erase_if(machinery(multi_).owners, [&](const auto& entry) { return entry.second == id; });
}

void HttpTransferSet::resume(Id id) {
  auto it = running_.find(id);
  if (it == running_.end() || !it->second->held || it->second->ended) return;
  HttpExchange& x = *it->second;
  x.held = false;
  // May hand the kept receive over at once, and the handler may hold the exchange again.
  x.deliver(x.kept);
}

bool HttpTransferSet::held(Id id) const {
  auto it = running_.find(id);
  return it != running_.end() && it->second->held && !it->second->ended;
}

void HttpTransferSet::run(int wait_ms, const std::function<void(Id, const HttpOutcome&)>& finished) {
  Machinery& m = machinery(multi_);
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> hold(m.inbox->lock);
    notes.swap(m.inbox->notes);
    m.inbox->woken = false;
  }
  for (const Note& note : notes) {
    auto serial = m.owners.find(note.serial);
    if (serial == m.owners.end()) continue;
    auto it = running_.find(serial->second);
    if (it == running_.end() || it->second->ended) continue;
    it->second->on_note(note);
  }

  std::vector<std::pair<Id, HttpOutcome>> ended;
  for (auto& [id, x] : running_) {
    x->check_limits();
    if (x->ended) ended.emplace_back(id, x->outcome);
  }
  for (auto& [id, outcome] : ended) running_.erase(id);
  if (!ended.empty()) std::erase_if(m.owners, [&](const auto& entry) { return !running_.contains(entry.second); });

  for (auto& [id, outcome] : ended) finished(id, outcome);
  if (!ended.empty()) return;
  std::unique_lock<std::mutex> hold(m.inbox->lock);
  m.inbox->signal.wait_for(hold, std::chrono::milliseconds(std::max(0, wait_ms)),
                           [&] { return m.inbox->woken || !m.inbox->notes.empty(); });
}

void HttpTransferSet::wakeup() {
  Inbox& inbox = *machinery(multi_).inbox;
  std::lock_guard<std::mutex> hold(inbox.lock);
  inbox.woken = true;
  inbox.signal.notify_all();
}

}  // namespace JSScript
