#pragma once
// Calls queued by scripts for the game thread.
// Not built yet: queuing calls and the queue's ProcessEvent pre-callback (nothing is registered).
#include <cstdint>
#include <vector>

namespace JSScript {

class JSMod;

struct QueuedCall {
  std::vector<std::uint8_t> parameters;
};

// Registers the queue's ProcessEvent pre-callback with the host (once) and sets
// rpc_dispatcher_registered when the host took it. Today it registers nothing, so the flag stays
// false.
void register_rpc_dispatcher(JSMod& engine);

}  // namespace JSScript
