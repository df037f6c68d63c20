// Text conversions. Wide text is UTF-16 on Windows and UTF-32 elsewhere. Our own codec on every
// platform, so that the replacement of invalid input is the same everywhere (the system's
// converters replace differently, and some versions drop lone surrogates silently).
//
// Invalid input becomes U+FFFD. For UTF-8, each maximal subpart of an ill-formed sequence (the
// longest prefix of a well-formed sequence that the bytes start) is replaced by one U+FFFD, and a
// byte that cannot start any sequence by one U+FFFD of its own; the byte that broke a sequence is
// decoded afresh. In UTF-16, a surrogate pair is one code point and a lone surrogate one U+FFFD.

#include "platform/text.h"

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;
static_assert(kWideIsUtf16 || sizeof(wchar_t) == 4, "wide text is UTF-16 or UTF-32");

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && !is_surrogate(c); }

void append_utf8(std::string& out, char32_t c) {
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

template <class String>
void append_utf16(String& out, char32_t c) {
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<typename String::value_type>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<typename String::value_type>(0xD800 | (c >> 10)));
    out.push_back(static_cast<typename String::value_type>(0xDC00 | (c & 0x3FF)));
  }
}

// Decodes UTF-8, handing each code point (or U+FFFD for each ill-formed part) to emit.
template <class Emit>
void decode_utf8(std::string_view utf8, Emit&& emit) {
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      emit(static_cast<char32_t>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the range allowed for its second byte, which is what rules out
    // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      emit(kReplacement);  // C0, C1, F5..FF or a stray continuation byte
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < n) {
      const auto byte = static_cast<unsigned char>(utf8[i + taken]);
      const unsigned char low = taken == 1 ? second_low : 0x80;
      const unsigned char high = taken == 1 ? second_high : 0xBF;
      if (byte < low || byte > high) break;
      value = (value << 6) | (byte & 0x3F);
      ++taken;
    }
    emit(taken == length ? value : kReplacement);
    i += taken;
  }
}

// Decodes UTF-16: pairs become one code point, lone surrogates U+FFFD.
template <class Unit, class Emit>
void decode_utf16(std::basic_string_view<Unit> utf16, Emit&& emit) {
  const std::size_t n = utf16.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t unit = static_cast<char16_t>(utf16[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && static_cast<char16_t>(utf16[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(utf16[i + 1]) <= 0xDFFF) {
      const char32_t low = static_cast<char16_t>(utf16[++i]);
      emit(static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
    } else {
      emit(is_surrogate(unit) ? kReplacement : unit);
    }
  }
}

void append_wide(std::wstring& out, char32_t c) {
  if constexpr (kWideIsUtf16) {
    append_utf16(out, c);
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

template <class Emit>
void decode_wide(std::wstring_view wide, Emit&& emit) {
  if constexpr (kWideIsUtf16) {
    decode_utf16(wide, emit);
  } else {
    for (const wchar_t c : wide) emit(static_cast<char32_t>(c));
  }
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  decode_utf8(utf8, [&](char32_t c) { append_wide(out, c); });
  return out;
}

std::string to_narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  decode_wide(wide, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::u16string to_utf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  decode_wide(wide, [&](char32_t c) { append_utf16(out, c); });
  return out;
}

std::wstring from_utf16(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  decode_utf16(utf16, [&](char32_t c) { append_wide(out, c); });
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  // Property names and most texts are ASCII: each byte is its code unit.
  std::size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
  std::u16string out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == utf8.size()) return out;
  out.reserve(utf8.size());
  decode_utf8(utf8.substr(ascii), [&](char32_t c) { append_utf16(out, c); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  // As above: an ASCII text is its code units, one byte each.
  std::size_t ascii = 0;
  while (ascii < utf16.size() && utf16[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(utf16[i]);
  if (ascii == utf16.size()) return out;
  out.reserve(utf16.size());
  decode_utf16(utf16.substr(ascii), [&](char32_t c) { append_utf8(out, c); });
  return out;
}

}  // namespace platform
