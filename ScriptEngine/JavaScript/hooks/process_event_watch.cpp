/*
 * Reports calls of chosen functions to scripts, with the text parameters copied at the time of the
 * call. add_pe_watch finds the function, appends a watch and sets the function's bit;
 * on_process_event tests that bit, then searches the list, copies the parameters and queues one
 * deferred call per matching watch. The queued id is the watch's index, which
 * process_event_watch_callback later resolves. Indices hold because watches are not removed
 * singly: the release empties the list and then clears the bits.
 */
#include "hooks/process_event_watch.h"

#include <atomic>
#include <exception>
#include <vector>

#include "engine/js_mod.h"
#include "engine/live_engine.h"
#include "hooks/hook_params.h"
#include "hooks/ufunction_hooks.h"
#include "host/host_callbacks.h"
#include "objects/host_guard.h"
#include "objects/property_kinds.h"
#include "objects/struct_members.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/registration_limit.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/hooks.h"
#include "sdk/property.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// Every ProcessEvent of the game passes the watch callback, so most calls must be turned away
// before anything else: one bit per watched function (by a hash of its address), set when a watch
// is added and cleared when the engine stops. A set bit only means "look in the list".
std::atomic<std::uint64_t> g_watched_bits{0};

// The top six bits of the product give a number from 0 to 63, which picks the bit: 5 gives the
// mask 0x20. The same address gives the same bit each time, so no watched function is turned away;
// two functions may share a bit, and then the list decides.
std::uint64_t function_bit(const UFunction* function) {
  auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function));
  a ^= a >> 17;
  a *= 0x9E3779B97F4A7C15ull;
  return 1ull << (a >> 58);
}

// The parameters a watch sees: their properties and offsets, found under a fault guard.
struct WatchSlots {
  // Set by the caller; find_slots fills in the other two, and only the first count properties are
  // valid.
  const UFunction* function;
  const FProperty* properties[kMaxWatchSlots];
  std::size_t count;
};

void find_slots(WatchSlots& s) {
  s.count = 0;
  // Parameters of other kinds take up slots too. Of ten parameters the first eight are kept, even
  // if the ninth is the only string; the return value takes no slot.
  for (const FProperty* p = first_struct_member(s.function); p && s.count < kMaxWatchSlots; p = next_struct_member(p))
    if (p->HasAnyPropertyFlags(CPF_Parm) && !p->HasAnyPropertyFlags(CPF_ReturnParm)) s.properties[s.count++] = p;
}

// A watch sees strings, names and texts (each cut to its first kMaxWatchTextLength UTF-16 units);
// every other kind is null.
ParamSnapshot slot_snapshot(const FProperty* p, const void* value) {
  // An unsupported kind still yields an entry, so positions match the function's parameters: an
  // integer followed by a string arrives as null and then the text.
  std::u16string text;
  if (p->IsA<FStrProperty>())
    text = read_string_value(value);
  else if (p->IsA<FTextProperty>())
    text = read_text_value(value);
  else if (p->IsA<FNameProperty>())
    text = read_name_value(value);
  else
    return {};
  if (text.size() > kMaxWatchTextLength) text.resize(kMaxWatchTextLength);
  return text;
}

// The host's ProcessEvent pre-callback (calling thread).
void on_process_event(Hook::TCallbackIterationData<void>&, UObject* object, UFunction* function, void* params) {
  // A call without a parameter block goes unreported, even if its function is watched.
  if (!function || !params) return;
  if ((g_watched_bits.load(std::memory_order_relaxed) & function_bit(function)) == 0) return;
  host_callback({L"PE watch callback exception: {}\n", L"PE watch callback unknown exception\n"}, [&](JSMod& engine) {
    std::vector<std::uint64_t> indices;
    {
      // A set bit may belong to another function, so the exact pointer is compared here. On a mere
      // collision the indices stay empty and the call is dropped.
      MutexLock lock(engine.pe_watches.lock);
      for (std::size_t i = 0; i < engine.pe_watches.watches.size(); ++i)
        if (engine.pe_watches.watches[i].function == function) indices.push_back(i);
    }
    if (indices.empty()) return;
    WatchSlots slots{function, {}, 0};
    // If the walk faults, this call is dropped for all its watches.
    if (!platform::guarded_walk(find_slots, slots)) return;
    std::vector<ParamSnapshot> snapshots;
    snapshots.reserve(slots.count);
    // The values are copied now because the parameter block belongs to the running call and may be
    // gone by the tick. Each property's offset is in bytes from the start of the block.
    for (std::size_t i = 0; i < slots.count; ++i)
      snapshots.push_back(slot_snapshot(
          slots.properties[i], static_cast<std::uint8_t*>(params) + slots.properties[i]->GetOffset_Internal()));
    MutexLock lock(engine.deferred_hooks.lock);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      DeferredHookCall call;
      call.target = DeferredTarget::process_event_watch;
      call.id = indices[i];
      // The host calls this before the function runs, so the snapshots show the arguments as they
      // were passed in.
      call.is_pre = true;
      call.context_object = object;
      // Each watch of the function gets its own copy; the last one takes the snapshots themselves.
      if (i + 1 < indices.size())
        call.params = snapshots;
      else
        call.params = std::move(snapshots);
      engine.deferred_hooks.calls.push_back(std::move(call));
    }
  });
}

void setup_pe_watch_hook(JSMod& engine) {
  // The flag is set only on success, so after a failure the next watch tries again.
  if (engine.pe_watches.registered) return;
  if (register_process_event_pre_callback(HostCallback::process_event_watch, L"ProcessEventWatch", on_process_event)) {
    engine.pe_watches.registered = true;
    log_normal(L"ProcessEvent watch hook registered\n");
  }
}

// Returns the new watch's index, or -1 when the path finds nothing. The script receives that -1 as
// an ordinary result, not as an exception.
std::int32_t add_pe_watch(JSMod& engine, JSContext* ctx, const std::wstring& path, JSValueConst callback) {
  setup_pe_watch_hook(engine);
  UObject* found = nullptr;
  guarded_host_call(L"RegisterProcessEventWatch",
                    [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, path, false); });
  if (!found) {
    log_warning(L"ProcessEvent watch: UFunction not found: {}\n", wide_log_text(path));
    return -1;
  }
  auto* function = reinterpret_cast<UFunction*>(found);
  std::int32_t index = 0;
  {
    MutexLock lock(engine.pe_watches.lock);
    // The size before the append is the new index: the first watch gets 0, the second 1.
    index = static_cast<std::int32_t>(engine.pe_watches.watches.size());
    engine.pe_watches.watches.push_back({path, function, OwnedValue::dup(ctx, callback)});
  }
  // Set after the watch is in the list. The atomic OR leaves the bits of other watched functions
  // in place.
  g_watched_bits.fetch_or(function_bit(function));
  log_normal(L"ProcessEvent watch added: {} func={:016X} (idx={})\n", wide_log_text(path),
             static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function)), index);
  return index;
}

constexpr Boundary kRegisterProcessEventWatch{.name = "RegisterProcessEventWatch"};

}  // namespace

OwnedValue process_event_watch_callback(JSMod& engine, std::uint64_t index) {
  MutexLock lock(engine.pe_watches.lock);
  if (index >= engine.pe_watches.watches.size()) return {};
  const OwnedValue& callback = engine.pe_watches.watches[index].callback;
  if (!callback) return {};
  return OwnedValue::dup(callback.context(), callback.get());
}

void release_process_event_watches(JSMod& engine) {
  // Outlives the locked block, so the callbacks are freed without the lock.
  std::vector<ProcessEventWatch> watches;
  {
    MutexLock lock(engine.pe_watches.lock);
    watches.swap(engine.pe_watches.watches);
  }
  // The host's callback may stay registered; with no bit set, it turns each call away at the mask
  // test.
  g_watched_bits.store(0);
}

JSValue js_register_process_event_watch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kRegisterProcessEventWatch, [&]() -> JSValue {
    if (argc < 2)
      return JS_ThrowTypeError(ctx, "RegisterProcessEventWatch requires 2 arguments: function_name, callback");
    if (!JS_IsString(argv[0])) return JS_ThrowTypeError(ctx, "First argument must be a string");
    if (!JS_IsFunction(ctx, argv[1])) return JS_ThrowTypeError(ctx, "Second argument must be a function");
    JSMod* engine = engine_from_context(ctx);
    if (!engine) return JS_ThrowInternalError(ctx, "No mod context");
    ScriptString text(ctx, argv[0]);
    if (!text) return conversion_failure(ctx, "First argument must be a string");
    bool full = false;
    {
      // Checked before the path is looked up, so a full list costs no search. The lock is released
      // again because add_pe_watch takes it itself.
      MutexLock lock(engine->pe_watches.lock);
      full = at_registration_limit(engine->pe_watches.watches.size());
    }
    if (full) return throw_registration_limit(ctx, "RegisterProcessEventWatch");
    return JS_NewInt32(ctx, add_pe_watch(*engine, ctx, platform::to_wide(text.c_str()), argv[1]));
  });
}

}  // namespace JSScript
