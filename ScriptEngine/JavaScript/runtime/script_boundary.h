#pragma once
// The one place where a native function returns to its script when an ordinary C++ exception
// (out of memory, a file-system error, ...) stopped it. Every global function and every method
// that scripts can call runs its body through script_boundary, so that no C++ exception ever
// unwinds through the script engine's own frames.
//
//   JSValue js_fetch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
//     return script_boundary(ctx, {.name = "fetch"}, [&] { return fetch_impl(ctx, argc, argv); });
//   }
//
// With the defaults, a standard exception logs "[Ostrel.JavaScript] fetch exception: <what>" at
// error level and throws InternalError "fetch failed due to exception"; any other exception throws
// InternalError "fetch failed due to unknown exception". Functions whose documented outcome
// differs set the texts (null leaves a text out) or return a fallback value instead of throwing.
#include <quickjs.h>

#include <exception>

namespace JSScript {

// The usual line for an exception that is not a standard one.
inline constexpr const wchar_t* kUnknownExceptionLogLine = L"{} unknown exception\n";

// What a function returns instead of throwing when its error text is null.
enum class BoundaryFallback { undefined_value, null_value, false_value, empty_array };

struct Boundary {
  // The function's name, the first argument of every text below.
  const char* name;
  // Logged (with the plug-in's prefix) at error level for a standard exception, with the name and
  // the exception's message. Null: not logged.
  const wchar_t* log_line = L"{} exception: {}\n";
  // Logged at error level for any other exception, with the name. Null: not logged.
  const wchar_t* unknown_log_line = nullptr;
  // The InternalError thrown for a standard exception, formatted with the name and the message
  // ("{}" placeholders). Null: the fallback value is returned instead.
  const char* error = "{} failed due to exception";
  // The InternalError thrown for any other exception, formatted with the name. Null: fallback.
  const char* unknown_error = "{} failed due to unknown exception";
  BoundaryFallback fallback = BoundaryFallback::undefined_value;
};

// The function's outcome for a caught exception (exception null: not a standard exception). An
// uncatchable script exception already pending (the budget's interrupt) is never replaced.
JSValue boundary_outcome(JSContext* ctx, const Boundary& boundary, const std::exception* exception) noexcept;

template <class Body>
JSValue script_boundary(JSContext* ctx, const Boundary& boundary, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    return boundary_outcome(ctx, boundary, &e);
  } catch (...) {
    return boundary_outcome(ctx, boundary, nullptr);
  }
}

}  // namespace JSScript
