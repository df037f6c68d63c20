#pragma once
// fetch and fetchSync: HTTP requests made by scripts. Asynchronous requests run side by side on
// the fetch worker thread, so a long stream holds up nothing else; the tick settles their promises.
#include <quickjs.h>

#include <cstdint>
#include <string>

#include "services/fetch_state.h"

namespace JSScript {

class JSMod;

struct FetchOptions {
  std::string method = "GET";
  std::string headers;
  std::string body;
};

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
// The whole exchange on the calling thread, over within deadline_ms. Throws std::length_error
// for a body beyond kMaxFetchBody.
BlockingResponse request_blocking(const std::string& url, const std::string& method, const std::string& headers,
                                  const std::string& body, std::int32_t deadline_ms);

// Starts the worker thread with its transfers.
void start_fetch_worker(JSMod& engine);
// Stops the worker, ending every transfer at once: what they would have delivered is never
// posted. Results already posted stay for a last process_fetch_results.
void stop_fetch_worker(JSMod& engine);
// Releases everything the worker's bookkeeping holds, once it has stopped.
void clear_fetch_worker(JSMod& engine);
// Tick phase (and once more during stop): settles the promises of finished requests.
void process_fetch_results(JSMod& engine);
// The engine's stop: the worker stops, the results it posted are settled, and its bookkeeping is
// released.
void stop_fetch(JSMod& engine);

// A Response object: whole (body is the string) or streamed (body is the reader factory).
JSValue build_response(JSContext* ctx, std::uint64_t id, std::int32_t status, const std::string& body, bool streamed);

JSValue js_fetch(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_fetch_sync(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
