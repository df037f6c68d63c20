#include "runtime/log_text.h"

#include <fmt/format.h>

#include "platform/text.h"
#include "runtime/limits.h"

namespace JSScript {

std::string bounded_log_text(std::string_view text) {
  if (text.size() <= kMaxLoggedTextBytes) return std::string(text);
  std::size_t end = kMaxLoggedTextBytes;
  // Back up over continuation bytes to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}... [truncated, {} bytes in all]", text.substr(0, end), text.size());
}

std::wstring wide_log_text(std::string_view text) { return platform::to_wide(bounded_log_text(text)); }

std::wstring wide_log_text(std::wstring_view text) {
  // No wide character takes more than four bytes of UTF-8.
  if (text.size() * 4 <= kMaxLoggedTextBytes) return std::wstring(text);
  return wide_log_text(std::string_view(platform::to_narrow(text)));
}

}  // namespace JSScript
