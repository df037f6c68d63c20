// UTF-8 / wide / UTF-16 conversions.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

using namespace std::string_view_literals;

// Checks the conversions between UTF-8, UTF-16 and wide text, mainly by running tables of inputs
// against expected outputs and naming the case on a mismatch. Malformed input has to come back as
// U+FFFD, and the tables fix how many of those a malformed sequence yields. The width of wchar_t
// decides some expectations, so a few cases join their table at run time for one width only. A
// separate sweep encodes every valid code point with helpers local to the tests and compares whole
// strings in both directions.
constexpr wchar_t R = 0xFFFD;  // the replacement character

// Wide text is UTF-16 on Windows and UTF-32 elsewhere.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// Appends one code point to wide text, as a surrogate pair where wide text is UTF-16.
void append_wide(std::wstring& out, char32_t c) {
  // Example: U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower
  // ten, 0x200, give 0xDE00. Without the subtraction the upper part of U+10FFFF would be 0x43F,
  // too large for ten bits.
  if (kWideIsUtf16 && c >= 0x10000) {
    out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    // Nothing is validated here: a surrogate passed in is stored as it is, so callers must pass
    // valid code points only.
    out.push_back(static_cast<wchar_t>(c));
  }
}

std::wstring wide_of(std::u32string_view code_points) {
  std::wstring out;
  for (const char32_t c : code_points) append_wide(out, c);
  return out;
}

// The view points at a string literal, which lasts as long as the program, so the table can be
// returned by value. A view of a temporary string would dangle.
struct Utf8Case {
  const char* name;
  std::string_view utf8;
  std::wstring wide;
};

// One U+FFFD stands for each longest prefix that could still begin a valid sequence, or for a
// single byte where there is none. So E2 82 cut short gives one, while E0 80 AF gives three,
// because 80 may not follow E0. In the last case F1 80 80, E1 80 and C2 give one each before the
// 'b'.
std::vector<Utf8Case> utf8_cases() {
  // Texts with a NUL inside need the sv suffix or an explicit length; built from a plain pointer
  // they would end at the first NUL and the case would test less than it says.
  return {
      {"empty", ""sv, L""},
      {"ascii", "Hello, world!"sv, L"Hello, world!"},
      {"embedded NUL", "a\0b\0"sv, std::wstring(L"a\0b\0", 4)},
      {"two-byte", "\xC3\xA9t\xC3\xA9"sv, L"\u00E9t\u00E9"},
      {"smallest two-byte", "\xC2\x80"sv, L"\u0080"},
      {"three-byte", "\xE2\x82\xAC"sv, L"\u20AC"},
      {"smallest three-byte", "\xE0\xA0\x80"sv, L"\u0800"},
      {"last before surrogates", "\xED\x9F\xBF"sv, L"\uD7FF"},
      {"first after surrogates", "\xEE\x80\x80"sv, L"\uE000"},
      {"replacement character itself", "\xEF\xBF\xBD"sv, std::wstring(1, R)},
      {"four-byte", "\xF0\x9F\x98\x80"sv, L"\U0001F600"},
      {"smallest four-byte", "\xF0\x90\x80\x80"sv, L"\U00010000"},
      {"largest code point", "\xF4\x8F\xBF\xBF"sv, L"\U0010FFFF"},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"sv, L"a\u00E9\u20AC\U0001F600z"},
      {"stray continuation", "\x80"sv, std::wstring(1, R)},
      {"two stray continuations", "a\xBF\x80z"sv, std::wstring{L'a', R, R, L'z'}},
      {"overlong two-byte C0", "\xC0\xAF"sv, std::wstring{R, R}},
      {"overlong two-byte C1", "\xC1\xBF"sv, std::wstring{R, R}},
      {"overlong three-byte", "\xE0\x80\xAF"sv, std::wstring{R, R, R}},
      {"overlong four-byte", "\xF0\x80\x80\xAF"sv, std::wstring{R, R, R, R}},
      {"encoded high surrogate", "\xED\xA0\x80"sv, std::wstring{R, R, R}},
      {"encoded low surrogate", "\xED\xBF\xBF"sv, std::wstring{R, R, R}},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"sv, std::wstring(6, R)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"sv, std::wstring{R, R, R, R}},
      {"lead F5", "\xF5\x80\x80\x80"sv, std::wstring{R, R, R, R}},
      {"byte FE", "\xFE"sv, std::wstring(1, R)},
      {"byte FF", "x\xFFy"sv, std::wstring{L'x', R, L'y'}},
      {"truncated two-byte at end", "a\xC3"sv, std::wstring{L'a', R}},
      {"truncated three-byte at end", "\xE2\x82"sv, std::wstring(1, R)},
      {"truncated four-byte at end", "\xF0\x9F\x98"sv, std::wstring(1, R)},
      {"truncated then ASCII", "\xE2\x82z"sv, std::wstring{R, L'z'}},
      {"truncated then valid", "\xF0\x9F\xE2\x82\xAC"sv, std::wstring{R, L'\u20AC'}},
      {"lead then lead", "\xC3\xC3\xA9"sv, std::wstring{R, L'\u00E9'}},
      // The example of replacement by maximal subparts that the Unicode standard gives.
      {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"sv,
       std::wstring{L'a', R, R, R, L'b', R, L'c', R, R, L'd'}},
  };
}

TEST(Text, ToWide) {
  for (const Utf8Case& c : utf8_cases()) {
    EXPECT_EQ(to_wide(c.utf8), c.wide) << c.name;
  }
}

TEST(Text, ToNarrowOfValidTextIsTheInverse) {
  for (const Utf8Case& c : utf8_cases()) {
    const std::wstring wide = to_wide(c.utf8);
    // Holds for the malformed cases too: their U+FFFD encodes as EF BF BD, which decodes to U+FFFD
    // again.
    EXPECT_EQ(to_wide(to_narrow(wide)), wide) << c.name;
    // Replacement loses the original bytes: a stray 80 comes back as EF BF BD. Comparing with the
    // input is therefore limited to cases whose wide text has no U+FFFD, which also leaves out the
    // valid one that contains it.
    if (wide.find(R) == std::wstring::npos) {
      EXPECT_EQ(to_narrow(wide), c.utf8) << c.name;
    }
  }
}

struct WideCase {
  const char* name;
  std::wstring wide;
  std::string_view utf8;
};

TEST(Text, ToNarrow) {
  // The literal for the lone high surrogate is split before its 'b' because 'b' is a hexadecimal
  // digit and would otherwise be read as part of the escape \xBD.
  std::vector<WideCase> cases = {
      {"empty", L"", ""sv},
      {"ascii", L"plain", "plain"sv},
      {"embedded NUL", std::wstring(L"x\0y", 3), "x\0y"sv},
      {"two-byte", L"\u00E9", "\xC3\xA9"sv},
      {"three-byte", L"\u20AC", "\xE2\x82\xAC"sv},
      {"four-byte", L"\U0001F600", "\xF0\x9F\x98\x80"sv},
      {"largest code point", L"\U0010FFFF", "\xF4\x8F\xBF\xBF"sv},
      {"lone high surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},
       "a\xEF\xBF\xBD"
       "b"sv},
      {"lone low surrogate", std::wstring(1, static_cast<wchar_t>(0xDFFF)), "\xEF\xBF\xBD"sv},
      {"reversed pair", std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)},
       "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"high high low",
       std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
       kWideIsUtf16 ? "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv : "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
  };
  // An ordinary run-time branch, so both sides compile at either width. The cases must stay on
  // their own side: cut to 16 bits, 0x110000 would become 0 and no longer be an invalid value.
  if (kWideIsUtf16) {
    // A surrogate pair is one character of UTF-16 wide text.
    cases.push_back({"surrogate pair", std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
                     "\xF0\x9F\x98\x80"sv});
    // The text ends where the second half of a pair should be, so the converter must check the
    // length before it looks ahead.
    cases.push_back({"lone high at end", std::wstring{L'x', static_cast<wchar_t>(0xDBFF)}, "x\xEF\xBF\xBD"sv});
    // A noncharacter is still a valid code point, so it is encoded as EF BF BF and not replaced.
    cases.push_back({"noncharacter U+FFFF", std::wstring(1, static_cast<wchar_t>(0xFFFF)), "\xEF\xBF\xBF"sv});
  } else {
    // UTF-32 wide text: a pair of surrogates is two invalid code points, and values past U+10FFFF
    // (or negative ones) are not code points at all.
    cases.push_back({"surrogate pair is not UTF-32",
                     std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
                     "\xEF\xBF\xBD\xEF\xBF\xBD"sv});
    cases.push_back({"beyond U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"sv});
    // Out of range whether wchar_t is signed or not: it reads as -1 or as 0xFFFFFFFF. A signed
    // check against the upper limit alone would let -1 through.
    cases.push_back({"negative", std::wstring(1, static_cast<wchar_t>(-1)), "\xEF\xBF\xBD"sv});
  }
  for (const WideCase& c : cases) {
    EXPECT_EQ(to_narrow(c.wide), c.utf8) << c.name;
  }
}

// Serves both directions: ToUtf16 feeds in the wide text and expects the UTF-16, FromUtf16 does
// the reverse. A lossy case fits only one of them, since U+FFFD does not turn back into the
// surrogate it replaced.
struct Utf16Case {
  const char* name;
  std::wstring wide;
  std::u16string utf16;
};

TEST(Text, ToUtf16) {
  std::vector<Utf16Case> cases = {
      {"empty", L"", u""},
      {"ascii", L"abc", u"abc"},
      {"embedded NUL", std::wstring(L"a\0", 2), std::u16string(u"a\0", 2)},
      {"bmp", L"\u00E9\u20AC\uFFFF", u"\u00E9\u20AC\uFFFF"},
      {"supplementary", L"\U0001F600", u"\U0001F600"},
      {"largest code point", L"\U0010FFFF", std::u16string{0xDBFF, 0xDFFF}},
      {"lone surrogate", std::wstring{static_cast<wchar_t>(0xDC00), L'x'}, std::u16string{0xFFFD, u'x'}},
      {"lone high at end", std::wstring{L'x', static_cast<wchar_t>(0xD800)}, std::u16string{u'x', 0xFFFD}},
      {"reversed pair", std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)},
       std::u16string{0xFFFD, 0xFFFD}},
  };
  // The same two wide values mean different things: one character that passes through unchanged in
  // UTF-16, two invalid code points in UTF-32.
  if (kWideIsUtf16) {
    cases.push_back({"pair", std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
                     std::u16string{0xD83D, 0xDE00}});
  } else {
    cases.push_back({"beyond U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), std::u16string{0xFFFD}});
    cases.push_back({"pair of UTF-32 surrogates",
                     std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
                     std::u16string{0xFFFD, 0xFFFD}});
  }
  for (const Utf16Case& c : cases) {
    EXPECT_EQ(to_utf16(c.wide), c.utf16) << c.name;
  }
}

TEST(Text, FromUtf16) {
  // An unpaired high surrogate must not swallow the unit after it: D83D 0041 keeps its 'A'. In
  // D83D D83D DE00 only the first unit is replaced, and the second still pairs with DE00 to give
  // U+1F600.
  const std::vector<Utf16Case> cases = {
      {"empty", L"", u""},
      {"ascii", L"abc", u"abc"},
      {"embedded NUL", std::wstring(L"\0b", 2), std::u16string(u"\0b", 2)},
      {"bmp", L"\u00E9\u20AC", u"\u00E9\u20AC"},
      {"pair", L"\U0001F600", std::u16string{0xD83D, 0xDE00}},
      {"largest code point", L"\U0010FFFF", std::u16string{0xDBFF, 0xDFFF}},
      {"lone high then ASCII", std::wstring{R, L'A'}, std::u16string{0xD83D, u'A'}},
      {"lone high at end", std::wstring{L'A', R}, std::u16string{u'A', 0xD83D}},
      {"lone low", std::wstring{R}, std::u16string{0xDE00}},
      {"reversed pair", std::wstring{R, R}, std::u16string{0xDE00, 0xD83D}},
      {"high high low", std::wstring{R} + wide_of(U"\U0001F600"), std::u16string{0xD83D, 0xD83D, 0xDE00}},
  };
  for (const Utf16Case& c : cases) {
    EXPECT_EQ(from_utf16(c.utf16), c.wide) << c.name;
  }
}

// Every code point, encoded independently of the code under test.
void append_utf8(std::string& out, char32_t c) {
  // The limits are the largest values that 7, 11 and 16 payload bits can hold, plus one, so each
  // code point gets its shortest form. Surrogates are not refused here; the caller leaves them
  // out.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Example: 0x20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Example: 0x1F600 has nothing above bit 17, so the lead is F0, and the six-bit groups 1F, 18
    // and 00 give 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

TEST(Text, EveryCodePointRoundTrips) {
  std::wstring all;
  std::string all_utf8;
  std::u16string all_utf16;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid encoding and would come back as U+FFFD, which would break the
    // comparisons below. That leaves 1,112,064 code points, beginning with U+0000, so the strings
    // also carry an embedded NUL.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    append_wide(all, c);
    append_utf8(all_utf8, c);
    if (c >= 0x10000) {
      // The pair is written out again because append_wide makes one only where wide text is
      // UTF-16, while this string needs it everywhere.
      all_utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all_utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      all_utf16.push_back(static_cast<char16_t>(c));
    }
  }
  // Each direction is first compared with the independently built text. The round trips at the end
  // could not show an error that both directions share.
  EXPECT_EQ(to_narrow(all), all_utf8);
  EXPECT_EQ(to_wide(all_utf8), all);
  EXPECT_EQ(to_utf16(all), all_utf16);
  EXPECT_EQ(from_utf16(all_utf16), all);
  EXPECT_EQ(utf8_to_utf16(all_utf8), all_utf16);
  EXPECT_EQ(utf16_to_utf8(all_utf16), all_utf8);
  EXPECT_EQ(to_wide(to_narrow(all)), all);
  EXPECT_EQ(from_utf16(to_utf16(all)), all);
}

TEST(Text, WideTextOfSupplementaryCharacters) {
  // U+1F600 is one wide character where wide text is UTF-32, a surrogate pair where it is UTF-16.
  EXPECT_EQ(to_wide("\xF0\x9F\x98\x80"), wide_of(U"\U0001F600"));
  // Pins the length as a number, since the expected text above comes from a helper of these tests.
  EXPECT_EQ(to_wide("\xF0\x9F\x98\x80").size(), kWideIsUtf16 ? 2u : 1u);
  EXPECT_EQ(to_narrow(wide_of(U"a\U00010000\U0010FFFFz")), "a\xF0\x90\x80\x80\xF4\x8F\xBF\xBFz");
  EXPECT_EQ(utf8_to_utf16("\xF4\x8F\xBF\xBF"), (std::u16string{0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, 0xDC00}), "\xF0\x90\x80\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'z'}), "a\xEF\xBF\xBDz");
  // The encoded surrogate counts as three bad bytes, because A0 may not follow ED, and the letters
  // on both sides survive.
  EXPECT_EQ(utf8_to_utf16("a\xED\xA0\x80z"), (std::u16string{u'a', 0xFFFD, 0xFFFD, 0xFFFD, u'z'}));
}

TEST(Text, WidenBytes) {
  // Each byte becomes one wide character with no UTF-8 decoding. E9 is -23 as a signed char, so it
  // widens to 0xFFE9 or 0xFFFFFFE9 depending on the width; the cast in the expectation keeps it
  // the same where plain char is unsigned.
  EXPECT_EQ(widen_bytes("abc"), L"abc");
  // A byte past ASCII is sign-extended, so it matches no character of an ASCII name.
  EXPECT_EQ(widen_bytes("\xE9"), std::wstring(1, static_cast<wchar_t>(static_cast<signed char>(0xE9))));
}

}  // namespace
}  // namespace platform
