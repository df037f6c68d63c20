#pragma once
// NotifyOnNewObject: a script callback for every object constructed from now on whose class is
// the named class or derives from it (short class names, as FindFirstOf takes them). The host's
// new-object notification (one for the process, kept across engine restarts) runs on the
// constructing thread and queues the object for the tick's deferred-hook phase, where the
// callback gets its wrapper.
#include <quickjs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/js_value.h"
#include "runtime/mutex.h"

namespace JSScript {

class JSMod;

struct NewObjectWatch {
  std::wstring class_name;
  OwnedValue callback;
};

// The engine's new-object watches. The lock comes before the deferred calls' (ufunction_hooks.h).
struct NewObjectWatches {
  Mutex lock;
  std::vector<NewObjectWatch> watches GUARDED_BY(lock);
};

// The callback of the request with that index (a new reference), or empty. Event-loop thread.
OwnedValue new_object_callback(JSMod& engine, std::uint64_t index);
// The engine's stop: frees every request.
void release_new_object_watches(JSMod& engine);

JSValue js_notify_on_new_object(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
