#pragma once
// ParamRef: a script handle on one parameter slot of an engine call frame, handed to a hook
// callback so that it can read and rewrite the parameter (get, set, toString, isValid).
//
// A reference is only good while the frame it points into is live. The hook that made it calls
// invalidate_param_ref when its callback returns, so a reference the script kept (in a closure, a
// global) answers as invalid from then on and never reaches memory the engine has reused. An
// access whose memory cannot be read or written also invalidates the reference for good.
//
//   JSValue ref = make_param_ref(ctx, property, frame_slot);
//   ... run the callback with ref ...
//   invalidate_param_ref(ref);
//   JS_FreeValue(ctx, ref);
//
// Script thread only.
#include <quickjs.h>

class FProperty;

namespace JSScript {

// A new ParamRef on the slot, or JS_EXCEPTION when the object cannot be made.
JSValue make_param_ref(JSContext* ctx, const FProperty* property, void* address);

// The reference no longer reaches its slot. Does nothing for a value that is no ParamRef.
void invalidate_param_ref(JSValueConst ref);

// Forgets the class registration (engine stop): the next make_param_ref registers it again with
// the runtime of the next engine.
void release_param_ref_prototype();

}  // namespace JSScript
