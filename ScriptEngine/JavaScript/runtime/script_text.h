#pragma once
// A script value's text, UTF-8 with zero bytes kept.
#include <quickjs.h>

#include <string>

namespace JSScript {

// False when the value does not convert to a string; the conversion's exception is cleared.
inline bool to_text(JSContext* ctx, JSValueConst value, std::string& out) {
  std::size_t length = 0;
  const char* text = JS_ToCStringLen(ctx, &length, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return false;
  }
  out.assign(text, length);
  JS_FreeCString(ctx, text);
  return true;
}

}  // namespace JSScript
