/*
 * Counts down the bytes held for scripts, lets held-back transfers go on, and builds script values
 * and settles promises. Functions ending in _locked need worker.mutex held by the caller, since
 * the transfer handlers use the same counters.
 */
#include "services/fetch_state.h"

#include <algorithm>

#include "engine/js_mod.h"
#include "runtime/breaker.h"
#include "runtime/script_callback.h"

namespace JSScript {

void wake_held_locked(FetchWorker& worker) {
  if (!worker.any_held) return;
  // Cleared until a handler holds a transfer again, so further releases return early; the worker's
  // next turn consumes resume_held.
  worker.any_held = false;
  worker.resume_held = true;
  if (worker.transfers) worker.transfers->wakeup();
}

void release_stream_bytes_locked(FetchWorker& worker, std::uint64_t id, std::size_t bytes) {
  auto it = worker.stream_backlog.find(id);
  if (it == worker.stream_backlog.end()) return;
  // Clamped so the unsigned counts cannot wrap: releasing 500 of 300 waiting bytes takes 300 and
  // erases the entry.
  const std::size_t n = std::min(bytes, it->second);
  it->second -= n;
  worker.stream_backlog_total -= std::min(n, worker.stream_backlog_total);
  if (it->second == 0) worker.stream_backlog.erase(it);
  wake_held_locked(worker);
}

void release_whole_bytes_locked(FetchWorker& worker, std::size_t bytes) {
  worker.whole_bytes -= std::min(bytes, worker.whole_bytes);
  wake_held_locked(worker);
}

bool settle_promise_guarded(JSMod& engine, JSContext* ctx, JSValueConst function, JSValueConst argument,
                            const char* label) {
  JSValueConst args[1] = {argument};
  return run_script_callback(engine, ctx, {FaultSubsystem::Fetch, label}, function, 1, args);
}

JSValue id_value(JSContext* ctx, std::uint64_t id) {
  // 2147483647 still fits an int32; larger ids become doubles, exact up to 2^53.
  if (id <= static_cast<std::uint64_t>(INT32_MAX)) return JS_NewInt32(ctx, static_cast<std::int32_t>(id));
  return JS_NewFloat64(ctx, static_cast<double>(id));
}

JSValue make_error(JSContext* ctx, const std::string& message) {
  JSValue error = JS_NewError(ctx);
  JS_SetPropertyStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()));
  return error;
}

// The explicit length keeps zero bytes inside the body.
JSValue body_text(JSContext* ctx, const std::string& bytes) { return JS_NewStringLen(ctx, bytes.data(), bytes.size()); }

}  // namespace JSScript
