#pragma once
// What both HTTP clients do the same way, whatever carries the bytes: the URL rules and their
// buffer limits, the method check, which of a script's header lines are sent, and the sizes
// every exchange is held to.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/http_client.h"

namespace JSScript::http_rules {

inline constexpr const char* kUserAgent = "Vorlin-JS/1.0";
// The largest piece of a body a handler is given at once (unless it takes whole receives).
inline constexpr std::size_t kReadSize = 4096;
// What one receive from the socket may take; handed on in kReadSize pieces. Reading the socket
// 4 KiB at a time would cost a system call per piece and cap large downloads well below what
// the connection carries.
inline constexpr std::size_t kReceiveBuffer = 256 * 1024;
// Handlers that take 4 KiB pieces get a smaller receive: a receive held back for a slow reader
// stays small.
inline constexpr std::size_t kPieceReceiveBuffer = 16 * 1024;
// The Windows service refuses response heads larger than this by default; so do we, which also
// keeps a server that never ends its head from growing our memory.
inline constexpr std::size_t kMaxResponseHead = 64 * 1024;

// An HTTP method must be a token: anything else could smuggle a second request line.
bool is_method_token(std::string_view method);

// Only POST, PUT and PATCH carry a body, and only a non-empty one.
bool sends_body(const HttpRequest& request);

struct HeaderLine {
  std::string line;  // "Name: value" as the script wrote it, without its line end
  std::string name;  // the name in lower case
};
// The script's header lines that are sent: each non-empty line with a name before its colon.
std::vector<HeaderLine> request_header_lines(const std::string& text);

// A URL cut into its parts as written, before any of our rules are applied.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty when absent
  std::string path;
  std::string query;
  std::string fragment;
  bool has_query = false;
  bool has_fragment = false;
};
// Each client cuts URLs with its own parser; false when the URL is not a URL at all.
bool split_url(const std::string& url, UrlParts& parts);

}  // namespace JSScript::http_rules
