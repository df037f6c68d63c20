#pragma once
// The bound on what a mod registers. Registrations live outside the script heap (the host's lists,
// our records, the callbacks they keep alive), so its memory limit does not see them: a mod that
// registers in a loop would grow the game's memory until it dies. Each kind (timers, function
// hooks, bind hooks, ProcessEvent watches, new-object watches, map-load hooks, key binds, delegate
// callbacks) stops at kMaxRegistrationsPerKind, with a RangeError that says so.
#include <quickjs.h>

#include <cstddef>

#include "runtime/limits.h"

namespace JSScript {

// Whether a registry of this many registrations already holds as many as a kind may (read under
// the registry's lock).
inline bool at_registration_limit(std::size_t registered) { return registered >= kMaxRegistrationsPerKind; }

// RangeError "<function>: too many registrations (at most N)".
inline JSValue throw_registration_limit(JSContext* ctx, const char* function) {
  return JS_ThrowRangeError(ctx, "%s: too many registrations (at most %zu)", function, kMaxRegistrationsPerKind);
}

}  // namespace JSScript
