/*
 * Turns a script's request into what a client may send, and runs a single exchange to its end.
 * parse_http_url has split_url cut the URL, then applies the scheme, length and port rules to the
 * parts. http_perform is a blocking loop over an HttpTransferSet holding one exchange, so handler
 * calls happen on the caller's thread.
 */
#include "services/http_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace JSScript {
namespace http_rules {
namespace {

// Each limit is itself refused, so the longest host that passes has 255 units.
constexpr std::size_t kHostUnits = 256;
constexpr std::size_t kPathUnits = 2048;
constexpr std::size_t kExtraUnits = 4096;

// Length in UTF-16 code units, which is what the URL buffers are measured in.
std::size_t utf16_units(std::string_view utf8) { return platform::to_utf16(platform::to_wide(utf8)).size(); }

std::string lower(std::string text) {
  // Only ASCII letters change, whatever the locale, which leaves UTF-8 bytes intact.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

}  // namespace

bool is_method_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    // strchr also finds the string's terminating zero, so a NUL byte needs its own test.
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

bool sends_body(const HttpRequest& request) {
  return (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") && !request.body.empty();
}

std::vector<HeaderLine> request_header_lines(const std::string& text) {
  std::vector<HeaderLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // After a last line without a newline this passes the end of the text, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == 0 || colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    lines.push_back({std::move(line), std::move(name)});
  }
  return lines;
}

}  // namespace http_rules

const char* http_unavailable_reason() { return nullptr; }

ParsedUrl parse_http_url(const std::string& url, UrlShape shape) {
  using namespace http_rules;
  ParsedUrl out;
  if (url.empty() || platform::to_wide(url).empty()) {
    out.failure = HttpFailure::invalid_url_encoding;
    return out;
  }
  // Stands for every early return below; only the last step clears it.
  out.failure = HttpFailure::parse_url;
  // The explicit length keeps the leading NUL in the set; without it the view would be empty.
  if (url.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string::npos) return out;
  UrlParts u;
  if (!split_url(url, u)) return out;
  const std::string scheme = lower(u.scheme);
  if (scheme != "http" && scheme != "https") return out;
  if (u.host.empty() || utf16_units(u.host) >= kHostUnits) return out;
  std::string extra;
  if (u.has_query) extra += "?" + u.query;
  if (u.has_fragment) extra += "#" + u.fragment;
  // With path_with_query, path, query and fragment share one limit: a 2000-unit path with a
  // 100-unit query is refused here but passes in the other shape.
  if (shape == UrlShape::path_with_query) {
    if (utf16_units(u.path + extra) >= kPathUnits) return out;
  } else if (utf16_units(u.path) >= kPathUnits || utf16_units(extra) >= kExtraUnits) {
    return out;
  }
  out.secure = scheme == "https";
  out.port = 0;
  if (!u.port.empty()) out.port = std::atoi(u.port.c_str());
  // An absent port and an explicit ":0" both end up as the scheme's default.
  if (out.port == 0) out.port = out.secure ? 443 : 80;
  out.host = u.host;
  // The fragment belongs to the page, not to the server: it is measured above but never sent.
  out.target = u.path.empty() ? "/" : u.path;
  if (u.has_query) out.target += "?" + u.query;
  std::string escaped;
  // Only spaces are escaped: "/a b?c d" becomes "/a%20b?c%20d".
  for (char c : out.target) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  out.target = std::move(escaped);
  out.failure = HttpFailure::none;
  return out;
}

HttpOutcome http_perform(const HttpRequest& request, HttpHandler& handler) {
  HttpOutcome outcome;
  HttpTransferSet set;
  // When add fails it has already put the reason in outcome, and the callback would never come.
  if (!set.add(1, request, handler, outcome)) return outcome;
  bool done = false;
  while (!done) {
    // The short wait bounds how long a raised stop flag or a passed deadline goes unnoticed, since
    // run() checks both once per turn.
    set.run(50, [&](HttpTransferSet::Id, const HttpOutcome& finished) {
      outcome = finished;
      done = true;
    });
  }
  return outcome;
}

}  // namespace JSScript
