#pragma once
// ReadByte and PatchByte: one byte of process memory at a BigInt address.
#include <quickjs.h>

namespace JSScript {

// ReadByte(address) → the byte, 0..255.
JSValue js_read_byte(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
// PatchByte(address, value) → true; opens the byte's page for writing and restores its protection.
JSValue js_patch_byte(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
