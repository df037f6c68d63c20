#pragma once
// Calls of any engine function on the game thread: __umgDispatchSync waits for the call and gives
// its return value (or true), __umgDispatchAsync returns at once.
//
//   __umgDispatchSync(menu, 'AddToViewport', 0);
//   __umgDispatchAsync(menu, 'SetVisibility', 2);
//
// The arguments are packed on the event-loop thread as CallFunction packs them (FunctionCall); the
// parameter block then goes to the game thread with the call. A waiting caller may give up (the
// dispatcher's timeout) before its call runs; the call then still runs later, with everything it
// uses owned by it: the block of __umgDispatchSync is shared between the caller and the call and
// freed by whichever lets go last. The object and the function are tested again on the game thread
// before the call.
#include <quickjs.h>

namespace JSScript {

JSValue js_umg_dispatch_sync(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_umg_dispatch_async(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
