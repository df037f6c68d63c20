#pragma once
// Files downloaded by scripts, served by the download worker thread.
#include <cstdint>
#include <string>

#include "services/worker.h"

namespace JSScript {

class JSMod;

struct DownloadRequest {
  std::uint64_t id = 0;
  std::string url;
  std::wstring path;
};

struct DownloadResult {
  std::uint64_t id = 0;
  bool ok = false;
  std::string error;
};

using DownloadWorker = RequestWorker<DownloadRequest, DownloadResult>;

// The worker thread's loop.
void download_worker_loop(JSMod& engine);
// Tick phase: settles the promises of finished downloads.
void process_download_results(JSMod& engine);

}  // namespace JSScript
