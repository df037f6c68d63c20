#pragma once
// Calling engine functions from scripts: CallFunction (the function's return value) and
// CallFunctionEx (every output parameter and the return value in one result object).
//
// Both look the function up by name along the object's class chain, pack the script's positional
// arguments into a parameter block of the engine's allocator (ParameterBlock), and run the call
// through the host's guarded ProcessEvent on the script thread. A network function is handed to
// the game thread's RPC queue by CallFunction (it answers true at once); CallFunctionEx refuses one.
// Script thread only.
#include <quickjs.h>

namespace JSScript {

JSValue js_call_function(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_call_function_ex(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
