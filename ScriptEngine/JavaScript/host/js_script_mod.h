#pragma once
// The mod object the host creates: it owns the engine through the facade and does all engine
// work in on_update, on the host's event-loop thread.
#include <atomic>
#include <cstdint>

#include "facade/facade.h"
#include "sdk/mod_base.h"

namespace JSScript {

class JSScriptMod final : public CppUserModBase {
 public:
  JSScriptMod();
  ~JSScriptMod() override;

  void on_update() override;
  void on_unreal_init() override;
  void on_program_start() override;

  EngineHandle* engine_handle = nullptr;
  std::atomic<bool> unreal_ready{false};
  bool engine_initialized = false;
  bool scripts_loaded = false;
  std::uint64_t update_count = 0;
  double last_update_ms = 0.0;
  double engine_initialized_ms = 0.0;  // when the engine's init succeeded
};

}  // namespace JSScript
