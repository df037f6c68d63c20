#pragma once
// Guarded calls into the script engine, exception reports and the promise rejection tracker.
#include <quickjs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fault_guard.h"
#include "runtime/engine_recovery.h"
#include "runtime/js_value.h"
#include "runtime/mutex.h"

namespace JSScript {

// Each returns false (or -2) when a fault was caught; the stability record is written (with the
// fault's code, which platform::last_fault_code() also gives) and the out value is left
// untouched. Otherwise the engine's result is copied out, and may be the exception value, which
// the caller tests. On a runtime that can no longer be trusted (see below) nothing is called, and
// they fail the same way without a record.
bool guarded_call(JSContext* ctx, JSValueConst function, JSValueConst this_value, int argc, JSValueConst* argv,
                  JSValue* result);
bool guarded_eval(JSContext* ctx, const char* source, std::size_t length, const char* file_name, int flags,
                  JSValue* result);
int guarded_execute_pending_job(JSRuntime* runtime, JSContext** job_context);

// After a fault contained around engine code that began at mark: repairs the runtime (see
// engine_recovery.h). When the fault abandoned the collector or the allocator in a state that
// cannot be repaired, the runtime is quarantined and its engine told to restart.
void repair_after_fault(JSRuntime* runtime, const OstrelEngineMark& mark);

// False once a fault has left the runtime in a state that cannot be trusted; it stays false until
// the engine restarts with a new runtime.
bool runtime_is_trusted(JSRuntime* runtime);

// Runs engine code (anything that may run script code or the engine's collector) under a guard that
// contains every exception and repairs the runtime afterwards. Every call into the engine from
// outside script code goes through this or one of the wrappers above.
template <class F>
platform::GuardResult guarded_engine_code(JSRuntime* runtime, F&& f, platform::FaultFilter filter = nullptr,
                                          void* filter_context = nullptr) {
  const OstrelEngineMark mark = ostrel_engine_mark(runtime);
  const platform::GuardResult result =
      platform::guarded(f, platform::GuardScope::every_exception, filter, filter_context);
  if (result.faulted) repair_after_fault(runtime, mark);
  return result;
}

// Logs and clears the context's pending exception; true when it was a budget interrupt. The
// conversions it makes of the thrown value (its text, its stack) run script code of the value's
// own: each runs guarded, under a short deadline of its own, and gives way to a placeholder when it
// runs out or faults.
bool report_js_exception(JSContext* ctx, const char* label, const std::string& detail);

// Keeps a rejection that no handler has seen yet, and forgets it again when a handler is attached
// before the records are written.
void promise_rejection_tracker(JSContext* ctx, JSValueConst promise, JSValueConst reason, bool is_handled, void* state);

// A rejection no handler had seen when the engine reported it.
struct UnhandledRejection {
  OwnedValue promise;
  OwnedValue reason;
};

// Rejections no handler has seen yet, recorded when the host's call into the engine ends.
struct UnhandledRejections {
  Mutex lock;
  std::vector<UnhandledRejection> pending GUARDED_BY(lock);
};

// Writes one E_UNHANDLED_PROMISE_REJECTION record for each rejection still unhandled. Called on the
// event-loop thread when the host's call into the engine ends (a tick, a load, an evaluation), so
// that a rejection the engine or the script handles within that call is never recorded.
void record_unhandled_rejections(UnhandledRejections& rejections);

}  // namespace JSScript
