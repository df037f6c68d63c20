/*
 * Turns the text of a key press, such as "ctrl+K", into a virtual-key code and a list of modifier
 * codes. parse_key_chord takes off the modifiers up to the last '+' and hands the remainder to
 * key_code, ignoring case throughout. An unknown modifier or key makes the whole chord fail.
 */
#include "key_names.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ostrel_sim {
namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::uint8_t key_code(const std::string& name) {
  const std::string n = upper(name);
  if (n.size() == 1 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= '0' && n[0] <= '9')))
    return static_cast<std::uint8_t>(n[0]);
  // "F5" gives 0x6F + 5 = 0x74. A number outside 1 to 12, as in "F13", falls through to the table,
  // matches nothing and ends as 0.
  if (n.size() >= 2 && n[0] == 'F' && std::all_of(n.begin() + 1, n.end(), ::isdigit)) {
    int f = std::stoi(n.substr(1));
    if (f >= 1 && f <= 12) return static_cast<std::uint8_t>(0x6F + f);
  }
  // "Num5" gives 0x65, a different code from the "5" of the main row, 0x35.
  if (n.size() == 4 && n.rfind("NUM", 0) == 0 && std::isdigit(static_cast<unsigned char>(n[3])))
    return static_cast<std::uint8_t>(0x60 + (n[3] - '0'));
  static const std::pair<const char*, std::uint8_t> kNames[] = {
      {"ESCAPE", 0x1B},   {"ESC", 0x1B},        {"SPACE", 0x20},  {"ENTER", 0x0D},       {"RETURN", 0x0D},
      {"TAB", 0x09},      {"BACKSPACE", 0x08},  {"DELETE", 0x2E}, {"DEL", 0x2E},         {"INSERT", 0x2D},
      {"INS", 0x2D},      {"HOME", 0x24},       {"END", 0x23},    {"PAGEUP", 0x21},      {"PAGEDOWN", 0x22},
      {"UP", 0x26},       {"DOWN", 0x28},       {"LEFT", 0x25},   {"RIGHT", 0x27},       {"NUMLOCK", 0x90},
      {"CAPSLOCK", 0x14}, {"SCROLLLOCK", 0x91}, {"PAUSE", 0x13},  {"PRINTSCREEN", 0x2C},
  };
  for (const auto& [text, code] : kNames)
    if (n == text) return code;
  // 0 stands for an unknown name, including the empty one; parse_key_chord relies on no listed key
  // having that code.
  return 0;
}

}  // namespace

std::optional<KeyChord> parse_key_chord(const std::string& text) {
  KeyChord chord;
  bool ctrl = false, shift = false, alt = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string::npos) break;
    const std::string mod = upper(text.substr(start, plus - start));
    if (mod == "CTRL" || mod == "CONTROL")
      ctrl = true;
    else if (mod == "SHIFT")
      shift = true;
    else if (mod == "ALT")
      alt = true;
    else
      return std::nullopt;
    start = plus + 1;
  }
  chord.key = key_code(text.substr(start));
  if (chord.key == 0) return std::nullopt;
  std::size_t slot = 0;
  // Flags make a repeated modifier count once, and the slots fill from the front in a fixed order:
  // "shift+ctrl+K" and "ctrl+shift+K" both give 0x11, 0x10.
  if (ctrl) chord.modifiers[slot++] = 0x11;
  if (shift) chord.modifiers[slot++] = 0x10;
  if (alt) chord.modifiers[slot++] = 0x12;
  return chord;
}

}  // namespace ostrel_sim
