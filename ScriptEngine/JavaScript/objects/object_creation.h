#pragma once
// NewUObject: a new engine object of a class, inside an outer, made on the game thread.
//
// The engine constructs objects on its game thread only, so the script thread hands the
// construction to the game-thread dispatcher and waits for it. New objects are transient and not
// rooted: the garbage collector takes them unless something refers to them or a script keeps one
// with AddToRoot.
#include <quickjs.h>

class UObject;
class UClass;

namespace JSScript {

// Game thread: a new transient object of the class inside the outer (null: the engine's transient
// package), or null when the class is no longer a live class, the outer no longer a live object,
// or construction faulted or made nothing.
UObject* construct_on_game_thread(UClass* cls, UObject* outer);

JSValue js_new_uobject(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
