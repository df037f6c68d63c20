#pragma once
// Script callbacks bound to keys.
// Not built yet: RegisterKeyBind, the key-down callables and running the queued presses.
#include <cstdint>

#include "runtime/js_value.h"

namespace JSScript {

class JSMod;

struct KeyBind {
  JSMod* owner = nullptr;
  JSContext* context = nullptr;
  OwnedValue callback;
  std::uint8_t key = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  std::uint8_t alt = 0;
  std::uint8_t in_callback = 0;
};

// Tick phase: runs the key binds whose keys went down since the last tick. Nothing queues presses
// yet: the phase asserts (debug builds) that the queue is empty.
void tick_inner_keybinds(JSMod& engine);

}  // namespace JSScript
