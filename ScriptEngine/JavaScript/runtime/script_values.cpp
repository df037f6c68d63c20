#include "runtime/script_values.h"

#include "platform/text.h"

namespace JSScript {

std::wstring engine_name(const ScriptString& text) { return engine_name(text.view()); }
std::wstring engine_name(std::string_view text) { return platform::to_wide(text); }

bool pending_exception_is_uncatchable(JSContext* ctx) {
  if (!JS_HasException(ctx)) return false;
  // Taking the exception and throwing it again leaves it exactly as it was: the uncatchable mark
  // lives on the error object itself.
  JSValue exception = JS_GetException(ctx);
  const bool uncatchable = JS_IsUncatchableError(exception);
  JS_Throw(ctx, exception);
  return uncatchable;
}

bool drop_catchable_exception(JSContext* ctx) {
  if (pending_exception_is_uncatchable(ctx)) return false;
  drop_pending_exception(ctx);
  return true;
}

JSValue conversion_failure(JSContext* ctx, const char* type_error_text) {
  if (!drop_catchable_exception(ctx)) return JS_EXCEPTION;
  return JS_ThrowTypeError(ctx, "%s", type_error_text);
}

void drop_pending_exception(JSContext* ctx) {
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
}

}  // namespace JSScript
