#pragma once
// The one way native code runs a script callback: a guarded call, a thrown exception reported, and
// the subsystem's breaker told how it ended. What surrounds the call (budgets, in-callback flags,
// building the arguments) stays with the caller.
#include <quickjs.h>

#include <string>

#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"

namespace JSScript {

struct RuntimeState;

// Where a callback runs, for the breaker and the exception report.
struct CallbackSite {
  FaultSubsystem subsystem;
  const char* operation;               // the breaker's name for the call, and the report's label
  const char* report_label = nullptr;  // the report's label when it differs from the operation
  // False where a thrown exception is the data's fault and the caller's to hand on (it is neither
  // reported nor counted, and stays pending).
  bool exception_is_failure = true;
};

enum class CallbackEnd { returned, threw, faulted };

// How a callback at the site ended, told to the breaker (and, for an exception, reported: the
// context's pending exception with the detail). state may be null: then nothing is counted.
void note_callback_fault(RuntimeState* state, const CallbackSite& site);
void note_callback_exception(RuntimeState* state, JSContext* ctx, const CallbackSite& site, const std::string& detail);
void note_callback_success(RuntimeState* state, const CallbackSite& site);

// Calls callback with this_value and the arguments. A returned value goes to *result when given
// (the caller owns it) and is freed otherwise. describe() gives the report's detail and is only
// called when the callback throws.
template <class Describe>
CallbackEnd call_script_callback(RuntimeState* state, JSContext* ctx, const CallbackSite& site, JSValueConst callback,
                                 JSValueConst this_value, int argc, JSValueConst* argv, Describe&& describe,
                                 JSValue* result = nullptr) {
  JSValue value = JS_UNDEFINED;
  if (!guarded_call(ctx, callback, this_value, argc, argv, &value)) {
    note_callback_fault(state, site);
    return CallbackEnd::faulted;
  }
  if (JS_IsException(value)) {
    if (site.exception_is_failure) note_callback_exception(state, ctx, site, describe());
    return CallbackEnd::threw;
  }
  note_callback_success(state, site);
  if (result)
    *result = value;
  else
    JS_FreeValue(ctx, value);
  return CallbackEnd::returned;
}

// The same, with no this value, no detail in the report, and true when the callback returned.
inline bool run_script_callback(RuntimeState& state, JSContext* ctx, const CallbackSite& site, JSValueConst callback,
                                int argc = 0, JSValueConst* argv = nullptr) {
  return call_script_callback(&state, ctx, site, callback, JS_UNDEFINED, argc, argv, [] { return std::string(); }) ==
         CallbackEnd::returned;
}

}  // namespace JSScript
