#include "runtime/fault_isolation.h"

#include "platform/fault_guard.h"
#include "platform/text.h"
#include "runtime/budget.h"
#include "runtime/engine_recovery.h"
#include "runtime/js_mod.h"
#include "runtime/script_values.h"
#include "sdk/output.h"
#include "sdk/seh.h"

namespace JSScript {

namespace {

// Runs one engine call under a guard. After a contained fault, the runtime's frame chain is put
// back as it was before the call, so that nothing later walks the frames the fault abandoned.
// The fault's code is the platform's last_fault_code() of this thread.
template <class F>
bool run_guarded(JSRuntime* runtime, F&& f) {
  const void* frames = ostrel_engine_frame_mark(runtime);
  if (!platform::guarded(f, platform::GuardScope::every_exception).faulted) return true;
  ostrel_engine_reset_frames(runtime, frames);
  return false;
}

// Empty when the value does not convert. The report is where an exception's way ends, so a
// conversion's own exception is dropped, whatever it is.
std::string to_utf8(JSContext* ctx, JSValueConst value) {
  std::string out;
  if (!to_text(ctx, value, out)) drop_pending_exception(ctx);
  return out;
}

}  // namespace

bool guarded_call(JSContext* ctx, JSValueConst function, JSValueConst this_value, int argc, JSValueConst* argv,
                  JSValue* result) {
  JSValue value = JS_UNDEFINED;
  if (run_guarded(JS_GetRuntime(ctx), [&] { value = JS_Call(ctx, function, this_value, argc, argv); })) {
    *result = value;
    return true;
  }
  Seh::LogStabilityError(L"E_JS_CALL_SEH", L"Runtime", L"JS_Call", L"SEH exception caught in JS_Call",
                         platform::last_fault_code(), 0, L"-");
  return false;
}

bool guarded_eval(JSContext* ctx, const char* source, std::size_t length, const char* file_name, int flags,
                  JSValue* result) {
  JSValue value = JS_UNDEFINED;
  if (run_guarded(JS_GetRuntime(ctx),
                  [&] { value = JS_Eval(ctx, source, length, file_name ? file_name : "<eval>", flags); })) {
    *result = value;
    return true;
  }
  Seh::LogStabilityError(L"E_JS_EVAL_SEH", L"Runtime", L"JS_Eval", L"SEH exception caught in JS_Eval",
                         platform::last_fault_code(), 0, file_name ? platform::to_wide(file_name) : std::wstring(L"-"));
  return false;
}

int guarded_execute_pending_job(JSRuntime* runtime, JSContext** job_context) {
  int rc = 0;
  JSContext* ctx = nullptr;
  if (run_guarded(runtime, [&] { rc = JS_ExecutePendingJob(runtime, &ctx); })) {
    if (job_context) *job_context = ctx;
    return rc;
  }
  Seh::LogStabilityError(L"E_JS_PENDING_JOB_SEH", L"Runtime", L"JS_ExecutePendingJob",
                         L"SEH exception caught in JS_ExecutePendingJob", platform::last_fault_code(), 0, L"-");
  return -2;
}

bool report_js_exception(JSContext* ctx, const char* label, const std::string& detail) {
  if (!ctx) return false;
  JSMod* engine = engine_from_context(ctx);
  BudgetState saved;
  if (engine) {
    saved = save_budget(*engine);
    disarm_budget(*engine);
  }

  JSValue exception = JS_GetException(ctx);
  std::string message = to_utf8(ctx, exception);
  if (message.empty()) message = "(unknown exception)";

  std::string script;
  JSAtom atom = JS_GetScriptOrModuleName(ctx, 0);
  if (atom != JS_ATOM_NULL) {
    if (const char* name = JS_AtomToCString(ctx, atom)) {
      script = name;
      JS_FreeCString(ctx, name);
    }
    JS_FreeAtom(ctx, atom);
  }

  const std::string tag = label ? label : "JSException";
  const bool interrupted = (message.size() >= 26 && message.find("InternalError: interrupted") != std::string::npos) ||
                           message == "interrupted";
  const int level = interrupted ? LogLevel::Warning : LogLevel::Error;
  const wchar_t* headline =
      interrupted ? L"[Ostrel.JavaScript] Budget interrupt [{}]: {}\n" : L"[Ostrel.JavaScript] Exception [{}]: {}\n";
  Output::emit(level, fmt::format(fmt::runtime(headline), platform::to_wide(tag), platform::to_wide(message)));
  if (!detail.empty()) Output::emit(level, fmt::format(L"[Ostrel.JavaScript] Detail: {}\n", platform::to_wide(detail)));

  JSValue stack = JS_GetPropertyStr(ctx, exception, "stack");
  if (JS_IsException(stack)) {
    drop_pending_exception(ctx);
    stack = JS_UNDEFINED;
  }
  if (!JS_IsUndefined(stack)) {
    std::string text = to_utf8(ctx, stack);
    if (!text.empty()) Output::emit(level, fmt::format(L"[Ostrel.JavaScript] Stack: {}\n", platform::to_wide(text)));
  }
  if (!script.empty()) Output::emit(level, fmt::format(L"[Ostrel.JavaScript] Script: {}\n", platform::to_wide(script)));

  JS_FreeValue(ctx, stack);
  JS_FreeValue(ctx, exception);
  if (engine) restore_budget(*engine, saved);
  return interrupted;
}

void promise_rejection_tracker(JSContext* ctx, JSValueConst, JSValueConst reason, bool is_handled, void* engine) {
  if (!engine || is_handled) return;
  std::string text = to_utf8(ctx, reason);
  if (text.empty()) text = "(unknown reason)";
  Seh::LogStabilityError(L"E_UNHANDLED_PROMISE_REJECTION", L"Runtime", L"PromiseRejectionTracker",
                         platform::to_wide(text), 0, 0, L"-");
}

}  // namespace JSScript
