#include "services/download.h"

#include "runtime/js_mod.h"

namespace JSScript {

void download_worker_loop(JSMod& engine) {
  DownloadRequest request;
  while (engine.download_worker.next_request(request)) {
    DownloadResult result;
    result.id = request.id;
    result.error = "downloadFile is not implemented yet";
    std::lock_guard lock(engine.download_worker.mutex);
    engine.download_worker.results.push_back(std::move(result));
  }
}

void process_download_results(JSMod& engine) {
  std::vector<DownloadResult> batch;
  {
    std::lock_guard lock(engine.download_worker.mutex);
    batch.swap(engine.download_worker.results);
  }
}

}  // namespace JSScript
