#pragma once
// ProcessEvent watches: a script callback for every ProcessEvent call of one function, fed with
// the call's string parameters. The host's ProcessEvent pre-callback (one for the process, kept
// across engine restarts) copies them on the calling thread and queues the call for the tick's
// deferred-hook phase. Every watch of a function gets each call, in the order they were added.
#include <quickjs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/js_value.h"
#include "runtime/mutex.h"

class UFunction;

namespace JSScript {

class JSMod;

// At most this many parameters reach a watch, each at most kMaxWatchTextLength characters.
inline constexpr std::size_t kMaxWatchSlots = 8;
inline constexpr std::size_t kMaxWatchTextLength = 511;

struct ProcessEventWatch {
  std::wstring path;
  UFunction* function = nullptr;
  OwnedValue callback;
};

// The engine's ProcessEvent watches. The lock comes before the deferred calls' (ufunction_hooks.h).
struct ProcessEventWatches {
  Mutex lock;
  std::vector<ProcessEventWatch> watches GUARDED_BY(lock);
  bool registered = false;  // the host's ProcessEvent callback
};

// The callback of the watch with that index (a new reference), or empty. Event-loop thread.
OwnedValue process_event_watch_callback(JSMod& engine, std::uint64_t index);
// The engine's stop: frees every watch.
void release_process_event_watches(JSMod& engine);

JSValue js_register_process_event_watch(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
