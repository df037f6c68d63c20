#pragma once
// The global TextDecoder: UTF-8 only, whatever the constructor is given.
#include <quickjs.h>

namespace JSScript {

// Works with and without new; returns a new decoder object.
JSValue js_text_decoder(JSContext* ctx, JSValueConst new_target, int argc, JSValueConst* argv);

}  // namespace JSScript
