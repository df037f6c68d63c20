#include "runtime/fault_isolation.h"

#include <vector>

#include "platform/text.h"
#include "runtime/budget.h"
#include "runtime/engine_memory.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/runtime_state.h"
#include "runtime/script_values.h"
#include "sdk/seh.h"

namespace JSScript {

namespace {

void record_call_fault() {
  Seh::LogStabilityError(L"E_JS_CALL_SEH", L"Runtime", L"JS_Call", L"SEH exception caught in JS_Call",
                         platform::last_fault_code(), 0, L"-");
}

// How a conversion made for a report ended.
enum class Conversion {
  converted,   // the text is there
  failed,      // the value's own code threw an ordinary error
  unavailable  // it ran out of its deadline or faulted: the report uses a placeholder
};

// Runs produce, which makes an engine-owned C string from script values (running whatever code
// they bring), under a deadline of its own and inside the repairing guard. The text is cut for the
// log. What produce leaves pending is dropped: the report is where an exception's way ends.
template <class Produce>
Conversion report_conversion(JSContext* ctx, std::string& out, Produce&& produce) {
  JSRuntime* runtime = JS_GetRuntime(ctx);
  if (!runtime_is_trusted(runtime)) return Conversion::unavailable;
  RuntimeState* state = runtime_state(runtime);
  BudgetState saved;
  if (state) {
    saved = save_budget(state->budget);
    arm_budget(state->budget, kReportConversionBudgetMs);
  }
  const char* text = nullptr;
  std::size_t length = 0;
  const bool faulted = guarded_engine_code(runtime, [&] { text = produce(length); }).faulted;
  if (state) restore_budget(state->budget, saved);
  if (faulted) {
    record_call_fault();
    return Conversion::unavailable;
  }
  if (!text) {
    const bool interrupted = pending_exception_is_uncatchable(ctx);
    drop_pending_exception(ctx);
    return interrupted ? Conversion::unavailable : Conversion::failed;
  }
  out = bounded_log_text(std::string_view(text, length));
  JS_FreeCString(ctx, text);
  // The engine falls back to an error's message when converting the error failed, and leaves that
  // failure pending.
  drop_pending_exception(ctx);
  return Conversion::converted;
}

// The value's text for a report; unknown stands in when it has none or its conversion threw, and
// unavailable when the conversion ran out of its deadline or faulted.
std::string text_for_report(JSContext* ctx, JSValueConst value, const char* unknown, const char* unavailable) {
  std::string text;
  switch (report_conversion(ctx, text, [&](std::size_t& length) { return JS_ToCStringLen(ctx, &length, value); })) {
    case Conversion::converted:
      return text.empty() ? unknown : text;
    case Conversion::failed:
      return unknown;
    case Conversion::unavailable:
      return unavailable;
  }
  return unknown;
}

}  // namespace

bool runtime_is_trusted(JSRuntime* runtime) {
  RuntimeState* state = runtime_state(runtime);
  return !state || !state->runtime_untrusted.load();
}

void repair_after_fault(JSRuntime* runtime, const OstrelEngineMark& mark) {
  const std::uint32_t code = platform::last_fault_code();
  const bool in_allocator = fault_left_the_allocator();
  const bool collector_broken = ostrel_engine_repair(runtime, mark) == OSTREL_ENGINE_COLLECTOR_BROKEN;
  if (!in_allocator && !collector_broken) return;
  ostrel_engine_quarantine(runtime);
  if (RuntimeState* state = runtime_state(runtime))
    state->distrust_runtime(
        in_allocator ? "a fault inside the engine's memory allocator" : "a fault inside the engine's garbage collector",
        code);
}

bool guarded_call(JSContext* ctx, JSValueConst function, JSValueConst this_value, int argc, JSValueConst* argv,
                  JSValue* result) {
  JSRuntime* runtime = JS_GetRuntime(ctx);
  if (!runtime_is_trusted(runtime)) return false;
  JSValue value = JS_UNDEFINED;
  if (!guarded_engine_code(runtime, [&] { value = JS_Call(ctx, function, this_value, argc, argv); }).faulted) {
    *result = value;
    return true;
  }
  record_call_fault();
  return false;
}

bool guarded_eval(JSContext* ctx, const char* source, std::size_t length, const char* file_name, int flags,
                  JSValue* result) {
  JSRuntime* runtime = JS_GetRuntime(ctx);
  if (!runtime_is_trusted(runtime)) return false;
  JSValue value = JS_UNDEFINED;
  if (!guarded_engine_code(runtime, [&] {
         value = JS_Eval(ctx, source, length, file_name ? file_name : "<eval>", flags);
       }).faulted) {
    *result = value;
    return true;
  }
  Seh::LogStabilityError(L"E_JS_EVAL_SEH", L"Runtime", L"JS_Eval", L"SEH exception caught in JS_Eval",
                         platform::last_fault_code(), 0, file_name ? wide_log_text(file_name) : std::wstring(L"-"));
  return false;
}

int guarded_execute_pending_job(JSRuntime* runtime, JSContext** job_context) {
  if (!runtime_is_trusted(runtime)) return -2;
  int rc = 0;
  JSContext* ctx = nullptr;
  if (!guarded_engine_code(runtime, [&] { rc = JS_ExecutePendingJob(runtime, &ctx); }).faulted) {
    if (job_context) *job_context = ctx;
    return rc;
  }
  Seh::LogStabilityError(L"E_JS_PENDING_JOB_SEH", L"Runtime", L"JS_ExecutePendingJob",
                         L"SEH exception caught in JS_ExecutePendingJob", platform::last_fault_code(), 0, L"-");
  return -2;
}

bool report_js_exception(JSContext* ctx, const char* label, const std::string& detail) {
  if (!ctx) return false;
  JSValue exception = JS_GetException(ctx);

  const std::string message = text_for_report(ctx, exception, "(unknown exception)", "(exception text unavailable)");

  std::string script;
  JSAtom atom = JS_GetScriptOrModuleName(ctx, 0);
  if (atom != JS_ATOM_NULL) {
    if (const AtomText name(ctx, atom); name) script = bounded_log_text(name.c_str());
    JS_FreeAtom(ctx, atom);
  }

  const std::string tag = label ? label : "JSException";
  // The budget's interrupt is the one uncatchable error; its text also says so unless a script
  // has changed how errors convert.
  const bool interrupted = JS_IsUncatchableError(exception) ||
                           (message.size() >= 26 && message.find("InternalError: interrupted") != std::string::npos) ||
                           message == "interrupted";
  const int level = interrupted ? LogLevel::Warning : LogLevel::Error;
  log_line(level, interrupted ? L"Budget interrupt [{}]: {}\n" : L"Exception [{}]: {}\n", platform::to_wide(tag),
           platform::to_wide(message));
  if (!detail.empty()) log_line(level, L"Detail: {}\n", wide_log_text(detail));

  std::string stack;
  bool has_stack = true;
  const Conversion stack_conversion = report_conversion(ctx, stack, [&](std::size_t& length) -> const char* {
    JSValue value = JS_GetPropertyStr(ctx, exception, "stack");
    if (JS_IsException(value)) return nullptr;
    if (JS_IsUndefined(value)) {
      has_stack = false;
      return nullptr;
    }
    const char* text = JS_ToCStringLen(ctx, &length, value);
    JS_FreeValue(ctx, value);
    return text;
  });
  if (stack_conversion == Conversion::unavailable) stack = "(stack unavailable)";
  if (has_stack && !stack.empty()) log_line(level, L"Stack: {}\n", platform::to_wide(stack));
  if (!script.empty()) log_line(level, L"Script: {}\n", platform::to_wide(script));

  JS_FreeValue(ctx, exception);
  return interrupted;
}

void promise_rejection_tracker(JSContext* ctx, JSValueConst promise, JSValueConst reason, bool is_handled,
                               void* opaque) {
  auto* state = static_cast<RuntimeState*>(opaque);
  if (!state) return;
  std::vector<UnhandledRejection> forgotten;  // released after the lock
  MutexLock lock(state->rejections.lock);
  auto& pending = state->rejections.pending;
  if (!is_handled) {
    pending.push_back({OwnedValue::dup(ctx, promise), OwnedValue::dup(ctx, reason)});
    return;
  }
  for (auto it = pending.begin(); it != pending.end(); ++it)
    if (JS_VALUE_GET_PTR(it->promise.get()) == JS_VALUE_GET_PTR(promise)) {
      forgotten.push_back(std::move(*it));
      pending.erase(it);
      break;
    }
}

void record_unhandled_rejections(UnhandledRejections& rejections) {
  std::vector<UnhandledRejection> batch;
  {
    MutexLock lock(rejections.lock);
    batch.swap(rejections.pending);
  }
  for (auto& rejection : batch) {
    const std::string text = text_for_report(rejection.reason.context(), rejection.reason.get(), "(unknown reason)",
                                             "(reason text unavailable)");
    Seh::LogStabilityError(L"E_UNHANDLED_PROMISE_REJECTION", L"Runtime", L"PromiseRejectionTracker",
                           platform::to_wide(text), 0, 0, L"-");
  }
}

}  // namespace JSScript
