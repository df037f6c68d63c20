#pragma once
// What fetch's two halves share: the requests and results that pass between the script thread and
// the fetch worker, the worker's bookkeeping of streamed bodies, and the small helpers that settle
// a request's promises. fetch.cpp (requests, the worker, whole responses) and response.cpp (streamed
// bodies, readers, text() and json()) both build on it; neither includes the other's header.
#include <quickjs.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/http_client.h"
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

// What the event-loop thread keeps of a streamed response body. It lives while a script object
// can still reach it (a Response, its body, a reader) or a read waits on it.
struct FetchStream {
  std::int32_t status = 0;
  bool done = false;
  std::string received;             // every chunk so far, in order, while a Response can ask for it
  std::string error;                // the request's failure text, once it failed
  std::vector<std::string> unread;  // at most one element: chunks arriving unread are coalesced
  std::vector<PendingPromise> waiting_reads;
  std::uint32_t holders = 0;       // script objects that can read the stream
  std::uint32_t text_holders = 0;  // of those, the ones that can ask for everything received
};

// How long fetchSync may take in all.
inline constexpr std::int32_t kSyncFetchDeadlineMs = 30000;
// A streamed response may run ahead of its reader by this much before the worker stops taking
// its bytes until the reader catches up.
inline constexpr std::size_t kStreamWindow = 1024 * 1024;
// Bytes of all streams together that may wait for their readers; beyond it only a stream with
// nothing waiting (whose reader may be waiting for it) takes more.
inline constexpr std::size_t kStreamsBacklog = 2 * kStreamWindow;
// Requests in progress at once, and how many of them may be streams (which may never end), so
// that open streams never hold up whole requests.
inline constexpr std::size_t kMaxActiveFetches = 32;
inline constexpr std::size_t kMaxActiveStreams = 24;

struct FetchWorker : RequestWorker<FetchRequest, FetchResult> {
  std::unordered_map<std::uint64_t, FetchStream> streams GUARDED_BY(mutex);
  // Bytes of each stream's chunks posted and not yet handed to a reader (in the result list or
  // unread), and their sum.
  std::unordered_map<std::uint64_t, std::size_t> stream_backlog GUARDED_BY(mutex);
  std::size_t stream_backlog_total GUARDED_BY(mutex) = 0;
  // Bytes of whole bodies received and not yet taken by the tick.
  std::size_t whole_bytes GUARDED_BY(mutex) = 0;
  // A transfer was held back for its reader or for memory: the next release of bytes wakes the
  // worker to let it go on.
  bool any_held GUARDED_BY(mutex) = false;
  bool resume_held GUARDED_BY(mutex) = false;
  // Streams that no script can read any more, whose transfers the worker ends.
  std::vector<std::uint64_t> cancelled GUARDED_BY(mutex);
  // The worker's transfers; exists while the thread runs (wakeup() is callable from any thread).
  std::unique_ptr<HttpTransferSet> transfers;
  // How long fetchSync may take in all (only the event-loop thread uses it).
  std::int32_t sync_deadline_ms = kSyncFetchDeadlineMs;
};

// A transfer held back for its reader or for memory may go on: wakes the worker when one is.
void wake_held_locked(FetchWorker& worker) REQUIRES(worker.mutex);
// Bookkeeping of the event-loop thread that lets the worker go on; the caller holds the mutex.
// Bytes of a stream handed to a reader or dropped.
void release_stream_bytes_locked(FetchWorker& worker, std::uint64_t id, std::size_t bytes) REQUIRES(worker.mutex);
// Bytes of whole bodies taken by the tick.
void release_whole_bytes_locked(FetchWorker& worker, std::size_t bytes) REQUIRES(worker.mutex);

// The largest body kept in memory for one response (whole or streamed). A server that sends more
// ends the request with an error rather than exhausting the process.
inline constexpr std::size_t kMaxFetchBody = 64u * 1024 * 1024;
// Whole bodies received together are held back beyond this, except the body of the request that
// has collected the most, which always goes on.
inline constexpr std::size_t kMaxWholeBytes = kMaxFetchBody;

// Calls a resolve or reject function with one argument, guarded, and tells the Fetch breaker how
// it went. The label names the call in exception reports.
bool settle_promise_guarded(JSMod& engine, JSContext* ctx, JSValueConst function, JSValueConst argument,
                            const char* label);

// Stores an id the way scripts see it: a 32-bit integer when it fits.
JSValue id_value(JSContext* ctx, std::uint64_t id);
// A new Error whose message is the text.
JSValue make_error(JSContext* ctx, const std::string& message);
// A body as a script string: every byte, read as UTF-8.
JSValue body_text(JSContext* ctx, const std::string& bytes);

}  // namespace JSScript
