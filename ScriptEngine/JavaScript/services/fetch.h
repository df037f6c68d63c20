#pragma once
// HTTP requests made by scripts, served by the fetch worker thread.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/worker.h"

namespace JSScript {

class JSMod;

struct FetchRequest {
  std::uint64_t id = 0;
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct FetchResult {
  std::uint64_t id = 0;
  bool ok = false;
  int status = 0;
  std::string body;
  std::string error;
};

// Script-side state of a response body read as a stream.
struct FetchStream {
  OwnedValue reader_state;
};

struct FetchWorker : RequestWorker<FetchRequest, FetchResult> {
  std::unordered_map<std::uint64_t, FetchStream> streams;
};

// The worker thread's loop.
void fetch_worker_loop(JSMod& engine);
// Tick phase: settles the promises of finished requests.
void process_fetch_results(JSMod& engine);

}  // namespace JSScript
