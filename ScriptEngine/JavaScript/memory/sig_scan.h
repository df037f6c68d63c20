#pragma once
// SigScan: finds a byte pattern in the game's code through the host's signature scanner.
#include <quickjs.h>

#include <cstdint>
#include <string>

namespace JSScript {

// The scan SigScan makes: the host scanner over the game executable (scan target 0), stopping at
// the first match. The match's address, or 0. Throws what the host scanner throws.
std::uintptr_t scan_game_code(const std::string& pattern);

// SigScan(pattern) → BigInt address of the first match, or null.
JSValue js_sig_scan(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
