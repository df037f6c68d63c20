/*
 * Downloads a URL to a file for scripts, either on a worker thread behind a promise or while the
 * calling script waits. Both ways meet in download_file_to_path, which fills a temporary file and
 * puts it in the target's place only after a non-empty 2xx response. The asynchronous way queues a
 * request together with its promise functions, the worker pushes a result under the same id, and
 * the engine's side later settles the promise with it. The worker's mutex guards the pending
 * promises and the results; the worker loop itself touches no script value.
 */
#include "services/download.h"

#include <exception>
#include <filesystem>
#include <vector>

#include "engine/js_mod.h"
#include "platform/files.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "services/fetch.h"
#include "services/http_client.h"

namespace fs = std::filesystem;

namespace JSScript {
namespace {

constexpr std::int32_t kDefaultTimeoutMs = 30000;

fs::path to_path(const std::wstring& wide) { return platform::path_from_wide(wide); }

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The directory part of a target path: everything before the file name, without the separators
// in front of the name; a root keeps its separator; a bare file name has none.
std::wstring parent_directory(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && !is_separator(path[end - 1])) --end;  // the start of the file name
  if (end == 0) return {};
  // A run of separators goes as a whole: for "logs//a.txt" end is 6 and keep falls to 4, which
  // gives "logs".
  std::size_t keep = end;
  while (keep > 0 && is_separator(path[keep - 1])) --keep;
  if (keep == 0) return path.substr(0, 1);                     // "/name"
  // "C:" alone would mean the drive's current directory, not its root, so the separator stays.
  if (keep == 2 && path[1] == L':') return path.substr(0, 3);  // "C:\name"
  return path.substr(0, keep);
}

// fs::remove would also delete an empty directory, hence the check. Errors are dropped: a caller
// notices a file that could not be removed only when a later step fails.
void remove_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) fs::remove(path, ec);
}

// Writes the body to the temporary file as it arrives, which is opened once the status is known.
class FileSink : public HttpHandler {
 public:
  explicit FileSink(fs::path temp) : temp_(std::move(temp)) {}
  // The result of closing is lost here, so download_file_to_path closes the sink itself before it
  // judges the download.
  ~FileSink() override { close(); }

  // The status is not judged here: the body of a 404 would go to the temporary file too, and
  // download_file_to_path removes it afterwards.
  bool on_status(int) override {
    file_ = platform::create_file(temp_);
    if (!file_.is_open()) {
      error = "Failed to open output file";
      return false;
    }
    return true;
  }
  bool on_data(std::string_view bytes) override {
    if (!file_.write_all(bytes)) {
      error = "Failed to write downloaded data";
      return false;
    }
    bytes_written += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  bool whole_receives() const override { return true; }
  // False when buffered bytes could not be written out.
  bool close() { return !file_.is_open() || file_.close(); }

  // Empty unless the sink itself refused; download_file_to_path then prefers it to the transfer's
  // own failure text.
  std::string error;
  std::int64_t bytes_written = 0;

 private:
  fs::path temp_;
  platform::File file_;
};

struct DownloadOptions {
  std::int32_t timeout_ms = kDefaultTimeoutMs;
  std::string headers;
};

// The options argument (argv[2]); false when an uncatchable exception stopped a conversion.
// Members that cannot be read or converted keep their defaults.
bool read_options(JSContext* ctx, int argc, JSValueConst* argv, DownloadOptions& options) {
  // Missing options, or options that are not an object, are no error: the defaults stand.
  if (argc < 3 || !JS_IsObject(argv[2])) return true;
  OwnedValue timeout(ctx, JS_GetPropertyStr(ctx, argv[2], "timeoutMs"));
  std::int32_t ms = 0;
  if (JS_IsException(timeout.get())) {
    if (!drop_catchable_exception(ctx)) return false;
  } else if (!JS_IsNull(timeout.get()) && !JS_IsUndefined(timeout.get())) {
    // JS_ToInt32 wraps instead of failing on large numbers: 3000000000 becomes -1294967296, which
    // is not above 0, so the default of 30000 stays, as it does for 0 and NaN. The text "5000"
    // converts and is taken.
    if (JS_ToInt32(ctx, &ms, timeout.get()) != 0) {
      if (!drop_catchable_exception(ctx)) return false;
    } else if (ms > 0) {
      options.timeout_ms = ms;
    }
  }
  OwnedValue headers(ctx, JS_GetPropertyStr(ctx, argv[2], "headers"));
  if (JS_IsException(headers.get())) return drop_catchable_exception(ctx);
  if (JS_IsObject(headers.get())) return header_lines(ctx, headers.get(), options.headers);
  return true;
}

// What a request holds while it waits, counted against the queue's bound.
std::size_t request_bytes(const DownloadRequest& r) { return r.url.size() + r.path.size() + r.headers.size(); }

// url and path of both functions: each must convert to a non-empty text.
JSValue read_url_and_path(JSContext* ctx, int argc, JSValueConst* argv, const char* name, std::string& url,
                          std::string& path) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "%s requires 2 arguments: url, path", name);
  // Values convert by the script's own rules, so the number 42 passes as "42". An empty text fails
  // with no exception pending, and conversion_failure still throws the TypeError then.
  if (!to_text(ctx, argv[0], url) || url.empty()) {
    const std::string text = std::string(name) + ": url must be a string";
    return conversion_failure(ctx, text.c_str());
  }
  if (!to_text(ctx, argv[1], path) || path.empty()) {
    const std::string text = std::string(name) + ": path must be a string";
    return conversion_failure(ctx, text.c_str());
  }
  return JS_UNDEFINED;
}

// JS_SetPropertyStr takes over each value it is given, so the caller has only the returned object
// to free. A failed download is described here as well: a 404 gives ok false, status 404 and error
// "HTTP 404".
JSValue result_object(JSContext* ctx, const DownloadOutcome& outcome, const std::string& path) {
  JSValue result = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, result, "ok", JS_NewBool(ctx, outcome.ok));
  JS_SetPropertyStr(ctx, result, "status", JS_NewInt32(ctx, outcome.status));
  // Sizes up to 2147483647 fit an int32; from 2147483648 on a double carries them, exact up to
  // 2^53.
  JS_SetPropertyStr(ctx, result, "bytesWritten",
                    outcome.bytes_written <= INT32_MAX
                        ? JS_NewInt32(ctx, static_cast<std::int32_t>(outcome.bytes_written))
                        : JS_NewFloat64(ctx, static_cast<double>(outcome.bytes_written)));
  JS_SetPropertyStr(ctx, result, "path", JS_NewStringLen(ctx, path.data(), path.size()));
  JS_SetPropertyStr(ctx, result, "error", JS_NewStringLen(ctx, outcome.error.data(), outcome.error.size()));
  return result;
}

void settle_download(JSMod& engine, JSContext* ctx, const DownloadResult& result, bool disabled) {
  PendingPromise promise;
  {
    // The lock covers only taking the promise out, so the worker does not wait for its mutex while
    // script values are built and callbacks run. Erasing the entry means an id is settled at most
    // once.
    MutexLock lock(engine.download_worker.mutex);
    auto it = engine.download_worker.pending.find(result.id);
    if (it == engine.download_worker.pending.end()) return;
    promise = std::move(it->second);
    engine.download_worker.pending.erase(it);
  }
  // An open breaker rejects even a download that succeeded; its file stays on disk.
  if (disabled) {
    OwnedValue error(ctx, make_error(ctx, "Fetch subsystem disabled by circuit breaker"));
    settle_promise_guarded(engine, ctx, promise.reject.get(), error.get(), "DownloadRejectCallback");
    return;
  }
  // A failed download resolves too, with ok false and its error text, so scripts must look at ok.
  OwnedValue value(ctx, result_object(ctx, result.outcome, result.path));
  settle_promise_guarded(engine, ctx, promise.resolve.get(), value.get(), "DownloadResolveCallback");
}

JSValue download_file_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_ThrowInternalError(ctx, "No JSMod");
  if (is_subsystem_open(engine->breakers, FaultSubsystem::Fetch))
    return JS_ThrowInternalError(ctx, "Fetch subsystem disabled by circuit breaker");
  DownloadRequest request;
  // Everything up to the creation of the promise fails by throwing at the call, not by a rejected
  // promise.
  JSValue failed = read_url_and_path(ctx, argc, argv, "downloadFile", request.url, request.path);
  if (JS_IsException(failed)) return failed;
  DownloadOptions options;
  if (!read_options(ctx, argc, argv, options)) return JS_EXCEPTION;
  request.timeout_ms = options.timeout_ms;
  request.headers = std::move(options.headers);

  JSValue functions[2];
  JSValue promise = JS_NewPromiseCapability(ctx, functions);
  if (JS_IsException(promise)) return promise;
  // Owned from here on, so a full queue or a C++ exception frees the promise; release() hands it
  // to the script only once the request is queued.
  OwnedValue owned_promise(ctx, promise);
  // Counted before the call, because moving the request may empty its strings.
  const std::size_t bytes = request_bytes(request);
  if (!engine->download_worker.queue(std::move(request), {OwnedValue(ctx, functions[0]), OwnedValue(ctx, functions[1])},
                                     bytes))
    return throw_queue_full(ctx, "downloadFile");
  return owned_promise.release();
}

JSValue download_file_sync_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  std::string url, path;
  JSValue failed = read_url_and_path(ctx, argc, argv, "downloadFileSync", url, path);
  if (JS_IsException(failed)) return failed;
  DownloadOptions options;
  if (!read_options(ctx, argc, argv, options)) return JS_EXCEPTION;
  DownloadOutcome outcome;
  // Caught here so that the script gets a result with ok false; left to script_boundary, the
  // exception would become a thrown InternalError.
  try {
    // The script's thread waits for this call: timeoutMs bounds all of it.
    outcome = download_file_to_path(url, platform::to_wide(path), options.timeout_ms, options.headers, nullptr, true);
  } catch (const std::exception& e) {
    outcome.ok = false;
    outcome.error = std::string("downloadFileSync exception: ") + e.what();
    log_error(L"downloadFileSync exception: {}\n", platform::to_wide(e.what()));
  } catch (...) {
    outcome.ok = false;
    outcome.error = "downloadFileSync failed due to unknown exception";
    log_error(L"downloadFileSync unknown exception\n");
  }
  return result_object(ctx, outcome, path);
}

}  // namespace

// Sets ok to true only at its end, after the rename or the copy worked; each earlier return leaves
// a text in error.
DownloadOutcome download_file_to_path(const std::string& url, const std::wstring& path, std::int32_t timeout_ms,
                                      const std::string& headers, const std::atomic<bool>* stop, bool whole_deadline) {
  DownloadOutcome outcome;
  // Checked before the disk is touched, so a bad URL creates no directory.
  const ParsedUrl parsed = parse_http_url(url, UrlShape::path_and_extra);
  if (parsed.failure != HttpFailure::none) {
    outcome.error = http_failure_text(parsed.failure);
    return outcome;
  }

  // The file system cuts a path at its first zero byte: such a path names another file.
  if (path.find(L'\0') != std::wstring::npos) {
    outcome.error = "Failed to open output file";
    return outcome;
  }
  const std::wstring parent = parent_directory(path);
  if (!parent.empty()) {
    std::error_code ec;
    // The error code is ignored on purpose: what counts is whether the directory exists
    // afterwards, whoever created it.
    fs::create_directories(to_path(parent), ec);
    if (!fs::is_directory(to_path(parent), ec)) {
      outcome.error = "Failed to create output directory";
      return outcome;
    }
  }
  // A download replaces a file, never what else a path may name: a device, a pipe or a socket is
  // refused before anything is sent, and a link leads to the file it names, which is the one
  // replaced (as writeFile does).
  const fs::path target = platform::follow_link(to_path(path));
  if (platform::file_kind(target) == platform::FileKind::other) {
    outcome.error = "Failed to open output file";
    return outcome;
  }
  // "data/mod.zip" is fetched into "data/mod.zip.download". Being in the same directory, it can
  // normally be renamed without copying. A leftover from an earlier download is removed first.
  fs::path temp = target;
  temp += L".download";
  remove_file(temp);

  HttpRequest request;
  request.url = url;
  request.shape = UrlShape::path_and_extra;
  request.headers = headers;
  request.connect_timeout_ms = request.send_timeout_ms = request.receive_timeout_ms = std::max(1, timeout_ms);
  // Without this the limit holds for connecting, sending and receiving separately, so the whole
  // download may take longer than timeout_ms.
  if (whole_deadline) request.total_timeout_ms = std::max(1, timeout_ms);
  request.stop = stop;
  FileSink sink(temp);
  const HttpOutcome http = http_perform(request, sink);
  outcome.status = http.status;
  outcome.bytes_written = sink.bytes_written;
  outcome.stopped = http.stopped;
  // Closing comes before every check below: it can reveal a failed write of buffered bytes, and
  // Windows may refuse to remove or rename a file that is still open.
  const bool closed = sink.close();
  if (http.failure != HttpFailure::none) {
    remove_file(temp);
    outcome.error = !sink.error.empty() ? sink.error : http_failure_text(http.failure);
    return outcome;
  }
  if (!closed) {
    remove_file(temp);
    outcome.error = "Failed to write downloaded data";
    return outcome;
  }
  // Must precede the range check, which would otherwise report "HTTP 0".
  if (http.status == 0) {
    remove_file(temp);
    outcome.error = "WinHttpQueryHeaders failed";
    return outcome;
  }
  if (http.status < 200 || http.status > 299) {
    remove_file(temp);
    outcome.error = "HTTP " + std::to_string(http.status);
    return outcome;
  }
  // A 204 passes the range check and ends here, so an empty answer never replaces the target.
  if (outcome.bytes_written == 0) {
    remove_file(temp);
    outcome.error = "Empty response body";
    return outcome;
  }
  // The old file goes only now, so a failed transfer leaves it as it was.
  remove_file(target);
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (!ec) {
    outcome.ok = true;
    return outcome;
  }
  // Reached when the rename failed. The copy sets ec anew, and remove_file uses an error code of
  // its own, so the check below judges the copy alone.
  fs::copy_file(temp, target, fs::copy_options::overwrite_existing, ec);
  remove_file(temp);
  if (ec) {
    outcome.error = "Failed to finalize downloaded file";
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

void download_worker_loop(JSMod& engine) {
  auto& worker = engine.download_worker;
  for (;;) {
    // The outer try keeps the thread alive when something other than the download throws, such as
    // an allocation; the loop then goes on to the next request.
    try {
      DownloadRequest request;
      if (!worker.next_request(request)) break;
      // The request is not changed after queueing, so this is the same number that
      // download_file_impl counted, and finished_locked gives back exactly that.
      const std::size_t bytes = request_bytes(request);
      DownloadResult result;
      result.id = request.id;
      result.path = request.path;
      try {
        result.outcome = download_file_to_path(request.url, platform::to_wide(request.path), request.timeout_ms,
                                               request.headers, &worker.stop);
      } catch (const std::exception& e) {
        result.outcome = {};
        result.outcome.error = std::string("download exception: ") + e.what();
        log_error(L"download_file_to_path exception: {}\n", platform::to_wide(e.what()));
      } catch (...) {
        result.outcome = {};
        result.outcome.error = "download: unknown exception during HTTP request";
        log_error(L"download_file_to_path: unknown exception\n");
      }
      // Taken only after the download has ended, and held until this pass of the loop ends, so the
      // count and the result change together.
      MutexLock lock(worker.mutex);
      worker.finished_locked(bytes);
      // A download the engine's stop ended reports nothing: no script will see it.
      if (!result.outcome.stopped) worker.results.push_back(std::move(result));
    } catch (const std::exception& e) {
      log_error(L"download worker loop exception: {}\n", platform::to_wide(e.what()));
    } catch (...) {
      log_error(L"download worker loop: unknown exception, continuing\n");
    }
  }
  log_normal(L"download worker thread exiting normally\n");
}

void process_download_results(JSMod& engine) {
  // Takes the whole batch at once; without a context these results are dropped.
  std::vector<DownloadResult> batch = engine.download_worker.take_results();
  JSContext* ctx = engine.context;
  if (!ctx || batch.empty()) return;
  // Read once for the batch: a breaker that opens while these promises settle affects the next
  // batch.
  const bool disabled = is_subsystem_open(engine.breakers, FaultSubsystem::Fetch);
  for (const auto& result : batch) {
    // Each result has its own try, so one that throws does not keep the rest from being settled.
    try {
      settle_download(engine, ctx, result, disabled);
    } catch (const std::exception& e) {
      log_error(L"process_download_results exception for id {}: {}\n", result.id, platform::to_wide(e.what()));
    } catch (...) {
      log_error(L"process_download_results unknown exception for id {}\n", result.id);
    }
  }
}

JSValue js_download_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "downloadFile"}, [&] { return download_file_impl(ctx, argc, argv); });
}

JSValue js_download_file_sync(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "downloadFileSync"}, [&] { return download_file_sync_impl(ctx, argc, argv); });
}

void start_downloads(JSMod& engine) {
  // The thread holds a reference to the engine, which must therefore outlive it; stop_downloads
  // joins the thread.
  engine.download_worker.start("ostrel-download", [&engine] { download_worker_loop(engine); });
}

void stop_downloads(JSMod& engine) {
  // The order matters: after the join no new result can arrive, the finished ones are then
  // settled, and clear comes last because settling still needs the pending promises. Call it while
  // the script context still exists.
  engine.download_worker.stop_and_join();
  process_download_results(engine);
  engine.download_worker.clear();
}

}  // namespace JSScript
