#pragma once
// SigScan: finds a byte pattern in the game's code through the host's signature scanner.
#include <quickjs.h>

namespace JSScript {

// SigScan(pattern) → BigInt address of the first match, or null.
JSValue js_sig_scan(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
