#pragma once
// What every native global needs at the edge between scripts and C++: failed conversions that must
// not swallow the execution budget's interrupt, and C++ exceptions that must not reach the script
// engine.
#include <quickjs.h>

#include <exception>

#include "platform/text.h"
#include "sdk/output.h"

namespace JSScript {

// After a conversion of a script value failed (toString, valueOf, a getter or a proxy may have run
// script code): true when the pending exception is uncatchable, the budget's interrupt, which the
// caller must return untouched (JS_EXCEPTION). Otherwise the pending exception is cleared, so that
// the caller throws its own documented error instead.
inline bool uncatchable_pending(JSContext* ctx) {
  JSValue pending = JS_GetException(ctx);
  if (JS_IsUncatchableError(pending)) {
    JS_Throw(ctx, pending);
    return true;
  }
  JS_FreeValue(ctx, pending);
  return false;
}

// Runs a native global's body; an ordinary C++ exception stops here: logged as "<name> exception:
// <what>" at error level and thrown to the script as InternalError "<name> failed due to exception".
template <class Body>
JSValue native_boundary(JSContext* ctx, const char* name, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] {} exception: {}\n", platform::to_wide(name),
                                    platform::to_wide(e.what()));
    } catch (...) {
    }
    return JS_ThrowInternalError(ctx, "%s failed due to exception", name);
  } catch (...) {
    return JS_ThrowInternalError(ctx, "%s failed due to unknown exception", name);
  }
}

}  // namespace JSScript
