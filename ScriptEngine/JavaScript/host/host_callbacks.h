#pragma once
// The callbacks the plug-in registers with the host: each one once per process, kept across
// engine restarts, withdrawn when the mod object is destroyed (before the host unloads the
// library, whose code they point into).
//
// A callback is a process-wide function that finds the engine through EngineVisit
// (engine/live_engine.h); it never captures an engine. A subsystem registers its callback where
// it first needs it:
//
//   engine.umg_dispatcher_registered = register_host_callback(HostCallback::umg_dispatcher, [] {
//     return Hook::RegisterProcessEventPreCallback(on_process_event_umg, options);
//   });
//
// Key-down callables are not in this table: the host offers no way to withdraw them, so each
// visits the engine like the others and does nothing once no engine is live.
#include <cstdint>
#include <functional>

#include "sdk/hooks.h"

namespace JSScript {

enum class HostCallback : std::uint8_t {
  umg_dispatcher,       // ProcessEvent pre: runs the UMG dispatcher's queue on the game thread
  rpc_dispatcher,       // ProcessEvent pre: runs the game-thread RPC queue
  process_event_watch,  // ProcessEvent pre: feeds the ProcessEvent watches
  bind_watcher,         // UFunction bind post: activates bind hooks
  load_map_pre,         // LoadMap pre
  load_map_post,        // LoadMap post
  new_object,           // new-object notification
};
inline constexpr std::size_t kHostCallbackCount = 7;

// Registers a callback with the host unless it is registered already: registration makes the
// host call and returns the host's id (0: it failed, and a later call tries again). True when the
// callback is registered.
bool register_host_callback(HostCallback which, const std::function<Hook::CallbackId()>& registration);
// The same for a ProcessEvent pre-callback, registered under the plug-in's name and hook_name
// (the name the host lists it by).
bool register_process_event_pre_callback(HostCallback which, const wchar_t* hook_name,
                                         Hook::ProcessEventCallback callback);
bool is_host_callback_registered(HostCallback which);
// The host's id for a registered callback, 0 when not registered.
Hook::CallbackId host_callback_id(HostCallback which);
// Takes one callback back from the host (false when it was not registered).
bool withdraw_host_callback(HostCallback which);
// Takes every registered callback back from the host, then waits for callbacks already running on
// other threads to leave their visits. The mod object does this when it is destroyed.
void withdraw_host_callbacks();

}  // namespace JSScript
