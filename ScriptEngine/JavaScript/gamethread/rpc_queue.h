#pragma once
// Calls queued by scripts for the game thread.
#include <cstdint>
#include <vector>

namespace JSScript {

class JSMod;

struct QueuedCall {
  std::vector<std::uint8_t> parameters;
};

// Registers the queue's ProcessEvent pre-callback with the host (once).
void register_rpc_dispatcher(JSMod& engine);

}  // namespace JSScript
