#pragma once
// Guarded calls into the script engine, exception reports and the promise rejection tracker.
#include <quickjs.h>

#include <cstdint>
#include <string>

namespace JSScript {

// Each returns false (or -2) when a fault was caught; the stability record is written (with the
// fault's code, which platform::last_fault_code() also gives) and the out value is left
// untouched. Otherwise the engine's result is copied out, and may be the exception value, which
// the caller tests.
bool guarded_call(JSContext* ctx, JSValueConst function, JSValueConst this_value, int argc, JSValueConst* argv,
                  JSValue* result);
bool guarded_eval(JSContext* ctx, const char* source, std::size_t length, const char* file_name, int flags,
                  JSValue* result);
int guarded_execute_pending_job(JSRuntime* runtime, JSContext** job_context);

// Logs and clears the context's pending exception; true when it was a budget interrupt.
bool report_js_exception(JSContext* ctx, const char* label, const std::string& detail);

void promise_rejection_tracker(JSContext* ctx, JSValueConst promise, JSValueConst reason, bool is_handled,
                               void* engine);

}  // namespace JSScript
