#include "services/fetch.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/js_mod.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/output.h"
#include "services/http_client.h"
#include "services/response.h"

namespace JSScript {
namespace {

std::string to_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

std::string to_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == ':' || c >= 0x7f) return false;
  return true;
}

bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos;
}

std::wstring wide(const char* text) { return platform::to_wide(text); }

// Collects a whole body, refusing to hold more than kMaxFetchBody.
class BodyCollector : public HttpHandler {
 public:
  bool on_status(int) override { return true; }
  bool on_data(std::string_view bytes) override {
    if (body.size() + bytes.size() > kMaxFetchBody) {
      too_large = true;
      return false;
    }
    body.append(bytes);
    return true;
  }
  std::string body;
  bool too_large = false;
};

[[noreturn]] void throw_too_large() {
  throw std::length_error("response body larger than " + std::to_string(kMaxFetchBody) + " bytes");
}

void post_result(JSMod& engine, FetchResult result) {
  MutexLock lock(engine.fetch_worker.mutex);
  engine.fetch_worker.results.push_back(std::move(result));
}

// Posts each step of a streamed response as it happens.
class StreamPoster : public HttpHandler {
 public:
  StreamPoster(JSMod& engine, std::uint64_t id) : engine_(engine), id_(id) {}
  bool on_status(int status) override {
    status_ = status;
    post_result(engine_, {id_, FetchResultKind::Headers, status, {}, {}});
    return true;
  }
  bool on_data(std::string_view bytes) override {
    total_ += bytes.size();
    if (total_ > kMaxFetchBody) {
      too_large = true;
      return false;
    }
    post_result(engine_, {id_, FetchResultKind::Chunk, status_, std::string(bytes), {}});
    return true;
  }
  std::int32_t status() const { return status_; }
  bool too_large = false;

 private:
  JSMod& engine_;
  std::uint64_t id_;
  std::int32_t status_ = 0;
  std::size_t total_ = 0;
};

void fetch_do_one_request(JSMod& engine, FetchRequest& request) {
  std::string error;
  try {
    if (request.streaming) {
      request_streaming(engine, request.id, request.url, request.method, request.headers, request.body);
      return;
    }
    BlockingResponse response = request_blocking(request.url, request.method, request.headers, request.body);
    post_result(engine, {request.id, FetchResultKind::Complete, response.status, std::move(response.body),
                         std::move(response.error)});
    return;
  } catch (const std::exception& e) {
    error = std::string("fetch exception: ") + e.what();
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] fetch_do_one_request exception: {}\n",
                                  platform::to_wide(e.what()));
  } catch (...) {
    error = "fetch: unknown exception during HTTP request";
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] fetch_do_one_request: unknown exception\n");
  }
  // A streamed request may have delivered its head already: only a Failed result reaches both a
  // pending promise and a stream.
  post_result(
      engine,
      {request.id, request.streaming ? FetchResultKind::Failed : FetchResultKind::Complete, 0, {}, std::move(error)});
}

// The checks shared by fetch and fetchSync, in their order; returns JS_UNDEFINED when they pass.
JSValue check_fetch_arguments(JSContext* ctx, int argc, JSValueConst* argv, const char* name, std::string& url) {
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_ThrowInternalError(ctx, "No JSMod");
  if (is_subsystem_open(*engine, FaultSubsystem::Fetch))
    return JS_ThrowInternalError(ctx, "Fetch subsystem disabled by circuit breaker");
  if (argc < 1) return JS_ThrowTypeError(ctx, "%s requires at least 1 argument (url)", name);
  if (!to_text(ctx, argv[0], url)) {
    const std::string text = std::string(name) + ": url must be a string";
    return conversion_failure(ctx, text.c_str());
  }
  return JS_UNDEFINED;
}

JSValue fetch_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  std::string url;
  JSValue failed = check_fetch_arguments(ctx, argc, argv, "fetch", url);
  if (JS_IsException(failed)) return failed;
  JSMod& engine = *engine_from_context(ctx);
  FetchOptions options;
  if (!parse_fetch_options(ctx, argc, argv, options)) return JS_EXCEPTION;

  JSValue functions[2];
  JSValue promise = JS_NewPromiseCapability(ctx, functions);
  if (JS_IsException(promise)) return promise;

  const std::string lowered = to_lower(options.headers);
  FetchRequest request;
  request.url = std::move(url);
  request.method = std::move(options.method);
  request.headers = std::move(options.headers);
  request.body = std::move(options.body);
  request.streaming =
      lowered.find("accept:") != std::string::npos && lowered.find("text/event-stream") != std::string::npos;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    request.id = engine.fetch_worker.next_id++;
    engine.fetch_worker.pending[request.id] = {OwnedValue(ctx, functions[0]), OwnedValue(ctx, functions[1])};
    engine.fetch_worker.requests.push_back(std::move(request));
  }
  engine.fetch_worker.wake.notify_one();
  return promise;
}

JSValue fetch_sync_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  std::string url;
  JSValue failed = check_fetch_arguments(ctx, argc, argv, "fetchSync", url);
  if (JS_IsException(failed)) return failed;
  FetchOptions options;
  if (!parse_fetch_options(ctx, argc, argv, options)) return JS_EXCEPTION;
  BlockingResponse response;
  try {
    response = request_blocking(url, options.method, options.headers, options.body);
  } catch (const std::exception& e) {
    return JS_ThrowInternalError(ctx, "fetchSync exception: %s", e.what());
  } catch (...) {
    return JS_ThrowInternalError(ctx, "fetchSync: unknown exception during HTTP request");
  }
  if (!response.error.empty()) return JS_ThrowInternalError(ctx, "%s", response.error.c_str());
  JSValue result = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, result, "ok", JS_NewBool(ctx, response.status >= 200 && response.status <= 299));
  JS_SetPropertyStr(ctx, result, "status", JS_NewInt32(ctx, response.status));
  JS_SetPropertyStr(ctx, result, "body", text_to_first_zero(ctx, response.body));
  return result;
}

// Takes the pending promise of an id out of the map; false when there is none.
bool take_pending(FetchWorker& worker, std::uint64_t id, PendingPromise& out) REQUIRES(worker.mutex) {
  auto& pending = worker.pending;
  auto it = pending.find(id);
  if (it == pending.end()) return false;
  out = std::move(it->second);
  pending.erase(it);
  return true;
}

void settle_complete(JSMod& engine, JSContext* ctx, FetchResult& result, bool disabled) {
  PendingPromise promise;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    if (!take_pending(engine.fetch_worker, result.id, promise)) return;
  }
  if (disabled) return;  // released unsettled
  if (result.error.empty()) {
    OwnedValue response(ctx, build_response(ctx, result.id, result.status, result.data, false));
    settle_promise_guarded(engine, ctx, promise.resolve.get(), response.get(), "FetchResolveCallback");
  } else {
    OwnedValue error(ctx, make_error(ctx, result.error));
    settle_promise_guarded(engine, ctx, promise.reject.get(), error.get(), "FetchRejectCallback");
  }
}

void settle_headers(JSMod& engine, JSContext* ctx, const FetchResult& result, bool disabled) {
  PendingPromise promise;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    if (!take_pending(engine.fetch_worker, result.id, promise)) return;
    stream_create_locked(engine.fetch_worker, result.id, result.status);
  }
  if (disabled) return;
  OwnedValue response(ctx, build_response(ctx, result.id, result.status, {}, true));
  settle_promise_guarded(engine, ctx, promise.resolve.get(), response.get(), "FetchResolveCallback");
}

void settle_failed(JSMod& engine, JSContext* ctx, const FetchResult& result, bool disabled) {
  PendingPromise promise;
  bool found = false;
  std::vector<PendingPromise> reads;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    found = take_pending(engine.fetch_worker, result.id, promise);
    auto it = engine.fetch_worker.streams.find(result.id);
    if (it != engine.fetch_worker.streams.end()) {
      it->second.error = result.error;
      it->second.done = true;
      reads.swap(it->second.waiting_reads);
    }
  }
  if (disabled) return;
  if (found) {
    OwnedValue error(ctx, make_error(ctx, result.error));
    settle_promise_guarded(engine, ctx, promise.reject.get(), error.get(), "FetchRejectCallback");
  }
  for (auto& read : reads) {
    OwnedValue error(ctx, make_error(ctx, result.error));
    settle_promise_guarded(engine, ctx, read.reject.get(), error.get(), "FetchStreamReadReject");
  }
}

}  // namespace

bool parse_fetch_options(JSContext* ctx, int argc, JSValueConst* argv, FetchOptions& options) {
  if (argc < 2 || JS_IsNull(argv[1]) || JS_IsUndefined(argv[1])) return true;
  JSValueConst source = argv[1];

  // Each member that cannot be read or converted keeps its default.
  OwnedValue method(ctx, JS_GetPropertyStr(ctx, source, "method"));
  if (JS_IsException(method.get())) {
    if (!drop_catchable_exception(ctx)) return false;
  } else if (!JS_IsUndefined(method.get())) {
    std::string text;
    if (to_text(ctx, method.get(), text))
      options.method = to_upper(std::move(text));
    else if (!drop_catchable_exception(ctx))
      return false;
  }

  OwnedValue headers(ctx, JS_GetPropertyStr(ctx, source, "headers"));
  if (JS_IsException(headers.get())) {
    if (!drop_catchable_exception(ctx)) return false;
  } else if (JS_IsObject(headers.get()) && !header_lines(ctx, headers.get(), options.headers)) {
    return false;
  }

  OwnedValue body(ctx, JS_GetPropertyStr(ctx, source, "body"));
  if (JS_IsException(body.get())) {
    if (!drop_catchable_exception(ctx)) return false;
  } else if (!JS_IsNull(body.get()) && !JS_IsUndefined(body.get())) {
    if (!to_text(ctx, body.get(), options.body) && !drop_catchable_exception(ctx)) return false;
  }
  return true;
}

bool header_lines(JSContext* ctx, JSValueConst headers, std::string& lines) {
  JSPropertyEnum* names = nullptr;
  std::uint32_t count = 0;
  if (JS_GetOwnPropertyNames(ctx, &names, &count, headers, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) != 0)
    return drop_catchable_exception(ctx);
  bool go_on = true;
  for (std::uint32_t i = 0; i < count && go_on; ++i) {
    const char* key = JS_AtomToCString(ctx, names[i].atom);
    if (!key) {
      go_on = drop_catchable_exception(ctx);
      continue;
    }
    std::string name = key;
    JS_FreeCString(ctx, key);
    OwnedValue value(ctx, JS_GetProperty(ctx, headers, names[i].atom));
    std::string text;
    const bool converted = !JS_IsException(value.get()) && to_text(ctx, value.get(), text);
    if (!converted) {
      go_on = drop_catchable_exception(ctx);
      continue;
    }
    // A line break in a name or value would start a header of the script's choosing.
    if (is_header_name(name) && is_header_value(text)) lines += name + ": " + text + "\r\n";
  }
  JS_FreePropertyEnum(ctx, names, count);
  return go_on;
}

BlockingResponse request_blocking(const std::string& url, const std::string& method, const std::string& headers,
                                  const std::string& body) {
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.headers = headers;
  request.body = body;
  BodyCollector collector;
  const HttpOutcome outcome = http_perform(request, collector);
  if (collector.too_large) throw_too_large();
  BlockingResponse response;
  response.status = outcome.status;
  // A read that breaks off ends the body; every earlier step is a failure of its own.
  if (outcome.failure != HttpFailure::none && outcome.failure != HttpFailure::read_data)
    response.error = http_failure_text(outcome.failure);
  else
    response.body = std::move(collector.body);
  return response;
}

void request_streaming(JSMod& engine, std::uint64_t id, const std::string& url, const std::string& method,
                       const std::string& headers, const std::string& body) {
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.headers = headers;
  request.body = body;
  request.stop = &engine.fetch_worker.stop;
  StreamPoster poster(engine, id);
  const HttpOutcome outcome = http_perform(request, poster);
  if (poster.too_large) throw_too_large();
  // The stop flag ends a stream as if its body had ended.
  if (outcome.failure == HttpFailure::none || outcome.stopped)
    post_result(engine, {id, FetchResultKind::End, poster.status(), {}, {}});
  else
    post_result(engine, {id, FetchResultKind::Failed, poster.status(), {}, http_failure_text(outcome.failure)});
}

void fetch_worker_loop(JSMod& engine) {
  auto& worker = engine.fetch_worker;
  for (;;) {
    try {
      FetchRequest request;
      if (!worker.next_request(request)) break;
      fetch_do_one_request(engine, request);
    } catch (const std::exception& e) {
      Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] fetch worker loop exception: {}\n",
                                    platform::to_wide(e.what()));
    } catch (...) {
      Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] fetch worker loop: unknown exception, continuing\n");
    }
  }
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] fetch worker thread exiting normally\n");
}

void process_fetch_results(JSMod& engine) {
  std::vector<FetchResult> batch = engine.fetch_worker.take_results();
  JSContext* ctx = engine.context;
  if (!ctx || batch.empty()) return;
  const bool disabled = is_subsystem_open(engine, FaultSubsystem::Fetch);
  for (auto& result : batch) {
    switch (result.kind) {
      case FetchResultKind::Complete:
        try {
          settle_complete(engine, ctx, result, disabled);
        } catch (const std::exception& e) {
          Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] process_fetch_results exception for id {}: {}\n",
                                        result.id, platform::to_wide(e.what()));
        } catch (...) {
          Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] process_fetch_results unknown exception for id {}\n",
                                        result.id);
        }
        break;
      case FetchResultKind::Headers:
        settle_headers(engine, ctx, result, disabled);
        break;
      case FetchResultKind::Chunk:
        stream_chunk(engine, result.id, result.data, disabled);
        break;
      case FetchResultKind::End:
        stream_end(engine, result.id, disabled);
        break;
      case FetchResultKind::Failed:
        settle_failed(engine, ctx, result, disabled);
        break;
    }
  }
}

bool settle_promise_guarded(JSMod& engine, JSContext* ctx, JSValueConst function, JSValueConst argument,
                            const char* label) {
  JSValue result = JS_UNDEFINED;
  JSValueConst args[1] = {argument};
  if (!guarded_call(ctx, function, JS_UNDEFINED, 1, args, &result)) {
    record_failure(engine, FaultSubsystem::Fetch, wide(label).c_str(), L"SEH exception");
    return false;
  }
  if (JS_IsException(result)) {
    report_js_exception(ctx, label, "");
    record_failure(engine, FaultSubsystem::Fetch, wide(label).c_str(), L"JS exception");
    return false;
  }
  JS_FreeValue(ctx, result);
  record_success(engine, FaultSubsystem::Fetch);
  return true;
}

JSValue id_value(JSContext* ctx, std::uint64_t id) {
  if (id <= static_cast<std::uint64_t>(INT32_MAX)) return JS_NewInt32(ctx, static_cast<std::int32_t>(id));
  return JS_NewFloat64(ctx, static_cast<double>(id));
}

JSValue make_error(JSContext* ctx, const std::string& message) {
  JSValue error = JS_NewError(ctx);
  JS_SetPropertyStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()));
  return error;
}

JSValue text_to_first_zero(JSContext* ctx, const std::string& bytes) {
  return JS_NewStringLen(ctx, bytes.data(), strnlen(bytes.data(), bytes.size()));
}

JSValue build_response(JSContext* ctx, std::uint64_t id, std::int32_t status, const std::string& body, bool streamed) {
  JSValue response = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, response, "ok", JS_NewBool(ctx, status >= 200 && status <= 299));
  JS_SetPropertyStr(ctx, response, "status", JS_NewInt32(ctx, status));
  const char* status_text = status == 200 ? "OK" : status == 404 ? "Not Found" : status >= 500 ? "Server Error" : "";
  JS_SetPropertyStr(ctx, response, "statusText", JS_NewString(ctx, status_text));
  JS_SetPropertyStr(ctx, response, "body", streamed ? make_stream_body(ctx, id) : text_to_first_zero(ctx, body));
  JS_SetPropertyStr(ctx, response, "text", JS_NewCFunction2(ctx, js_response_text, "text", 0, JS_CFUNC_generic, 0));
  JS_SetPropertyStr(ctx, response, "json", JS_NewCFunction2(ctx, js_response_json, "json", 0, JS_CFUNC_generic, 0));
  return response;
}

JSValue js_fetch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "fetch"}, [&] { return fetch_impl(ctx, argc, argv); });
}

JSValue js_fetch_sync(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "fetchSync"}, [&] { return fetch_sync_impl(ctx, argc, argv); });
}

}  // namespace JSScript
