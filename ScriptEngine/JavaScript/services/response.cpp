/*
 * Connects fetch streams to the script objects that read them. stream_create_locked adds a stream,
 * stream_chunk hands bytes to the oldest waiting read or queues them for reader_read, and
 * stream_end finishes the reads still waiting. Shared state lives in worker.streams under the
 * fetch lock; promises are settled and script values freed after it is let go. A stream needs a
 * counted holder or a waiting read to stay, so it must be created before its body and methods are
 * made, and any release check must come after that.
 */
#include "services/response.h"

#include <new>
#include <vector>

#include "engine/js_mod.h"
#include "runtime/breaker.h"
#include "runtime/fault_isolation.h"
#include "runtime/script_boundary.h"
#include "runtime/script_callback.h"
#include "runtime/script_values.h"
#include "services/fetch_state.h"

namespace JSScript {
namespace {

// A stream's state is kept while script objects can reach it. The functions of those objects
// (getReader, read, text, json) carry a holder value in their data; the holder's finalizer tells
// the stream when the last of them is gone.
JSClassID g_holder_class_id = 0;

struct StreamHolder {
  std::uint64_t id;
  bool text;     // keeps everything received, for text() and json()
  bool counted;  // the stream existed when the holder was made
};

// Moves out a stream that nothing can read any more; the caller holds the fetch lock. A stream
// still running is ended: nobody would ever see its bytes.
bool take_if_unreachable_locked(FetchWorker& worker, std::uint64_t id, FetchStream& out) REQUIRES(worker.mutex) {
  auto it = worker.streams.find(id);
  if (it == worker.streams.end()) return false;
  FetchStream& stream = it->second;
  // A waiting read counts without any holder: a script may drop the reader and keep only the
  // promise.
  if (stream.holders > 0 || !stream.waiting_reads.empty()) return false;
  if (!stream.done) {
    worker.cancelled.push_back(id);
    worker.notify();
  }
  // Unread bytes are still accounted for, so they are given back here. Pieces of 300 and 200 bytes
  // release 500.
  std::size_t unread = 0;
  for (const auto& piece : stream.unread) unread += piece.size();
  release_stream_bytes_locked(worker, id, unread);
  out = std::move(stream);
  worker.streams.erase(it);
  return true;
}

// Raises the counts for one holder. A text holder counts in both, so text_holders never exceeds
// holders here. False tells the caller that nothing was raised and nothing may be lowered later.
bool stream_hold(JSMod& engine, std::uint64_t id, bool text) {
  MutexLock lock(engine.fetch_worker.mutex);
  auto it = engine.fetch_worker.streams.find(id);
  if (it == engine.fetch_worker.streams.end()) return false;
  ++it->second.holders;
  if (text) ++it->second.text_holders;
  return true;
}

// Undoes one stream_hold. With a body and its response alive, holders is 2 and text_holders 1;
// when the response goes, the counts are 1 and 0, received is emptied and reads go on. When the
// body goes too, the stream can be dropped.
void stream_let_go(JSMod& engine, std::uint64_t id, bool text) {
  // Declared before the lock because locals are destroyed in reverse order.
  FetchStream gone;  // destroyed once the lock is let go
  MutexLock lock(engine.fetch_worker.mutex);
  auto it = engine.fetch_worker.streams.find(id);
  if (it == engine.fetch_worker.streams.end()) return;
  FetchStream& stream = it->second;
  if (stream.holders > 0) --stream.holders;
  // Swapping with a temporary gives the memory back, which clear() need not do. From here on
  // stream_chunk stops adding to received.
  if (text && stream.text_holders > 0 && --stream.text_holders == 0) std::string().swap(stream.received);
  take_if_unreachable_locked(engine.fetch_worker, id, gone);
}

// Runs whenever the engine frees a holder object, and takes the fetch lock through stream_let_go.
// A script value that may be the last to reach a holder must therefore be freed outside that lock.
void finalize_holder(JSRuntime* rt, JSValueConst value) {
  auto* holder = static_cast<StreamHolder*>(JS_GetOpaque(value, g_holder_class_id));
  // Null when the object is freed before JS_SetOpaque, as on the out-of-memory path of
  // new_holder_or_throw.
  if (!holder) return;
  JSMod* engine = static_cast<JSMod*>(runtime_state(rt));
  try {
    if (engine && holder->counted) stream_let_go(*engine, holder->id, holder->text);
  } catch (...) {
    // Out of memory while ending the transfer: the stream stays until the engine stops.
  }
  delete holder;
}

JSValue new_holder_or_throw(JSContext* ctx, std::uint64_t id, bool text) {
  JSRuntime* rt = JS_GetRuntime(ctx);
  JS_NewClassID(rt, &g_holder_class_id);  // keeps an id it already has
  // The id is global but classes are registered per runtime, so each new runtime has to register
  // the class once.
  if (!JS_IsRegisteredClass(rt, g_holder_class_id)) {
    JSClassDef def{};
    def.class_name = "FetchStreamHolder";
    def.finalizer = finalize_holder;
    if (JS_NewClass(rt, g_holder_class_id, &def) != 0) return JS_ThrowOutOfMemory(ctx);
  }
  JSValue value = JS_NewObjectClass(ctx, static_cast<int>(g_holder_class_id));
  if (JS_IsException(value)) return value;
  auto* holder = new (std::nothrow) StreamHolder{id, text, false};
  if (!holder) {
    JS_FreeValue(ctx, value);
    return JS_ThrowOutOfMemory(ctx);
  }
  JSMod* engine = engine_from_context(ctx);
  // Stays false when the stream is already gone, so that the finalizer does not lower a count this
  // holder never raised.
  holder->counted = engine && stream_hold(*engine, id, text);
  JS_SetOpaque(value, holder);
  return value;
}

// A holder, or undefined when none can be made (the stream may then go early; reads report it).
JSValue new_holder(JSContext* ctx, std::uint64_t id, bool text) {
  JSValue holder = new_holder_or_throw(ctx, id, text);
  if (!JS_IsException(holder)) return holder;
  // Only our own allocation can have failed here: no script ran, so no interrupt can be pending.
  drop_pending_exception(ctx);
  return JS_UNDEFINED;
}

// A method of a script object that keeps its stream while the method lives.
template <JSValue (*Method)(JSContext*, JSValueConst, int, JSValueConst*)>
JSValue held_method(JSContext* ctx, const char* name, int length, JSValueConst holder) {
  // Method is a template argument because only a lambda without captures converts to the plain
  // function pointer needed here. The holder is not passed on: Method finds its stream through
  // this_value's "__fetchId", and the data only keeps the holder alive.
  JSCFunctionData* call = [](JSContext* c, JSValueConst this_value, int argc, JSValueConst* argv, int, JSValueConst*) {
    return Method(c, this_value, argc, argv);
  };
  JSValueConst data[1] = {holder};
  // The function takes its own reference to the holder, so the caller still frees the one it has.
  return JS_NewCFunctionData2(ctx, call, name, length, 0, 1, data);
}

// Declared early because body_get_reader passes it as a template argument.
JSValue js_reader_read(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

enum class FetchId { found, missing, interrupted };

// holder."__fetchId" as a 64-bit id: missing when it is absent or does not convert; interrupted
// when an uncatchable exception stopped the read (it stays pending).
FetchId read_fetch_id(JSContext* ctx, JSValueConst holder, std::int64_t& id) {
  OwnedValue value(ctx, JS_GetPropertyStr(ctx, holder, "__fetchId"));
  // Null and undefined are ruled out first because JS_ToInt64 would turn both into 0 and report a
  // found stream 0.
  if (!JS_IsException(value.get()) && !JS_IsNull(value.get()) && !JS_IsUndefined(value.get()) &&
      JS_ToInt64(ctx, &id, value.get()) == 0)
    return FetchId::found;
  return drop_catchable_exception(ctx) ? FetchId::missing : FetchId::interrupted;
}

// JS_SetPropertyStr takes over the values it is given, so only the result is left to the caller.
// The array has its own copy of the bytes, which lets the string go afterwards.
JSValue read_result(JSContext* ctx, bool done, const std::string& bytes) {
  JSValue result = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, result, "done", JS_NewBool(ctx, done));
  JS_SetPropertyStr(ctx, result, "value",
                    done
                        ? JS_UNDEFINED
                        : JS_NewUint8ArrayCopy(ctx, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return result;
}

// Decides under the lock what the read gets, then settles the promise without it. The promise is
// returned in every outcome, including when it has just been rejected.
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

  // Waiting means nothing is settled here: both functions have moved into the stream.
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
      // Tested before the queue, so an error wins over bytes that are still unread.
      outcome = Outcome::reject;
      text = stream.error;
    } else if (stream.unread.empty() && !stream.done) {
      // Reads queue in call order. One only waits while unread is empty, so a later chunk can go
      // straight to it without overtaking older bytes.
      stream.waiting_reads.push_back({std::move(resolve), std::move(reject)});
    } else if (stream.unread.empty()) {
      // Reached only with nothing left unread: bytes that came before the end are delivered first,
      // and the next read reports done.
      outcome = Outcome::resolve;
      done = true;
    } else {
      outcome = Outcome::resolve;
      // If "ab" and "cd" arrived before this read, it gets "abcd" and 4 bytes are released.
      text = std::move(stream.unread.front());  // arriving chunks are coalesced into this one
      stream.unread.clear();
      release_stream_bytes_locked(worker, static_cast<std::uint64_t>(id), text.size());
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

// Nothing marks the body as taken: each call makes another reader with its own holder, and all of
// them draw on the same queue, so a chunk reaches just one of them.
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
  OwnedValue holder(ctx, new_holder(ctx, static_cast<std::uint64_t>(id), false));
  JS_SetPropertyStr(ctx, reader, "read", held_method<js_reader_read>(ctx, "read", 0, holder.get()));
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
  // A body that is not an object, such as a string, has no stream behind it and is returned as it
  // is.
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
    // Copied, not moved, so text() and json() can be called again. Bytes a reader has already
    // taken are included; a stream that is gone leaves this empty.
    if (it != engine->fetch_worker.streams.end()) received = it->second.received;
  }
  JS_FreeValue(ctx, body);
  return body_text(ctx, received);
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
    // The call only borrows value; its own result is of no use and is freed at once.
    JS_FreeValue(ctx, JS_Call(ctx, resolve.get(), JS_UNDEFINED, 1, args));
  }
  return promise;
}

}  // namespace

// The stream must already exist: stream_hold fails for an unknown id, and the body would then not
// keep the stream alive.
JSValue make_stream_body(JSContext* ctx, std::uint64_t id) {
  JSValue body = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, body, "__fetchId", id_value(ctx, id));
  OwnedValue holder(ctx, new_holder(ctx, id, false));
  JS_SetPropertyStr(ctx, body, "getReader", held_method<js_body_get_reader>(ctx, "getReader", 0, holder.get()));
  return body;
}

void set_response_methods(JSContext* ctx, JSValueConst response, std::uint64_t id, bool streamed) {
  if (!streamed) {
    JS_SetPropertyStr(ctx, response, "text", JS_NewCFunction2(ctx, js_response_text, "text", 0, JS_CFUNC_generic, 0));
    JS_SetPropertyStr(ctx, response, "json", JS_NewCFunction2(ctx, js_response_json, "json", 0, JS_CFUNC_generic, 0));
    return;
  }
  // One text holder serves both methods, so either keeps received growing. Chunks that came before
  // it was made are not in received.
  OwnedValue holder(ctx, new_holder(ctx, id, true));
  JS_SetPropertyStr(ctx, response, "text", held_method<js_response_text>(ctx, "text", 0, holder.get()));
  JS_SetPropertyStr(ctx, response, "json", held_method<js_response_json>(ctx, "json", 0, holder.get()));
}

// A stream just created has no holder and no read, so calling this before its body is made would
// end it.
void stream_release_if_unreachable(JSMod& engine, std::uint64_t id) {
  FetchStream gone;  // destroyed once the lock is let go
  MutexLock lock(engine.fetch_worker.mutex);
  take_if_unreachable_locked(engine.fetch_worker, id, gone);
}

void stream_create_locked(FetchWorker& worker, std::uint64_t id, std::int32_t status) {
  FetchStream stream;
  stream.status = status;
  // Replaces whatever is under the id, counts and waiting reads included, so ids must not be
  // reused while a stream lives.
  worker.streams[id] = std::move(stream);
}

// Gives one chunk to one read, the oldest, or merges it into the unread piece when none waits.
void stream_chunk(JSMod& engine, std::uint64_t id, const std::string& bytes, bool disabled) {
  PendingPromise read;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    auto it = engine.fetch_worker.streams.find(id);
    if (it == engine.fetch_worker.streams.end()) {
      // Nobody will take these bytes, but they still have to leave the accounting.
      release_stream_bytes_locked(engine.fetch_worker, id, bytes.size());
      return;
    }
    FetchStream& stream = it->second;
    if (stream.text_holders > 0) stream.received += bytes;
    // Queued bytes stay accounted for until reader_read takes them or the stream is dropped.
    if (stream.waiting_reads.empty()) {
      if (stream.unread.empty())
        stream.unread.push_back(bytes);
      else
        stream.unread.back() += bytes;
      return;
    }
    read = std::move(stream.waiting_reads.front());
    stream.waiting_reads.erase(stream.waiting_reads.begin());
    release_stream_bytes_locked(engine.fetch_worker, id, bytes.size());
  }
  if (!disabled) {
    JSContext* ctx = engine.context;
    OwnedValue result(ctx, read_result(ctx, false, bytes));
    settle_promise_guarded(engine, ctx, read.resolve.get(), result.get(), "FetchStreamReadResolve");
  }
  // Frees the promise functions outside the lock. The check below is needed because the last
  // holder may have gone while this read waited, when stream_let_go had to leave the stream in
  // place.
  read = {};
  stream_release_if_unreachable(engine, id);
}

void stream_end(JSMod& engine, std::uint64_t id, bool disabled) {
  std::vector<PendingPromise> reads;
  {
    MutexLock lock(engine.fetch_worker.mutex);
    auto it = engine.fetch_worker.streams.find(id);
    if (it == engine.fetch_worker.streams.end()) return;
    // Set under the same lock that empties the queue, so a later read sees done and does not wait
    // for a chunk that will not come.
    it->second.done = true;
    reads.swap(it->second.waiting_reads);
  }
  if (!disabled) {
    JSContext* ctx = engine.context;
    for (auto& read : reads) {
      OwnedValue result(ctx, read_result(ctx, true, {}));
      settle_promise_guarded(engine, ctx, read.resolve.get(), result.get(), "FetchStreamReadResolve");
    }
  }
  reads.clear();
  // With done set, dropping the stream no longer cancels a transfer. Unread bytes keep it only as
  // long as a holder does.
  stream_release_if_unreachable(engine, id);
}

namespace {

JSValue response_text(JSContext* ctx, JSValueConst this_value) {
  JSMod* engine = engine_from_context(ctx);
  OwnedValue body(ctx, response_body(ctx, engine, this_value));
  if (JS_IsException(body.get())) return body.release();
  return resolved_promise(ctx, engine, body.get(), "ResponseTextResolve");
}

// Looks up JSON.parse on the global object at each call, so a script's replacement is used. A
// failure up to and including the parse is thrown by json() itself, as no promise exists yet.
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

  // A body that is not JSON is the data's fault, not the subsystem's: the SyntaxError reaches the
  // script and nothing is counted.
  const CallbackSite site{
      .subsystem = FaultSubsystem::Fetch, .operation = "ResponseJsonParse", .exception_is_failure = false};
  JSValue parsed = JS_UNDEFINED;
  JSValueConst args[1] = {body.get()};
  switch (call_script_callback(
      engine, ctx, site, parse.get(), json.get(), 1, args, [] { return std::string(); }, &parsed)) {
    case CallbackEnd::faulted:
      return JS_ThrowInternalError(ctx, "Response.json parse failed with SEH");
    case CallbackEnd::threw:
      return JS_EXCEPTION;
    case CallbackEnd::returned:
      break;
  }
  // Takes over the parsed value, since resolved_promise only borrows it.
  OwnedValue value(ctx, parsed);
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
