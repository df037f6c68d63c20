#include "services/fetch.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "engine/js_mod.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"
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
  bool whole_receives() const override { return true; }
  std::string body;
  bool too_large = false;
};

std::string too_large_text() { return "response body larger than " + std::to_string(kMaxFetchBody) + " bytes"; }

[[noreturn]] void throw_too_large() { throw std::length_error(too_large_text()); }

// The failure text of a request the worker could not carry out, logged as such.
std::string worker_exception(const char* what) {
  log_error(L"fetch_do_one_request exception: {}\n", platform::to_wide(what));
  return std::string("fetch exception: ") + what;
}

// What a request holds while it waits or runs, counted against the queue's bound.
std::size_t request_bytes(const FetchRequest& r) {
  return r.url.size() + r.method.size() + r.headers.size() + r.body.size();
}

// Lets transfers held back for memory go on once some has been given back.

// What the worker thread knows of its transfers, read by their handlers on the same thread.
struct WorkerView {
  std::uint64_t favoured_whole = 0;  // the whole request in progress that is never held back
};

// A whole body, counted against kMaxWholeBytes while it is in the worker's hands.
class WholeBody : public BodyCollector {
 public:
  WholeBody(FetchWorker& worker, std::uint64_t id, const WorkerView& view) : worker_(worker), id_(id), view_(view) {}
  bool hold(std::size_t incoming) override {
    if (id_ == view_.favoured_whole) return false;
    MutexLock lock(worker_.mutex);
    if (worker_.whole_bytes + incoming <= kMaxWholeBytes) return false;
    worker_.any_held = true;
    return true;
  }
  bool on_data(std::string_view bytes) override {
    if (!BodyCollector::on_data(bytes)) return false;
    MutexLock lock(worker_.mutex);
    worker_.whole_bytes += bytes.size();
    return true;
  }

 private:
  FetchWorker& worker_;
  std::uint64_t id_;
  const WorkerView& view_;
};

// Posts each step of a streamed response as it happens, and keeps it no further ahead of its
// reader than the stream window allows.
class StreamPoster : public HttpHandler {
 public:
  StreamPoster(FetchWorker& worker, std::uint64_t id) : worker_(worker), id_(id) {}
  bool on_status(int status) override {
    status_ = status;
    MutexLock lock(worker_.mutex);
    worker_.results.push_back({id_, FetchResultKind::Headers, status, {}, {}});
    return true;
  }
  bool hold(std::size_t) override {
    MutexLock lock(worker_.mutex);
    auto it = worker_.stream_backlog.find(id_);
    const std::size_t mine = it == worker_.stream_backlog.end() ? 0 : it->second;
    // A stream with nothing waiting always takes more: its reader may be waiting for it.
    if (mine < kStreamWindow && (mine == 0 || worker_.stream_backlog_total < kStreamsBacklog)) return false;
    worker_.any_held = true;
    return true;
  }
  bool on_data(std::string_view bytes) override {
    total_ += bytes.size();
    if (total_ > kMaxFetchBody) {
      too_large = true;
      return false;
    }
    MutexLock lock(worker_.mutex);
    worker_.results.push_back({id_, FetchResultKind::Chunk, status_, std::string(bytes), {}});
    worker_.stream_backlog[id_] += bytes.size();
    worker_.stream_backlog_total += bytes.size();
    return true;
  }
  std::int32_t status() const { return status_; }
  bool too_large = false;

 private:
  FetchWorker& worker_;
  std::uint64_t id_;
  std::int32_t status_ = 0;
  std::size_t total_ = 0;
};

// A request in progress on the worker thread.
struct ActiveFetch {
  std::uint64_t id = 0;
  bool streaming = false;
  std::size_t bytes = 0;
  HttpRequest http;
  std::unique_ptr<WholeBody> whole;
  std::unique_ptr<StreamPoster> stream;
  HttpHandler& handler() { return whole ? static_cast<HttpHandler&>(*whole) : *stream; }
};

// The result a finished request posts: a whole response (or its failure) as Complete, the end of
// a stream as End or Failed.
FetchResult result_of(ActiveFetch& fetch, const HttpOutcome& outcome) {
  if (fetch.streaming) {
    if (fetch.stream->too_large)
      return {fetch.id, FetchResultKind::Failed, 0, {}, worker_exception(too_large_text().c_str())};
    if (outcome.failure == HttpFailure::none) return {fetch.id, FetchResultKind::End, fetch.stream->status(), {}, {}};
    return {fetch.id, FetchResultKind::Failed, fetch.stream->status(), {}, http_failure_text(outcome.failure)};
  }
  if (fetch.whole->too_large)
    return {fetch.id, FetchResultKind::Complete, 0, {}, worker_exception(too_large_text().c_str())};
  // A read that breaks off ends the body; every earlier step is a failure of its own.
  if (outcome.failure != HttpFailure::none && outcome.failure != HttpFailure::read_data)
    return {fetch.id, FetchResultKind::Complete, outcome.status, {}, http_failure_text(outcome.failure)};
  return {fetch.id, FetchResultKind::Complete, outcome.status, std::move(fetch.whole->body), {}};
}

// Gives back what a request counted against the bounds; with a result, posts it.
void retire(FetchWorker& worker, ActiveFetch& fetch, FetchResult* result) {
  MutexLock lock(worker.mutex);
  if (fetch.whole) {
    const std::size_t collected = fetch.whole->body.size() + (result ? result->data.size() : 0);
    worker.whole_bytes -= std::min(collected, worker.whole_bytes);
    if (result) worker.whole_bytes += result->data.size();
    wake_held_locked(worker);
  }
  worker.finished_locked(fetch.bytes);
  if (result) worker.results.push_back(std::move(*result));
}

class FetchLoop {
 public:
  explicit FetchLoop(FetchWorker& worker) : worker_(worker), set_(*worker.transfers) {}
  ~FetchLoop() {
    // Stopping: every transfer ends here, and posts nothing.
    for (auto& [id, fetch] : active_) set_.remove(id);
  }

  void run() {
    for (;;) {
      try {
        if (!turn()) return;
      } catch (const std::exception& e) {
        log_error(L"fetch worker loop exception: {}\n", platform::to_wide(e.what()));
      } catch (...) {
        log_error(L"fetch worker loop: unknown exception, continuing\n");
      }
    }
  }

 private:
  // One turn: take what may start, end what no script can read, let held transfers go on, and
  // move the network on. False once the worker must stop.
  bool turn() {
    std::vector<FetchRequest> fresh;
    std::vector<std::uint64_t> cancelled;
    bool resume = false;
    {
      MutexLock lock(worker_.mutex);
      if (active_.empty())
        while (!worker_.stop.load() && worker_.requests.empty()) lock.wait(worker_.wake);
      if (worker_.stop.load()) return false;
      // In queue order; a stream that must wait for a place leaves the whole requests behind it
      // free to start.
      std::size_t streams = streams_;
      for (auto it = worker_.requests.begin();
           it != worker_.requests.end() && active_.size() + fresh.size() < kMaxActiveFetches;) {
        if (it->streaming && streams >= kMaxActiveStreams) {
          ++it;
          continue;
        }
        if (it->streaming) ++streams;
        fresh.push_back(std::move(*it));
        it = worker_.requests.erase(it);
      }
      cancelled.swap(worker_.cancelled);
      resume = std::exchange(worker_.resume_held, false);
    }
    for (auto& request : fresh) begin(request);
    for (std::uint64_t id : cancelled) {
      auto it = active_.find(id);
      if (it == active_.end()) continue;
      set_.remove(id);
      retire(worker_, it->second, nullptr);
      forget(it);
    }
    update_favoured();
    if (resume)
      for (auto& [id, fetch] : active_)
        if (set_.held(id)) set_.resume(id);
    // The favoured whole request may have become so while held back.
    if (view_.favoured_whole != 0 && set_.held(view_.favoured_whole)) set_.resume(view_.favoured_whole);
    set_.run(50, [this](HttpTransferSet::Id id, const HttpOutcome& outcome) {
      auto it = active_.find(id);
      if (it == active_.end()) return;
      FetchResult result = result_of(it->second, outcome);
      retire(worker_, it->second, &result);
      forget(it);
    });
    update_favoured();
    return true;
  }

  void begin(FetchRequest& request) {
    ActiveFetch fetch;
    fetch.id = request.id;
    fetch.streaming = request.streaming;
    fetch.bytes = request_bytes(request);
    fetch.http.url = std::move(request.url);
    fetch.http.method = std::move(request.method);
    fetch.http.headers = std::move(request.headers);
    fetch.http.body = std::move(request.body);
    try {
      if (fetch.streaming)
        fetch.stream = std::make_unique<StreamPoster>(worker_, fetch.id);
      else
        fetch.whole = std::make_unique<WholeBody>(worker_, fetch.id, view_);
      auto [it, inserted] = active_.emplace(fetch.id, std::move(fetch));
      ActiveFetch& placed = it->second;
      if (placed.streaming) ++streams_;
      HttpOutcome failed;
      if (!set_.add(placed.id, placed.http, placed.handler(), failed)) {
        FetchResult result = result_of(placed, failed);
        retire(worker_, placed, &result);
        forget(it);
      }
    } catch (const std::exception& e) {
      fail(request.id, request.streaming, fetch.bytes, worker_exception(e.what()));
    } catch (...) {
      log_error(L"fetch_do_one_request: unknown exception\n");
      fail(request.id, request.streaming, fetch.bytes, "fetch: unknown exception during HTTP request");
    }
  }

  // A request that could not even start. A streamed request may have delivered its head already:
  // only a Failed result reaches both a pending promise and a stream.
  void fail(std::uint64_t id, bool streaming, std::size_t bytes, std::string error) {
    auto it = active_.find(id);
    if (it != active_.end()) {
      set_.remove(id);
      forget(it);
    }
    MutexLock lock(worker_.mutex);
    worker_.finished_locked(bytes);
    worker_.results.push_back(
        {id, streaming ? FetchResultKind::Failed : FetchResultKind::Complete, 0, {}, std::move(error)});
  }

  void forget(std::map<std::uint64_t, ActiveFetch>::iterator it) {
    if (it->second.streaming) --streams_;
    active_.erase(it);
  }

  // The whole request that is never held back: the one that has collected the most (the oldest
  // among equals). It finishes, or fails at the body limit, and what it held goes. (Were it the
  // oldest, a slow oldest request would leave the others each holding part of their bodies, all
  // held back, waiting for one another for good.)
  void update_favoured() {
    view_.favoured_whole = 0;
    std::size_t most = 0;
    for (auto& [id, fetch] : active_) {
      if (fetch.streaming) continue;
      const std::size_t collected = fetch.whole->body.size();
      if (view_.favoured_whole == 0 || collected > most) {
        view_.favoured_whole = id;
        most = collected;
      }
    }
  }

  FetchWorker& worker_;
  HttpTransferSet& set_;
  std::map<std::uint64_t, ActiveFetch> active_;  // by id: the oldest first
  std::size_t streams_ = 0;
  WorkerView view_;
};

// The checks shared by fetch and fetchSync, in their order; returns JS_UNDEFINED when they pass.
JSValue check_fetch_arguments(JSContext* ctx, int argc, JSValueConst* argv, const char* name, std::string& url) {
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_ThrowInternalError(ctx, "No JSMod");
  if (is_subsystem_open(engine->breakers, FaultSubsystem::Fetch))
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

  OwnedValue owned_promise(ctx, promise);
  const std::string lowered = to_lower(options.headers);
  FetchRequest request;
  request.url = std::move(url);
  request.method = std::move(options.method);
  request.headers = std::move(options.headers);
  request.body = std::move(options.body);
  request.streaming =
      lowered.find("accept:") != std::string::npos && lowered.find("text/event-stream") != std::string::npos;
  const std::size_t bytes = request_bytes(request);
  if (!engine.fetch_worker.queue(std::move(request), {OwnedValue(ctx, functions[0]), OwnedValue(ctx, functions[1])},
                                 bytes))
    return throw_queue_full(ctx, "fetch");
  return owned_promise.release();
}

JSValue fetch_sync_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  std::string url;
  JSValue failed = check_fetch_arguments(ctx, argc, argv, "fetchSync", url);
  if (JS_IsException(failed)) return failed;
  const std::int32_t deadline_ms = engine_from_context(ctx)->fetch_worker.sync_deadline_ms;
  FetchOptions options;
  if (!parse_fetch_options(ctx, argc, argv, options)) return JS_EXCEPTION;
  BlockingResponse response;
  try {
    response = request_blocking(url, options.method, options.headers, options.body, deadline_ms);
  } catch (const std::exception& e) {
    return JS_ThrowInternalError(ctx, "fetchSync exception: %s", e.what());
  } catch (...) {
    return JS_ThrowInternalError(ctx, "fetchSync: unknown exception during HTTP request");
  }
  if (!response.error.empty()) return JS_ThrowInternalError(ctx, "%s", response.error.c_str());
  JSValue result = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, result, "ok", JS_NewBool(ctx, response.status >= 200 && response.status <= 299));
  JS_SetPropertyStr(ctx, result, "status", JS_NewInt32(ctx, response.status));
  JS_SetPropertyStr(ctx, result, "body", body_text(ctx, response.body));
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
  if (!disabled) {
    OwnedValue response(ctx, build_response(ctx, result.id, result.status, {}, true));
    settle_promise_guarded(engine, ctx, promise.resolve.get(), response.get(), "FetchResolveCallback");
  }
  promise = {};
  stream_release_if_unreachable(engine, result.id);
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
  if (!disabled) {
    if (found) {
      OwnedValue error(ctx, make_error(ctx, result.error));
      settle_promise_guarded(engine, ctx, promise.reject.get(), error.get(), "FetchRejectCallback");
    }
    for (auto& read : reads) {
      OwnedValue error(ctx, make_error(ctx, result.error));
      settle_promise_guarded(engine, ctx, read.reject.get(), error.get(), "FetchStreamReadReject");
    }
  }
  promise = {};
  reads.clear();
  stream_release_if_unreachable(engine, result.id);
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
  const OwnPropertyNames names(ctx, headers, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY);
  if (!names) return drop_catchable_exception(ctx);
  bool go_on = true;
  for (std::uint32_t i = 0; i < names.size() && go_on; ++i) {
    const AtomText key(ctx, names[i]);
    if (!key) {
      go_on = drop_catchable_exception(ctx);
      continue;
    }
    const std::string name = key.c_str();
    OwnedValue value(ctx, JS_GetProperty(ctx, headers, names[i]));
    std::string text;
    const bool converted = !JS_IsException(value.get()) && to_text(ctx, value.get(), text);
    if (!converted) {
      go_on = drop_catchable_exception(ctx);
      continue;
    }
    // A line break in a name or value would start a header of the script's choosing.
    if (is_header_name(name) && is_header_value(text)) lines += name + ": " + text + "\r\n";
  }
  return go_on;
}

BlockingResponse request_blocking(const std::string& url, const std::string& method, const std::string& headers,
                                  const std::string& body, std::int32_t deadline_ms) {
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.headers = headers;
  request.body = body;
  request.total_timeout_ms = deadline_ms;
  BodyCollector collector;
  const HttpOutcome outcome = http_perform(request, collector);
  if (collector.too_large) throw_too_large();
  BlockingResponse response;
  response.status = outcome.status;
  // A read that breaks off ends the body; every earlier step is a failure of its own, and so is
  // running out of time anywhere (the body would be cut short by us, not by the server).
  if (outcome.failure != HttpFailure::none && (outcome.failure != HttpFailure::read_data || outcome.out_of_time))
    response.error = http_failure_text(outcome.failure);
  else
    response.body = std::move(collector.body);
  return response;
}

void start_fetch_worker(JSMod& engine) {
  FetchWorker& worker = engine.fetch_worker;
  worker.transfers = std::make_unique<HttpTransferSet>();
  worker.also_wake = [&worker] {
    if (worker.transfers) worker.transfers->wakeup();
  };
  worker.start("ostrel-fetch", [&engine] {
    FetchLoop(engine.fetch_worker).run();
    log_normal(L"fetch worker thread exiting normally\n");
  });
}

void stop_fetch_worker(JSMod& engine) {
  engine.fetch_worker.stop_and_join();
  engine.fetch_worker.transfers.reset();
}

void clear_fetch_worker(JSMod& engine) {
  FetchWorker& worker = engine.fetch_worker;
  std::unordered_map<std::uint64_t, FetchStream> streams;
  {
    MutexLock lock(worker.mutex);
    streams.swap(worker.streams);
    worker.stream_backlog.clear();
    worker.stream_backlog_total = 0;
    worker.whole_bytes = 0;
    worker.any_held = false;
    worker.resume_held = false;
    worker.cancelled.clear();
  }
  // Released without the lock: freeing a read's functions may finalize objects that take it.
  streams.clear();
  worker.clear();
}

void process_fetch_results(JSMod& engine) {
  std::vector<FetchResult> batch = engine.fetch_worker.take_results();
  if (batch.empty()) return;
  {
    // Whole bodies leave the worker's hands here.
    std::size_t whole = 0;
    for (const auto& result : batch)
      if (result.kind == FetchResultKind::Complete) whole += result.data.size();
    MutexLock lock(engine.fetch_worker.mutex);
    release_whole_bytes_locked(engine.fetch_worker, whole);
  }
  JSContext* ctx = engine.context;
  if (!ctx) return;
  const bool disabled = is_subsystem_open(engine.breakers, FaultSubsystem::Fetch);
  for (auto& result : batch) {
    switch (result.kind) {
      case FetchResultKind::Complete:
        try {
          settle_complete(engine, ctx, result, disabled);
        } catch (const std::exception& e) {
          log_error(L"process_fetch_results exception for id {}: {}\n", result.id, platform::to_wide(e.what()));
        } catch (...) {
          log_error(L"process_fetch_results unknown exception for id {}\n", result.id);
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

JSValue build_response(JSContext* ctx, std::uint64_t id, std::int32_t status, const std::string& body, bool streamed) {
  JSValue response = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, response, "ok", JS_NewBool(ctx, status >= 200 && status <= 299));
  JS_SetPropertyStr(ctx, response, "status", JS_NewInt32(ctx, status));
  const char* status_text = status == 200 ? "OK" : status == 404 ? "Not Found" : status >= 500 ? "Server Error" : "";
  JS_SetPropertyStr(ctx, response, "statusText", JS_NewString(ctx, status_text));
  JS_SetPropertyStr(ctx, response, "body", streamed ? make_stream_body(ctx, id) : body_text(ctx, body));
  set_response_methods(ctx, response, id, streamed);
  return response;
}

JSValue js_fetch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "fetch"}, [&] { return fetch_impl(ctx, argc, argv); });
}

JSValue js_fetch_sync(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "fetchSync"}, [&] { return fetch_sync_impl(ctx, argc, argv); });
}

void stop_fetch(JSMod& engine) {
  stop_fetch_worker(engine);
  process_fetch_results(engine);
  clear_fetch_worker(engine);
}

}  // namespace JSScript
