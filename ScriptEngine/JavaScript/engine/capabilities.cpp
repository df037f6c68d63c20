#include "engine/capabilities.h"

#include <array>

#include "engine/js_mod.h"
#include "gamethread/rpc_queue.h"
#include "gamethread/umg_widgets.h"
#include "hooks/bind_hooks.h"
#include "hooks/delegates.h"
#include "hooks/key_binds.h"
#include "hooks/load_map_hooks.h"
#include "hooks/new_object_watch.h"
#include "hooks/process_event_watch.h"
#include "hooks/ufunction_hooks.h"
#include "objects/param_ref.h"
#include "services/download.h"
#include "services/fetch.h"
#include "services/timers.h"

namespace JSScript {
namespace {

void clear_game_thread_dispatcher(JSMod& engine) { engine.umg_dispatcher.clear(); }

void release_layouts(JSMod& engine) {
  release_param_ref_prototype();
  // The layouts' names are atoms of the runtime: given back before it goes, unless it must not be
  // touched any more.
  engine.layouts.clear(!engine.runtime_untrusted);
}

// In the order the stop releases them. The tick runs the phases in the order of their numbers.
constexpr Capability kCapabilities[] = {
    {L"bind hooks",
     {process_pending_bind_hook_activations, L"process_pending_bind_hook_activations", 2},
     nullptr,
     nullptr,
     release_bind_hooks},
    {L"map loads",
     {process_pending_load_map_events, L"process_pending_load_map_events", 4},
     nullptr,
     nullptr,
     release_load_map_hooks},
    {L"function hooks", {}, nullptr, nullptr, release_ufunction_hooks},
    {L"timers", {process_timers, L"process_timers", 5}, nullptr, nullptr, release_timers},
    {L"key binds", {tick_inner_keybinds, L"tick_inner_keybinds", 1}, nullptr, nullptr, release_key_binds},
    // The scripts' widgets leave the screen while the game thread still drains the dispatcher.
    {L"widgets", {}, nullptr, remove_shown_widgets, nullptr},
    {L"network calls", {}, nullptr, nullptr, release_rpc_queue},
    {L"game-thread work", {}, nullptr, nullptr, clear_game_thread_dispatcher},
    // The calls the hooks and the watches queue off the event-loop thread.
    {L"hook calls",
     {tick_inner_pending_hooks, L"tick_inner_pending_hooks", 3},
     nullptr,
     nullptr,
     release_deferred_hook_calls},
    {L"fetch", {process_fetch_results, L"process_fetch_results", 6}, start_fetch_worker, nullptr, stop_fetch},
    {L"downloads",
     {process_download_results, L"process_download_results", 7},
     start_downloads,
     nullptr,
     stop_downloads},
    {L"ProcessEvent watches", {}, nullptr, nullptr, release_process_event_watches},
    {L"new-object watches", {}, nullptr, nullptr, release_new_object_watches},
    {L"object layouts", {}, nullptr, nullptr, release_layouts},
    // The delegate functions made native get their own bodies back on the game thread.
    {L"delegates", {}, nullptr, restore_signature_functions_on_game_thread, reset_delegate_registries},
};

constexpr std::size_t kTickPhaseCount = [] {
  std::size_t n = 0;
  for (const Capability& capability : kCapabilities) n += capability.tick.order > 0;
  return n;
}();

// Each phase at its number's place.
constexpr std::array<TickPhase, kTickPhaseCount> kTickPhases = [] {
  std::array<TickPhase, kTickPhaseCount> phases{};
  for (const Capability& capability : kCapabilities)
    if (capability.tick.order > 0 && capability.tick.order <= kTickPhaseCount)
      phases[capability.tick.order - 1] = capability.tick;
  return phases;
}();

static_assert(
    [] {
      for (std::size_t i = 0; i < kTickPhaseCount; ++i)
        if (kTickPhases[i].order != i + 1) return false;
      return true;
    }(),
    "the tick phases are numbered 1, 2, 3, ... without a gap or a repeat");

}  // namespace

std::span<const Capability> capabilities() { return kCapabilities; }

std::span<const TickPhase> tick_phases() { return kTickPhases; }

}  // namespace JSScript
