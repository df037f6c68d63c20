#pragma once
// How callbacks that the host keeps reach the engine.
//
// The host keeps what the plug-in registers with it (ProcessEvent callbacks, the UFunction-bind
// watcher, the LoadMap callbacks, key-down callables, ...) across an engine's stop and restart, and
// calls it from its own threads at any moment. So no host callback ever captures an engine
// pointer. Each is one process-wide function that, every time it runs, asks for the live engine
// through host_callback (below), which does nothing when there is none (or it is stopping).
//
// init() publishes the engine, with a new generation, once it is complete; stop() withdraws it
// before tearing anything down and waits until every visit in flight has ended. A visit therefore
// sees either no engine or a whole one that stays whole until the visit ends. A visit on a thread
// that is close to the end of its stack sees no engine either (kHostCallbackStackReserveBytes).
//
// Rules for code inside a visit (the lock order in js_mod.h says the same):
// - Never wait for the event-loop thread (no dispatch_sync, no waiting on a result the tick
//   produces), and never take tick_lock except on the event-loop thread itself: stop() runs on
//   that thread (or the loading thread) and waits for the visit, so such a wait would never end.
// - Keep it short: copy what is needed, queue it under the registry's own lock, leave.
// - Records queued for later carry the generation they were made in; work from an earlier
//   generation belongs to a stopped engine and is dropped.
#include <cstdint>
#include <exception>

#include "platform/text.h"
#include "runtime/log.h"

namespace JSScript {

class JSMod;

// What a host callback logs (error level) when an exception leaves its body. Null: nothing.
struct HostCallbackTexts {
  const wchar_t* exception = nullptr;  // a standard exception; "{}" takes its message
  const wchar_t* unknown = nullptr;    // any other exception
};

struct NoExceptionAction {
  void operator()(JSMod&, bool) const noexcept {}
};

// The one boundary of a host callback:
//
//   void on_process_event(Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) {
//     host_callback({L"PE watch callback exception: {}\n"}, [&](JSMod& engine) { ... });
//   }
//
// Visits the live engine and, when there is one, runs body(engine) for the visit's lifetime.
// Nothing leaves into the host: an exception that leaves the body is logged with the texts and
// handed to on_exception(engine, standard) (which must not throw), still inside the visit.
template <class Body, class OnException = NoExceptionAction>
void host_callback(const HostCallbackTexts& texts, Body&& body, OnException&& on_exception = {}) noexcept;

// Makes engine the one host callbacks reach, with the next generation (engine.generation).
// Called by init() as its last step.
void publish_live_engine(JSMod& engine);

// If engine is the live one, host callbacks stop reaching it. In any case, waits until no visit
// is in flight on another thread, so that nothing still uses the engine when this returns.
// Called by stop() as its first step; the caller holds no lock that a visit could take.
void withdraw_live_engine(JSMod& engine);

// Waits until no visit is in flight on another thread (library unloading).
void wait_for_engine_visits();

// One host callback's use of the live engine, for the visit object's lifetime.
class EngineVisit {
 public:
  EngineVisit() noexcept;
  ~EngineVisit();
  EngineVisit(const EngineVisit&) = delete;
  EngineVisit& operator=(const EngineVisit&) = delete;

  explicit operator bool() const { return engine_ != nullptr; }
  JSMod* get() const { return engine_; }
  JSMod* operator->() const { return engine_; }
  JSMod& operator*() const { return *engine_; }

 private:
  JSMod* engine_ = nullptr;
};

// The live engine's generation, or 0 when no engine is live. For checks outside a visit (a record
// made in one generation is stale in any other).
std::uint64_t live_engine_generation();

template <class Body, class OnException>
void host_callback(const HostCallbackTexts& texts, Body&& body, OnException&& on_exception) noexcept {
  EngineVisit engine;
  if (!engine) return;
  try {
    body(*engine);
  } catch (const std::exception& e) {
    try {
      if (texts.exception) log_error(texts.exception, platform::to_wide(e.what()));
    } catch (...) {
    }
    on_exception(*engine, true);
  } catch (...) {
    if (texts.unknown) log_error(texts.unknown);
    on_exception(*engine, false);
  }
}

}  // namespace JSScript
