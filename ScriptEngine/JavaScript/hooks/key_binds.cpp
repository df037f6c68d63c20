#include "hooks/key_binds.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/log.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"
#include "sdk/program.h"

namespace JSScript {
namespace {

// Ids of bindings, never reused in the process: a callable the host kept from an engine that has
// stopped never finds a binding of a later engine.
std::atomic<std::uint64_t> g_next_key_bind_id{1};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  return *a == *b;
}

struct NamedKey {
  const char* name;
  std::uint8_t code;
};
constexpr NamedKey kNamedKeys[] = {
    {"ESCAPE", 0x1B},   {"ESC", 0x1B},        {"SPACE", 0x20},  {"ENTER", 0x0D},       {"RETURN", 0x0D},
    {"TAB", 0x09},      {"BACKSPACE", 0x08},  {"DELETE", 0x2E}, {"DEL", 0x2E},         {"INSERT", 0x2D},
    {"INS", 0x2D},      {"HOME", 0x24},       {"END", 0x23},    {"PAGEUP", 0x21},      {"PAGEDOWN", 0x22},
    {"UP", 0x26},       {"DOWN", 0x28},       {"LEFT", 0x25},   {"RIGHT", 0x27},       {"NUMLOCK", 0x90},
    {"CAPSLOCK", 0x14}, {"SCROLLLOCK", 0x91}, {"PAUSE", 0x13},  {"PRINTSCREEN", 0x2C},
};

constexpr std::uint8_t kCtrl = 0x11;
constexpr std::uint8_t kShift = 0x10;
constexpr std::uint8_t kAlt = 0x12;
// What the host is asked to keep with each binding.
constexpr std::uint8_t kKeydownFlags = 3;

// Input thread, once per key-down event: queues the press for the tick when the binding is still
// the live engine's.
void queue_key_bind(std::uint64_t id, std::uint8_t key) {
  host_callback({L"queue_key_bind exception: {}\n", L"queue_key_bind unknown exception\n"}, [&](JSMod& engine) {
    {
      MutexLock lock(engine.key_binds.lock);
      bool found = false;
      for (const auto& bind : engine.key_binds.binds)
        if (bind->id == id) {
          found = bind->context != nullptr;
          break;
        }
      if (!found) return;
    }
    log_normal(L"[DIAG] KeyBind QUEUED for key 0x{:X} (input thread -> pending queue)\n", key);
    engine.key_binds.pending.push(id);
  });
}

// The binding with the id, or null. Bindings go only when the engine stops, never during a tick,
// so the pointer stays good for the rest of the tick.
KeyBind* find_key_bind(JSMod& engine, std::uint64_t id) {
  MutexLock lock(engine.key_binds.lock);
  for (const auto& bind : engine.key_binds.binds)
    if (bind->id == id) return bind.get();
  return nullptr;
}

void run_key_bind(JSMod& engine, KeyBind& bind) {
  bind.in_callback = 1;
  log_normal(L"[DIAG] Executing keybind callback for key 0x{:X}...\n", bind.key);
  // A key-bind callback runs with no execution budget.
  disarm_budget(engine.budget);
  const auto start = std::chrono::steady_clock::now();
  // The binding's own reference may not be the one that keeps the function alive during the call.
  OwnedValue callback = OwnedValue::dup(bind.context, bind.callback.get());
  run_script_callback(engine, bind.context, {FaultSubsystem::Hook, "KeyBindCallback"}, callback.get());
  callback.reset();
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  log_normal(L"[DIAG] Keybind callback for key 0x{:X} finished in {:.1f}ms\n", bind.key, elapsed_ms);
  bind.in_callback = 0;
  arm_default_budget(engine.budget);
}

JSValue register_key_bind_from_script(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2)
    return JS_ThrowTypeError(ctx, "RegisterKeyBind requires at least 2 arguments: key, callback [, modifiers]");
  std::uint8_t key = 0;
  {
    ScriptString name(ctx, argv[0]);
    if (!name) return conversion_failure(ctx, "First argument must be a key name string");
    key = key_code_from_name(name.c_str());
  }
  if (key == 0) return JS_ThrowTypeError(ctx, "Invalid key name");
  if (!JS_IsFunction(ctx, argv[1])) return JS_ThrowTypeError(ctx, "Second argument must be a callback function");
  bool modifiers[3] = {false, false, false};
  if (argc >= 3 && JS_IsObject(argv[2])) {
    const char* names[3] = {"ctrl", "shift", "alt"};
    for (int i = 0; i < 3; ++i) {
      JSValue value = JS_GetPropertyStr(ctx, argv[2], names[i]);
      if (JS_IsException(value)) return JS_EXCEPTION;  // a getter threw, or the budget stopped it
      // Only the boolean true counts: 1, "yes" or an object do not.
      modifiers[i] = JS_IsBool(value) && JS_ToBool(ctx, value) == 1;
      JS_FreeValue(ctx, value);
    }
  }
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  bool full = false;
  {
    MutexLock lock(engine->key_binds.lock);
    full = at_registration_limit(engine->key_binds.binds.size());
  }
  if (full) return throw_registration_limit(ctx, "RegisterKeyBind");
  return JS_NewBool(ctx, register_key_bind(*engine, ctx, key, argv[1], modifiers[0], modifiers[1], modifiers[2]));
}

}  // namespace

std::uint8_t key_code_from_name(const char* name) {
  if (!name) return 0;
  const std::size_t length = std::strlen(name);
  if (length == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(ascii_upper(c));
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c);
  }
  if (name[0] == 'F' || name[0] == 'f') {
    // The number's leading part, as the C library reads it: "F05" and "F12x" count, "F13" not.
    const int saved_errno = errno;
    const long n = std::strtol(name + 1, nullptr, 10);
    errno = saved_errno;
    if (n >= 1 && n <= 12) return static_cast<std::uint8_t>(0x6F + n);
  }
  for (const NamedKey& k : kNamedKeys)
    if (equals_ignoring_case(name, k.name)) return k.code;
  if (length == 4 && ascii_upper(name[0]) == 'N' && ascii_upper(name[1]) == 'U' && ascii_upper(name[2]) == 'M' &&
      name[3] >= '0' && name[3] <= '9')
    return static_cast<std::uint8_t>(0x60 + (name[3] - '0'));
  return 0;
}

bool register_key_bind(JSMod& engine, JSContext* ctx, std::uint8_t key, JSValueConst callback, bool ctrl, bool shift,
                       bool alt) {
  auto bind = std::make_unique<KeyBind>();
  bind->id = g_next_key_bind_id.fetch_add(1);
  bind->owner = &engine;
  bind->context = ctx;
  bind->callback = OwnedValue::dup(ctx, callback);
  bind->key = key;
  bind->ctrl = ctrl ? 1 : 0;
  bind->shift = shift ? 1 : 0;
  bind->alt = alt ? 1 : 0;
  const std::uint64_t id = bind->id;
  {
    MutexLock lock(engine.key_binds.lock);
    engine.key_binds.binds.push_back(std::move(bind));
  }
  auto callable = [id, key] { queue_key_bind(id, key); };
  if (ctrl || shift || alt) {
    KeyModifiers held{};
    std::size_t n = 0;
    if (ctrl) held[n++] = kCtrl;
    if (shift) held[n++] = kShift;
    if (alt) held[n++] = kAlt;
    VorlinProgram::get_program().register_keydown_event(key, &held, callable, kKeydownFlags, nullptr);
  } else {
    VorlinProgram::get_program().register_keydown_event(key, callable, kKeydownFlags, nullptr);
  }
  log_normal(L"Registered key bind for key 0x{:X} (ctrl={}, shift={}, alt={})\n", key, ctrl, shift, alt);
  return true;
}

void tick_inner_keybinds(JSMod& engine) {
  // Presses that arrive while these run wait for the next tick.
  const std::vector<std::uint64_t> presses = engine.key_binds.pending.take();
  if (presses.empty()) return;
  log_normal(L"[DIAG] tick_inner_keybinds: DEQUEUED {} keybind(s) for execution\n", presses.size());
  for (const std::uint64_t id : presses) {
    // A fault that left the runtime untrustworthy ends the phase: the engine restarts.
    if (!runtime_is_trusted(engine.runtime)) return;
    KeyBind* bind = find_key_bind(engine, id);
    if (!bind || !bind->context || bind->in_callback) continue;
    run_key_bind(engine, *bind);
  }
}

void release_key_binds(JSMod& engine) {
  std::vector<std::unique_ptr<KeyBind>> binds;
  {
    MutexLock lock(engine.key_binds.lock);
    binds.swap(engine.key_binds.binds);
  }
  binds.clear();  // the callbacks are freed without the lock
  engine.key_binds.pending.clear();
}

JSValue js_register_key_bind(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "RegisterKeyBind"},
                         [&] { return register_key_bind_from_script(ctx, argc, argv); });
}

}  // namespace JSScript
