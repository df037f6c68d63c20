#include "services/fetch.h"

#include "runtime/js_mod.h"

namespace JSScript {

void fetch_worker_loop(JSMod& engine) {
  FetchRequest request;
  while (engine.fetch_worker.next_request(request)) {
    FetchResult result;
    result.id = request.id;
    result.error = "fetch is not implemented yet";
    std::lock_guard lock(engine.fetch_worker.mutex);
    engine.fetch_worker.results.push_back(std::move(result));
  }
}

void process_fetch_results(JSMod& engine) {
  std::vector<FetchResult> batch;
  {
    std::lock_guard lock(engine.fetch_worker.mutex);
    batch.swap(engine.fetch_worker.results);
  }
}

}  // namespace JSScript
