#pragma once
// Callbacks on function bindings and ProcessEvent calls.
// Not built yet: registering bind hooks and watches, the bind watcher, and running activations.
#include <cstdint>
#include <string>

#include "runtime/js_value.h"

namespace JSScript {

class JSMod;

struct BindHookRecord {
  std::int32_t id = 0;
  std::wstring function_name;
  OwnedValue callback;
};

struct ProcessEventWatch {
  std::wstring function_name;
  OwnedValue callback;
};

// Tick phase: runs the bind-hook activations queued by the game thread. Nothing queues them yet:
// the phase asserts (debug builds) that the queue is empty.
void process_pending_bind_hook_activations(JSMod& engine);
// Releases every bind hook and withdraws the bind watcher from the host.
void release_bind_hooks(JSMod& engine);

}  // namespace JSScript
