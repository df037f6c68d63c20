#pragma once
// The script-visible global API: the manifest's functions, the Vorlin object and TextDecoder.
#include <quickjs.h>

namespace JSScript {

inline constexpr int kGlobalFunctionCount = 55;

void register_globals(JSContext* ctx);

JSValue js_print(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
