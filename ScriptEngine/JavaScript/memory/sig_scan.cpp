#include "memory/sig_scan.h"

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "runtime/native_boundary.h"
#include "sdk/output.h"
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
  std::size_t length = 0;
  const char* text = JS_ToCStringLen(ctx, &length, argv[0]);
  if (!text) {
    if (uncatchable_pending(ctx)) return JS_EXCEPTION;
    return JS_ThrowTypeError(ctx, "Invalid signature string");
  }
  try {
    const std::string pattern(text, length);
    JS_FreeCString(ctx, text);
    text = nullptr;
    // Byte by byte, as the scanner reads it.
    std::wstring shown(pattern.size(), L'\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) shown[i] = static_cast<unsigned char>(pattern[i]);
    Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] SigScan: scanning for pattern '{}'\n", shown);
    const std::uintptr_t address = scan_game_code(pattern);
    if (address == 0) {
      Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] SigScan: pattern not found\n");
      return JS_NULL;
    }
    Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] SigScan: found at 0x{:X}\n",
                                   static_cast<std::uint64_t>(address));
    return JS_NewBigInt64(ctx, static_cast<std::int64_t>(address));
  } catch (const std::exception& e) {
    if (text) JS_FreeCString(ctx, text);
    try {
      Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] SigScan exception: {}\n", platform::to_wide(e.what()));
    } catch (...) {
    }
    return JS_ThrowInternalError(ctx, "SigScan exception: %s", e.what());
  } catch (...) {
    if (text) JS_FreeCString(ctx, text);
    try {
      Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] SigScan: unknown exception\n");
    } catch (...) {
    }
    return JS_ThrowInternalError(ctx, "SigScan: unknown exception during scan");
  }
}

}  // namespace

JSValue js_sig_scan(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return native_boundary(ctx, "SigScan", [&] { return sig_scan(ctx, argc, argv); });
}

}  // namespace JSScript
