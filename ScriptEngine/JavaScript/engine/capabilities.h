#pragma once
// The engine's capabilities, in one table. Each row names what the engine does for the capability
// over its life: what starts with the context, the tick phase that delivers its work to scripts,
// what it undoes on the game thread while the engine is still reachable there, and what its stop
// releases. The engine object holds each capability's state; its globals are rows of the global
// API (globals.h), which keeps the manifest's fixed order.
//
//   {L"timers", {process_timers, L"process_timers", 5}, nullptr, nullptr, release_timers},
//
// The stop walks the table in its order; the tick runs the phases in the order of their numbers.
#include <cstddef>
#include <span>

namespace JSScript {

class JSMod;

using EngineStep = void (*)(JSMod&);

struct TickPhase {
  EngineStep run = nullptr;       // with order 0: the capability delivers nothing in the tick
  const wchar_t* name = nullptr;  // for the line logged when an exception leaves the phase
  std::size_t order = 0;          // the phase's place in the tick: 1, 2, 3, ...
};

struct Capability {
  const wchar_t* name;
  TickPhase tick;
  EngineStep start;       // with the context; null for none
  EngineStep leave_game;  // the stop, before host callbacks stop reaching the engine; null for none
  EngineStep stop;        // the stop, once no host callback reaches the engine; null for none
};

std::span<const Capability> capabilities();
// The capabilities' tick phases, in the tick's order.
std::span<const TickPhase> tick_phases();

}  // namespace JSScript
