#pragma once
// Response bodies: the per-stream state of streamed responses, readers, text() and json().
#include <quickjs.h>

#include <cstdint>
#include <string>

#include "services/fetch_state.h"

namespace JSScript {

class JSMod;

// The streamed body object {"__fetchId", "getReader"}.
JSValue make_stream_body(JSContext* ctx, std::uint64_t id);
// A Response's "text" and "json"; a streamed one's keep what its stream received.
void set_response_methods(JSContext* ctx, JSValueConst response, std::uint64_t id, bool streamed);

// Updates fed by process_fetch_results. "disabled": the Fetch breaker was open when the pass
// began, so reads that would be settled are released unsettled.
// Headers: creates the stream state.
void stream_create_locked(FetchWorker& worker, std::uint64_t id, std::int32_t status) REQUIRES(worker.mutex);
void stream_chunk(JSMod& engine, std::uint64_t id, const std::string& bytes, bool disabled);
void stream_end(JSMod& engine, std::uint64_t id, bool disabled);
// Drops a stream that no script object reaches and no read waits on, ending its transfer when
// it still runs. Called wherever either may have just gone.
void stream_release_if_unreachable(JSMod& engine, std::uint64_t id);

JSValue js_response_text(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_response_json(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
