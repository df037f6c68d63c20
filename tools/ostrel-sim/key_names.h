#pragma once
// Key names for the runner's --key option, as virtual-key codes.
#include <cstdint>
#include <optional>
#include <string>

#include "sdk/program.h"

namespace ostrel_sim {

struct KeyChord {
  std::uint8_t key = 0;
  KeyModifiers modifiers{};
};

// "F1", "ctrl+shift+K", "Num5", "escape": modifiers ctrl, shift and alt joined by '+', then the key.
std::optional<KeyChord> parse_key_chord(const std::string& text);

}  // namespace ostrel_sim
