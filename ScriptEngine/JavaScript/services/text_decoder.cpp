/*
 * Builds decoder objects whose decode() turns bytes into a script string. The input is tried as a
 * typed array, then as an ArrayBuffer, then as text, and the error of a failed test is dropped
 * before the next one. Decoders keep no state, so a character split over two calls is not joined.
 */
#include "services/text_decoder.h"

#include <cstdint>

#include "runtime/script_boundary.h"
#include "runtime/script_values.h"

namespace JSScript {
namespace {

JSValue decode_bytes(JSContext* ctx, const std::uint8_t* data, std::size_t length) {
  return JS_NewStringLen(ctx, reinterpret_cast<const char*>(data), length);
}

JSValue decode(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1 || JS_IsNull(argv[0]) || JS_IsUndefined(argv[0])) return JS_NewString(ctx, "");
  JSValueConst input = argv[0];

  if (JS_GetTypedArrayType(input) >= 0) {
    std::size_t offset = 0, length = 0, element = 0;
    // Offset and length are in bytes. A view of 3 bytes at offset 4 in a buffer of 10 passes the
    // check below, as 3 <= 10 - 4; subtracting avoids an overflow in offset + length.
    JSValue buffer = JS_GetTypedArrayBuffer(ctx, input, &offset, &length, &element);
    if (!JS_IsException(buffer)) {
      std::size_t size = 0;
      const std::uint8_t* data = JS_GetArrayBuffer(ctx, &size, buffer);
      // The input array still refers to the buffer, so data stays valid.
      JS_FreeValue(ctx, buffer);
      if (data && offset <= size && length <= size - offset) return decode_bytes(ctx, data + offset, length);
      if (!data && !JS_HasException(ctx) && length == 0) return JS_NewString(ctx, "");
    }
    // An error a failed kind test left behind: the next test starts clean.
    if (!drop_catchable_exception(ctx)) return JS_EXCEPTION;
  }

  std::size_t size = 0;
  const std::uint8_t* data = JS_GetArrayBuffer(ctx, &size, input);
  if (data) return decode_bytes(ctx, data, size);
  if (!JS_HasException(ctx)) return JS_NewString(ctx, "");  // an empty or detached ArrayBuffer
  // An interrupt cannot be dropped and goes back to the script's caller.
  if (!drop_catchable_exception(ctx)) return JS_EXCEPTION;

  ScriptString text(ctx, input);
  if (!text) return conversion_failure(ctx, "TextDecoder.decode expects a Uint8Array, ArrayBuffer, or string");
  return JS_NewStringLen(ctx, text.view().data(), text.view().size());
}

JSValue js_decode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "TextDecoder.decode"}, [&] { return decode(ctx, argc, argv); });
}

JSValue new_text_decoder(JSContext* ctx) {
  JSValue decoder = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, decoder, "encoding", JS_NewString(ctx, "utf-8"));
  // This and ignoreBOM are only there to be read; decode() does not look at them.
  JS_SetPropertyStr(ctx, decoder, "fatal", JS_FALSE);
  JS_SetPropertyStr(ctx, decoder, "ignoreBOM", JS_FALSE);
  JS_SetPropertyStr(ctx, decoder, "decode", JS_NewCFunction2(ctx, js_decode, "decode", 1, JS_CFUNC_generic, 0));
  return decoder;
}

}  // namespace

JSValue js_text_decoder(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return script_boundary(ctx, {.name = "TextDecoder"}, [&] { return new_text_decoder(ctx); });
}

}  // namespace JSScript
