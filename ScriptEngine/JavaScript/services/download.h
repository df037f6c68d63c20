#pragma once
// downloadFile and downloadFileSync: the body of an HTTP GET saved to a file, through a temporary
// ".download" file beside the target that only a complete, successful download replaces it with.
#include <quickjs.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "services/worker.h"

namespace JSScript {

class JSMod;

struct DownloadRequest {
  std::uint64_t id = 0;
  std::string url;   // UTF-8, as the script passed it
  std::string path;  // UTF-8, as the script passed it
  std::int32_t timeout_ms = 30000;
  std::string headers;  // "Name: value\r\n" lines
};

struct DownloadOutcome {
  bool ok = false;  // true only once the file is in place
  std::int32_t status = 0;
  std::int64_t bytes_written = 0;
  std::string error;
  bool stopped = false;  // ended by the stop flag: nothing to report, nothing left behind
};

struct DownloadResult {
  std::uint64_t id = 0;
  DownloadOutcome outcome;
  std::string path;
};

using DownloadWorker = RequestWorker<DownloadRequest, DownloadResult>;

// The whole download on the calling thread. It ends at once, leaving nothing behind, when *stop
// is set; with `whole_deadline`, timeout_ms also bounds the whole download, not only each wait.
DownloadOutcome download_file_to_path(const std::string& url, const std::wstring& path, std::int32_t timeout_ms,
                                      const std::string& headers, const std::atomic<bool>* stop = nullptr,
                                      bool whole_deadline = false);

// The worker thread's loop.
void download_worker_loop(JSMod& engine);
// Tick phase (and once more during stop): settles the promises of finished downloads.
void process_download_results(JSMod& engine);
// The engine's start and stop: the worker thread starts; it stops, the results it posted are
// settled, and the rest is released.
void start_downloads(JSMod& engine);
void stop_downloads(JSMod& engine);

JSValue js_download_file(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_download_file_sync(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
