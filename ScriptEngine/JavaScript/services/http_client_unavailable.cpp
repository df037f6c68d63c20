// HTTP where this build has no client yet (Windows, until its WinHTTP client): every exchange
// fails before it starts, and the network functions refuse to run with the one reason below.
#include "services/http_client.h"

namespace JSScript {

// Nothing is ever running: the type only has to be complete for the set's map.
struct HttpExchange {};

namespace {

constexpr const char* kUnavailable = "Network functions are not available in this Windows build yet";

HttpOutcome unavailable() {
  HttpOutcome outcome;
  outcome.failure = HttpFailure::open;
  outcome.detail = kUnavailable;
  return outcome;
}

}  // namespace

const char* http_unavailable_reason() { return kUnavailable; }

ParsedUrl parse_http_url(const std::string&, UrlShape) {
  ParsedUrl out;
  out.failure = HttpFailure::open;
  return out;
}

HttpOutcome http_perform(const HttpRequest&, HttpHandler&) { return unavailable(); }

HttpTransferSet::HttpTransferSet() : multi_(nullptr) {}

HttpTransferSet::~HttpTransferSet() = default;

bool HttpTransferSet::add(Id, const HttpRequest&, HttpHandler&, HttpOutcome& failed) {
  failed = unavailable();
  return false;
}

void HttpTransferSet::remove(Id) {}

void HttpTransferSet::resume(Id) {}

bool HttpTransferSet::held(Id) const { return false; }

// No exchange ever starts, so none ends and there is nothing to wait for.
void HttpTransferSet::run(int, const std::function<void(Id, const HttpOutcome&)>&) {}

void HttpTransferSet::wakeup() {}

}  // namespace JSScript
