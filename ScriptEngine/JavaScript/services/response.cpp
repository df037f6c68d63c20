#include "services/response.h"

#include <vector>

#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/js_mod.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "services/fetch.h"

namespace JSScript {
namespace {

JSValue js_reader_read(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

enum class FetchId { found, missing, interrupted };

// holder."__fetchId" as a 64-bit id: missing when it is absent or does not convert; interrupted
// when an uncatchable exception stopped the read (it stays pending).
FetchId read_fetch_id(JSContext* ctx, JSValueConst holder, std::int64_t& id) {
  OwnedValue value(ctx, JS_GetPropertyStr(ctx, holder, "__fetchId"));
  if (!JS_IsException(value.get()) && !JS_IsNull(value.get()) && !JS_IsUndefined(value.get()) &&
      JS_ToInt64(ctx, &id, value.get()) == 0)
    return FetchId::found;
  return drop_catchable_exception(ctx) ? FetchId::missing : FetchId::interrupted;
}

JSValue read_result(JSContext* ctx, bool done, const std::string& bytes) {
  JSValue result = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, result, "done", JS_NewBool(ctx, done));
  JS_SetPropertyStr(ctx, result, "value",
                    done
                        ? JS_UNDEFINED
                        : JS_NewUint8ArrayCopy(ctx, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return result;
}

JSValue reader_read(JSContext* ctx, JSValueConst this_value) {
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_ThrowInternalError(ctx, "No JSMod");
  std::int64_t id = 0;
  switch (read_fetch_id(ctx, this_value, id)) {
    case FetchId::interrupted:
      return JS_EXCEPTION;
    case FetchId::missing:
      return JS_ThrowTypeError(ctx, "ReadableStream reader is missing fetch id");
    case FetchId::found:
      break;
  }
  JSValue functions[2];
  JSValue promise = JS_NewPromiseCapability(ctx, functions);
  if (JS_IsException(promise)) return promise;
  OwnedValue resolve(ctx, functions[0]);
  OwnedValue reject(ctx, functions[1]);

  enum class Outcome { waiting, reject, resolve } outcome = Outcome::waiting;
  std::string text;
  bool done = false;
  {
    auto& worker = engine->fetch_worker;
    MutexLock lock(worker.mutex);
    auto it = worker.streams.find(static_cast<std::uint64_t>(id));
    if (it == worker.streams.end()) {
      outcome = Outcome::reject;
      text = "fetch stream not found";
    } else if (FetchStream& stream = it->second; !stream.error.empty()) {
      outcome = Outcome::reject;
      text = stream.error;
    } else if (stream.unread.empty() && !stream.done) {
      stream.waiting_reads.push_back({std::move(resolve), std::move(reject)});
    } else if (stream.unread.empty()) {
      outcome = Outcome::resolve;
      done = true;
    } else {
      outcome = Outcome::resolve;
      for (auto& piece : stream.unread) text += piece;
      stream.unread.clear();
    }
  }
  if (outcome == Outcome::reject) {
    OwnedValue error(ctx, make_error(ctx, text));
    settle_promise_guarded(*engine, ctx, reject.get(), error.get(), "FetchStreamReadReject");
  } else if (outcome == Outcome::resolve) {
    OwnedValue result(ctx, read_result(ctx, done, text));
    settle_promise_guarded(*engine, ctx, resolve.get(), result.get(), "FetchStreamReadResolve");
  }
  return promise;
}

JSValue body_get_reader(JSContext* ctx, JSValueConst this_value) {
  std::int64_t id = 0;
  switch (read_fetch_id(ctx, this_value, id)) {
    case FetchId::interrupted:
      return JS_EXCEPTION;
    case FetchId::missing:
      return JS_ThrowTypeError(ctx, "ReadableStream.getReader called on an invalid fetch body");
    case FetchId::found:
      break;
  }
  JSValue reader = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, reader, "__fetchId", id_value(ctx, static_cast<std::uint64_t>(id)));
  JS_SetPropertyStr(ctx, reader, "read", JS_NewCFunction2(ctx, js_reader_read, "read", 0, JS_CFUNC_generic, 0));
  return reader;
}

JSValue js_reader_read(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  return script_boundary(ctx, {.name = "ReadableStreamReader.read"}, [&] { return reader_read(ctx, this_value); });
}

JSValue js_body_get_reader(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  return script_boundary(ctx, {.name = "ReadableStream.getReader"}, [&] { return body_get_reader(ctx, this_value); });
}

// The body a Response's text() and json() work on: the "body" property, or for a streamed
// response whatever has arrived so far.
JSValue response_body(JSContext* ctx, JSMod* engine, JSValueConst response) {
  JSValue body = JS_GetPropertyStr(ctx, response, "body");
  if (JS_IsException(body) || !engine) return body;
  std::int64_t id = 0;
  if (!JS_IsObject(body)) return body;
  switch (read_fetch_id(ctx, body, id)) {
    case FetchId::interrupted:
      JS_FreeValue(ctx, body);
      return JS_EXCEPTION;
    case FetchId::missing:
      return body;
    case FetchId::found:
      break;
  }
  std::string received;
  {
    MutexLock lock(engine->fetch_worker.mutex);
    auto it = engine->fetch_worker.streams.find(static_cast<std::uint64_t>(id));
    if (it != engine->fetch_worker.streams.end()) received = it->second.received;
  }
  JS_FreeValue(ctx, body);
  return text_to_first_zero(ctx, received);
}

// A promise already resolved with value, through the guarded settle when there is an engine.
JSValue resolved_promise(JSContext* ctx, JSMod* engine, JSValueConst value, const char* label) {
  JSValue functions[2];
  JSValue promise = JS_NewPromiseCapability(ctx, functions);
  if (JS_IsException(promise)) return promise;
  OwnedValue resolve(ctx, functions[0]);
  OwnedValue reject(ctx, functions[1]);
  if (engine) {
    settle_promise_guarded(*engine, ctx, resolve.get(), value, label);
  } else {
    JSValueConst args[1] = {value};
    JS_FreeValue(ctx, JS_Call(ctx, resolve.get(), JS_UNDEFINED, 1, args));
  }
  return promise;
}

}  // namespace

JSValue make_stream_body(JSContext* ctx, std::uint64_t id) {
  JSValue body = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, body, "__fetchId", id_value(ctx, id));
  JS_SetPropertyStr(ctx, body, "getReader",
                    JS_NewCFunction2(ctx, js_body_get_reader, "getReader", 0, JS_CFUNC_generic, 0));
  return body;
}

void stream_create_locked(FetchWorker& worker, std::uint64_t id, std::int32_t status) {
  FetchStream stream;
  stream.status = status;
  worker.streams[id] = std::move(stream);
}

void stream_chunk(JSMod& engine, std::uint64_t id, const std::string& bytes, bool disabled) {
  PendingPromise read;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    auto it = engine.fetch_worker.streams.find(id);
    if (it == engine.fetch_worker.streams.end()) return;
    FetchStream& stream = it->second;
    stream.received += bytes;
    if (stream.waiting_reads.empty()) {
      if (stream.unread.empty())
        stream.unread.push_back(bytes);
      else
        stream.unread.back() += bytes;
      return;
    }
    read = std::move(stream.waiting_reads.front());
    stream.waiting_reads.erase(stream.waiting_reads.begin());
  }
  if (disabled) return;
  JSContext* ctx = engine.context;
  OwnedValue result(ctx, read_result(ctx, false, bytes));
  settle_promise_guarded(engine, ctx, read.resolve.get(), result.get(), "FetchStreamReadResolve");
}

void stream_end(JSMod& engine, std::uint64_t id, bool disabled) {
  std::vector<PendingPromise> reads;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    auto it = engine.fetch_worker.streams.find(id);
    if (it == engine.fetch_worker.streams.end()) return;
    it->second.done = true;
    reads.swap(it->second.waiting_reads);
  }
  if (disabled) return;
  JSContext* ctx = engine.context;
  for (auto& read : reads) {
    OwnedValue result(ctx, read_result(ctx, true, {}));
    settle_promise_guarded(engine, ctx, read.resolve.get(), result.get(), "FetchStreamReadResolve");
  }
}

namespace {

JSValue response_text(JSContext* ctx, JSValueConst this_value) {
  JSMod* engine = engine_from_context(ctx);
  OwnedValue body(ctx, response_body(ctx, engine, this_value));
  if (JS_IsException(body.get())) return body.release();
  return resolved_promise(ctx, engine, body.get(), "ResponseTextResolve");
}

JSValue response_json(JSContext* ctx, JSValueConst this_value) {
  JSMod* engine = engine_from_context(ctx);
  OwnedValue body(ctx, response_body(ctx, engine, this_value));
  if (JS_IsException(body.get())) return body.release();
  JSValue global = JS_GetGlobalObject(ctx);
  OwnedValue json(ctx, JS_GetPropertyStr(ctx, global, "JSON"));
  JS_FreeValue(ctx, global);
  if (JS_IsException(json.get())) return json.release();
  OwnedValue parse(ctx, JS_GetPropertyStr(ctx, json.get(), "parse"));
  if (JS_IsException(parse.get())) return parse.release();

  JSValue parsed = JS_UNDEFINED;
  JSValueConst args[1] = {body.get()};
  if (!guarded_call(ctx, parse.get(), json.get(), 1, args, &parsed)) {
    if (engine) record_failure(*engine, FaultSubsystem::Fetch, L"ResponseJsonParse", L"SEH exception");
    return JS_ThrowInternalError(ctx, "Response.json parse failed with SEH");
  }
  // A body that is not JSON is the data's fault, not the subsystem's: the SyntaxError reaches the
  // script and nothing is counted.
  if (JS_IsException(parsed)) return parsed;
  OwnedValue value(ctx, parsed);
  if (engine) record_success(*engine, FaultSubsystem::Fetch);
  return resolved_promise(ctx, engine, value.get(), "ResponseJsonResolve");
}

}  // namespace

JSValue js_response_text(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  return script_boundary(ctx, {.name = "Response.text"}, [&] { return response_text(ctx, this_value); });
}

JSValue js_response_json(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  return script_boundary(ctx, {.name = "Response.json"}, [&] { return response_json(ctx, this_value); });
}

}  // namespace JSScript
