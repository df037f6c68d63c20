#pragma once
// Script callbacks bound to keys: RegisterKeyBind.
//
// Each binding is handed to the host's key-down service, which calls back on its input thread.
// That side only queues the press; the tick runs the callbacks. Bindings last until the engine
// stops. The host keeps the callables it was given for good, so each one carries only its
// binding's id and finds the binding through the live engine: after a stop it finds nothing.
#include <quickjs.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/hand_off.h"
#include "runtime/js_value.h"
#include "runtime/mutex.h"

namespace JSScript {

class JSMod;

struct KeyBind {
  std::uint64_t id = 0;  // unique in the process, across engine restarts
  JSMod* owner = nullptr;
  JSContext* context = nullptr;
  OwnedValue callback;
  std::uint8_t key = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  std::uint8_t alt = 0;
  std::uint8_t in_callback = 0;  // event-loop thread only
};

// The engine's key binds, and the presses the input thread reported since the last tick.
struct KeyBinds {
  Mutex lock;
  std::vector<std::unique_ptr<KeyBind>> binds GUARDED_BY(lock);
  // One binding id per key press, in the order the keys went down (from the input thread).
  HandOff<std::uint64_t> pending;
};

// The virtual-key code of a key name, 0 for a name that is no key.
std::uint8_t key_code_from_name(const char* name);

// Keeps the binding and hands it to the host; always true.
bool register_key_bind(JSMod& engine, JSContext* ctx, std::uint8_t key, JSValueConst callback, bool ctrl, bool shift,
                       bool alt);
// Tick phase: runs the key binds whose keys went down since the last tick.
void tick_inner_keybinds(JSMod& engine);
// The engine stops: every binding and every queued press goes.
void release_key_binds(JSMod& engine);

JSValue js_register_key_bind(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
