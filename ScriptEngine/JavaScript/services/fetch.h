#pragma once
// fetch and fetchSync: HTTP requests made by scripts. Asynchronous requests are served one after
// another by the fetch worker thread; the tick settles their promises.
#include <quickjs.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/worker.h"

namespace JSScript {

class JSMod;

struct FetchRequest {
  std::uint64_t id = 0;
  std::string url;      // UTF-8, as the script passed it
  std::string method;   // upper-cased
  std::string headers;  // "Name: value\r\n" lines
  std::string body;
  bool streaming = false;
};

enum class FetchResultKind : std::int32_t { Complete = 0, Headers = 1, Chunk = 2, End = 3, Failed = 4 };

struct FetchResult {
  std::uint64_t id = 0;
  FetchResultKind kind = FetchResultKind::Complete;
  std::int32_t status = 0;
  std::string data;   // the whole body (Complete) or one read (Chunk)
  std::string error;  // empty on success
};

// What the event-loop thread keeps of a streamed response body.
struct FetchStream {
  std::int32_t status = 0;
  bool done = false;
  std::string received;             // every chunk so far, in order
  std::string error;                // the request's failure text, once it failed
  std::vector<std::string> unread;  // at most one element: chunks arriving unread are coalesced
  std::vector<PendingPromise> waiting_reads;
};

struct FetchWorker : RequestWorker<FetchRequest, FetchResult> {
  std::unordered_map<std::uint64_t, FetchStream> streams GUARDED_BY(mutex);
};

struct FetchOptions {
  std::string method = "GET";
  std::string headers;
  std::string body;
};

// The largest body kept in memory for one response (whole or streamed). A server that sends more
// ends the request with an error rather than exhausting the process.
inline constexpr std::size_t kMaxFetchBody = 64u * 1024 * 1024;

// The options argument (argv[1]) of fetch and fetchSync into options. False when an uncatchable
// exception (the budget's interrupt) stopped a conversion: the caller returns JS_EXCEPTION.
bool parse_fetch_options(JSContext* ctx, int argc, JSValueConst* argv, FetchOptions& options);
// Appends header lines from a script object's own string-keyed properties; entries that cannot be
// turned into text, or that would not make one well-formed header line, are skipped. False as for
// parse_fetch_options.
bool header_lines(JSContext* ctx, JSValueConst headers, std::string& lines);

struct BlockingResponse {
  std::int32_t status = 0;
  std::string body;
  std::string error;
};
// The whole exchange on the calling thread. Throws std::length_error for a body beyond
// kMaxFetchBody.
BlockingResponse request_blocking(const std::string& url, const std::string& method, const std::string& headers,
                                  const std::string& body);
// The worker's exchange for a streamed request: posts Headers, Chunk, End or Failed results.
void request_streaming(JSMod& engine, std::uint64_t id, const std::string& url, const std::string& method,
                       const std::string& headers, const std::string& body);

// The worker thread's loop.
void fetch_worker_loop(JSMod& engine);
// Tick phase (and once more during stop): settles the promises of finished requests.
void process_fetch_results(JSMod& engine);

// Calls a resolve or reject function with one argument, guarded, and tells the Fetch breaker how
// it went. The label names the call in exception reports.
bool settle_promise_guarded(JSMod& engine, JSContext* ctx, JSValueConst function, JSValueConst argument,
                            const char* label);
// A Response object: whole (body is the string) or streamed (body is the reader factory).
JSValue build_response(JSContext* ctx, std::uint64_t id, std::int32_t status, const std::string& body, bool streamed);

// Stores an id the way scripts see it: a 32-bit integer when it fits.
JSValue id_value(JSContext* ctx, std::uint64_t id);
// A new Error whose message is the text.
JSValue make_error(JSContext* ctx, const std::string& message);
// Text up to the first zero byte, as a script string.
JSValue text_to_first_zero(JSContext* ctx, const std::string& bytes);

JSValue js_fetch(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_fetch_sync(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
