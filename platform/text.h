#pragma once
// UTF-8 <-> wide text. Wide text is the platform's wchar_t string: UTF-16 on
// Windows, UTF-32 on Linux. Invalid input (bad UTF-8, lone surrogates) is
// replaced by U+FFFD; empty input, or a conversion that fails, gives empty text.
#include <string>
#include <string_view>

namespace platform {

std::wstring to_wide(std::string_view utf8);
std::string to_narrow(std::wstring_view wide);

// UTF-16 code units, the engine's own string form (FString), independent of wchar_t's width.
std::u16string to_utf16(std::wstring_view wide);
std::wstring from_utf16(std::u16string_view utf16);

// Each byte as a code unit of its own, sign-extended, as the engine's lookups by name take names
// that are expected to be ASCII: a name with other characters never matches.
inline std::wstring widen_bytes(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
  return out;
}

// UTF-8 <-> UTF-16 without wide text in between, with the same replacements.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace platform
