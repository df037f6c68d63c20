#include "memory/sig_scan.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/limits.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/scanner.h"

namespace JSScript {

// The host scans anew on every call: code can be patched between two scans.
std::uintptr_t scan_game_code(const std::string& pattern) {
  std::uintptr_t result = 0;
  SignatureData data;
  data.signature = pattern;
  SignatureContainer container;
  container.signatures.push_back(data);
  container.on_match = [&result](SignatureContainer& self) {
    result = reinterpret_cast<std::uintptr_t>(self.match_address);
    return true;
  };
  container.on_scan_finished = [](SignatureContainer&) {};
  std::unordered_map<ScanTarget, std::vector<SignatureContainer>> request;
  request[ScanTarget::MainExe].push_back(std::move(container));
  SinglePassScanner::start_scan(request);
  return result;
}

namespace {

JSValue sig_scan(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "SigScan requires a signature string argument");
  std::string pattern;
  if (!to_text(ctx, argv[0], pattern)) return conversion_failure(ctx, "Invalid signature string");
  // Refused before the host parses it or scans with it: a pattern this long is no signature, and
  // the scan of a huge one would hold the game up for seconds.
  if (pattern.size() > kMaxSignatureLength)
    return JS_ThrowRangeError(ctx, "SigScan: signature longer than %zu characters", kMaxSignatureLength);
  // Byte by byte, as the scanner reads it.
  std::wstring shown(pattern.size(), L'\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) shown[i] = static_cast<unsigned char>(pattern[i]);
  log_normal(L"SigScan: scanning for pattern '{}'\n", wide_log_text(shown));
  const std::uintptr_t address = scan_game_code(pattern);
  if (address == 0) {
    log_warning(L"SigScan: pattern not found\n");
    return JS_NULL;
  }
  log_normal(L"SigScan: found at 0x{:X}\n", static_cast<std::uint64_t>(address));
  return JS_NewBigInt64(ctx, static_cast<std::int64_t>(address));
}

}  // namespace

// What the scanner throws (a malformed pattern, unreadable code) is the scan's own failure, with
// its own texts: "SigScan exception: <what>" in the log and in the InternalError.
JSValue js_sig_scan(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx,
                         {.name = "SigScan",
                          .unknown_log_line = L"{}: unknown exception\n",
                          .error = "{} exception: {}",
                          .unknown_error = "{}: unknown exception during scan"},
                         [&] { return sig_scan(ctx, argc, argv); });
}

}  // namespace JSScript
