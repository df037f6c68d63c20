/*
 * Decides what a script sees after a C++ exception in a native function: the failure is logged,
 * then an uncatchable exception already pending goes out unchanged, and otherwise the script gets
 * an InternalError or a quiet fallback value, as the Boundary says.
 */
#include "runtime/script_boundary.h"

#include <string>

#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/script_values.h"

namespace JSScript {
namespace {

JSValue fallback_value(JSContext* ctx, BoundaryFallback fallback) {
  switch (fallback) {
    case BoundaryFallback::null_value:
      return JS_NULL;
    case BoundaryFallback::false_value:
      return JS_FALSE;
    case BoundaryFallback::empty_array:
      return JS_NewArray(ctx);
    case BoundaryFallback::undefined_value:
      break;
  }
  return JS_UNDEFINED;
}

}  // namespace

JSValue boundary_outcome(JSContext* ctx, const Boundary& boundary, const std::exception* exception) noexcept {
  // A log line that cannot be written (no device, no memory) is lost; the script still gets the
  // function's outcome.
  try {
    const std::wstring name = platform::to_wide(boundary.name);
    if (exception && boundary.log_line) log_error(boundary.log_line, name, wide_log_text(exception->what()));
    if (!exception && boundary.unknown_log_line) log_error(boundary.unknown_log_line, name);
  } catch (...) {
  }
  // This must precede both outcomes below, since either would lose the budget's interrupt.
  if (pending_exception_is_uncatchable(ctx)) return JS_EXCEPTION;
  const char* error = exception ? boundary.error : boundary.unknown_error;
  // A null text selects the quiet outcome; the pending exception is dropped first because a normal
  // return value must not leave one behind.
  if (!error) {
    drop_pending_exception(ctx);
    return fallback_value(ctx, boundary.fallback);
  }
  try {
    const std::string text = exception ? fmt::format(fmt::runtime(error), boundary.name, exception->what())
                                       : fmt::format(fmt::runtime(error), boundary.name);
    // Passing the text through "%s" keeps percent signs in it from being read as format
    // directives.
    return JS_ThrowInternalError(ctx, "%s", text.c_str());
  } catch (...) {
    // Formatting can itself throw, and an exception leaving this noexcept function would end the
    // process.
    return JS_ThrowOutOfMemory(ctx);
  }
}

}  // namespace JSScript
