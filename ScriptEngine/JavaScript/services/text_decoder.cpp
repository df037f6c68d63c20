#include "services/text_decoder.h"

#include <cstdint>

namespace JSScript {
namespace {

// Drops an error a failed kind test left behind, so that the next test starts clean.
void clear_exception(JSContext* ctx) {
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
}

JSValue decode_bytes(JSContext* ctx, const std::uint8_t* data, std::size_t length) {
  return JS_NewStringLen(ctx, reinterpret_cast<const char*>(data), length);
}

JSValue js_decode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1 || JS_IsNull(argv[0]) || JS_IsUndefined(argv[0])) return JS_NewString(ctx, "");
  JSValueConst input = argv[0];

  if (JS_GetTypedArrayType(input) >= 0) {
    std::size_t offset = 0, length = 0, element = 0;
    JSValue buffer = JS_GetTypedArrayBuffer(ctx, input, &offset, &length, &element);
    if (!JS_IsException(buffer)) {
      std::size_t size = 0;
      const std::uint8_t* data = JS_GetArrayBuffer(ctx, &size, buffer);
      JS_FreeValue(ctx, buffer);
      if (data && offset <= size && length <= size - offset) return decode_bytes(ctx, data + offset, length);
      if (!data && !JS_HasException(ctx) && length == 0) return JS_NewString(ctx, "");
    }
    clear_exception(ctx);
  }

  std::size_t size = 0;
  const std::uint8_t* data = JS_GetArrayBuffer(ctx, &size, input);
  if (data) return decode_bytes(ctx, data, size);
  if (!JS_HasException(ctx)) return JS_NewString(ctx, "");  // an empty or detached ArrayBuffer
  clear_exception(ctx);

  std::size_t length = 0;
  const char* text = JS_ToCStringLen(ctx, &length, input);
  if (!text) {
    clear_exception(ctx);
    return JS_ThrowTypeError(ctx, "TextDecoder.decode expects a Uint8Array, ArrayBuffer, or string");
  }
  JSValue out = JS_NewStringLen(ctx, text, length);
  JS_FreeCString(ctx, text);
  return out;
}

}  // namespace

JSValue js_text_decoder(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  JSValue decoder = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, decoder, "encoding", JS_NewString(ctx, "utf-8"));
  JS_SetPropertyStr(ctx, decoder, "fatal", JS_FALSE);
  JS_SetPropertyStr(ctx, decoder, "ignoreBOM", JS_FALSE);
  JS_SetPropertyStr(ctx, decoder, "decode", JS_NewCFunction2(ctx, js_decode, "decode", 1, JS_CFUNC_generic, 0));
  return decoder;
}

}  // namespace JSScript
